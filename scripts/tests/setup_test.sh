#!/usr/bin/env bash
# scripts/setup, run as an ordinary user with sudo, prints a line a step while apt's output goes
# to build/setup.log, and the front end it sets reaches apt-get through sudo's cleared environment.
# apt-get, sudo, id and dpkg-query are stand-ins here; nothing is installed.
set -uo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/checkout/scripts" "$work/bin"
cp "$repo/scripts/setup" "$work/checkout/scripts/"
printf '# a comment\nalpha\n\nbeta\n' >"$work/checkout/scripts/packages"
for program in bash env grep sed mkdir tail dirname cat seq; do ln -s "$(command -v "$program")" "$work/bin/$program"; done
stand_in() { printf '#!%s\n%s\n' "$(command -v bash)" "$2" >"$work/bin/$1" && chmod +x "$work/bin/$1"; }
stand_in id 'echo 1000'
stand_in dpkg-query 'exit 1'
# sudo as configured by default: the caller's environment is dropped.
stand_in sudo 'exec env -i PATH="$PATH" "$@"'
stand_in apt-get "echo \"\$* DEBIAN_FRONTEND=\${DEBIAN_FRONTEND:-}\" >>'$work/apt-calls'
for n in \$(seq 1000); do echo \"Unpacking package \$n ...\"; done"

failed=0
out="$(PATH="$work/bin" "$BASH" "$work/checkout/scripts/setup" 2>&1)" || { echo "FAIL: setup exited with $?"; failed=1; }
lines=$(printf '%s\n' "$out" | wc -l)
log="$work/checkout/build/setup.log"
[ "$lines" -le 6 ] || { echo "FAIL: setup printed $lines lines:"; echo "$out"; failed=1; }
[[ "$out" == *"alpha beta"* && "$out" == *"$log"* ]] || { echo "FAIL: the packages or the log are not named: $out"; failed=1; }
n=$(grep -c Unpacking "$log"); [ "$n" -eq 2000 ] || { echo "FAIL: the log holds $n of apt's 2000 lines"; failed=1; }
grep -q '^install .*alpha beta DEBIAN_FRONTEND=noninteractive$' "$work/apt-calls" ||
  { echo "FAIL: apt-get install did not get the front end:"; cat "$work/apt-calls"; failed=1; }
stand_in apt-get 'echo "E: Unable to locate package alpha"; exit 100'
out="$(PATH="$work/bin" "$BASH" "$work/checkout/scripts/setup" 2>&1)" && { echo "FAIL: a failed apt-get passed"; failed=1; }
[[ "$out" == *"E: Unable to locate package alpha"* ]] || { echo "FAIL: a failure does not show apt's last lines: $out"; failed=1; }
[ "$failed" -eq 0 ] && echo "ok   setup is quiet, logs apt's output and passes the front end through sudo"
exit "$failed"
