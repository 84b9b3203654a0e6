#!/usr/bin/env bash
# Run as root inside a fresh Debian 12 (scripts/check-package) with the package in /tmp: installs it
# with apt-get, starts the system-wide daemon by hand as the unit would (no systemd runs there), uses
# Kestrel, Osprey, Beacon and the tools on it as root, as an ordinary user and as a member of
# ntsys-admins, then purges the package and looks at what is left.
set -uo pipefail
failed=0
ok() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failed=1; }
expect() { # expect WHAT TEXT COMMAND...: the command succeeds and prints TEXT
  local what=$1 text=$2 out; shift 2
  if out=$("$@" 2>&1) && [[ $out == *"$text"* ]]; then ok "$what"; else fail "$what: $out"; fi
}
refused() { # refused WHAT COMMAND...: the command ends with 1, refused with ERROR_ACCESS_DENIED (5)
  local what=$1 out status; shift
  out=$("$@" 2>&1); status=$?
  if [ "$status" -eq 1 ] && [[ $out == *"FAILED 5:"* ]]; then ok "$what"; else fail "$what: exit $status: $out"; fi
}

cd /tmp
apt-get update -qq >/tmp/apt.log 2>&1
if DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ./ntsys_*.deb >>/tmp/apt.log 2>&1; then
  ok "apt-get install ./ntsys_*.deb"
else
  tail -n 30 /tmp/apt.log; fail "apt-get install"; exit 1
fi
expect "the group ntsys-admins is made" ntsys-admins getent group ntsys-admins
[ -f /var/lib/ntsys/registry.db ] && ok "the system-wide instance is made" || fail "no /var/lib/ntsys/registry.db"
mode=$(stat -c %U:%a /var/lib/ntsys)
[[ $mode == root:7[0-5][0-5] ]] && ok "it belongs to root, and only root may write there ($mode)" || fail "/var/lib/ntsys is $mode"
[ -L /usr/bin/ntsys-sc ] && [ ! -e /usr/bin/sc ] && ok "sc is ntsys-sc" || fail "the sc link"

/usr/bin/ntsysd --root /var/lib/ntsys --admin-group ntsys-admins --daemonize
export NTSYS_ROOT=/var/lib/ntsys
expect "Inkwell is registered at install" Inkwell.so ntsys-reg query 'HKCR\CLSID' /s
expect "the service control is registered" ServiceControl.so ntsys-reg query 'HKCR\CLSID' /s
expect "Beacon is registered" /usr/lib/ntsys/bin/Beacon ntsys-reg query 'HKCR\CLSID' /s

expect "Kestrel -i" "installed" Kestrel -i
expect "Kestrel asks the manager to start it" "" Kestrel
for _ in $(seq 50); do ntsys-sc query Pendulum2 | grep -q RUNNING && break; sleep 0.2; done
expect "Pendulum2 runs" RUNNING ntsys-sc query Pendulum2
expect "a custom code" "" ntsys-sc control Pendulum2 131
sleep 1
expect "Kestrel's entries, formatted through its message file" "Unknown control #131 received." eventvwr list --source Pendulum2
expect "Osprey -i" "installed successfully" Osprey -i
expect "Osprey -s 30" "30 Seconds" Osprey -s 30
expect "Osprey starts" RUNNING ntsys-sc start Osprey --wait
sleep 2
expect "Osprey's timer entry" "Got here! -- Interval is 30000" eventvwr list --source Osprey
expect "Beacon through COM" "" env NTSYS_BEEP_LOG=/tmp/beeps NTSYS_TIME_SCALE=0.00002 automate Beacon.cBeacon call Beacon
[ "$(wc -l </tmp/beeps)" -eq 40000 ] && ok "Beacon beeped 40000 times" || fail "beeps: $(wc -l </tmp/beeps)"

expect "an ordinary user may query" RUNNING su newbie -c 'NTSYS_ROOT=/var/lib/ntsys ntsys-sc query Pendulum2'
expect "and read the log" "STARTED the service" su newbie -c 'NTSYS_ROOT=/var/lib/ntsys eventvwr list --source Pendulum2'
refused "but not stop a service" su newbie -c 'NTSYS_ROOT=/var/lib/ntsys ntsys-sc stop Pendulum2'
adduser --quiet newbie ntsys-admins
expect "a member of ntsys-admins may stop it" STOPPED su newbie -c 'NTSYS_ROOT=/var/lib/ntsys ntsys-sc stop Pendulum2 --wait'

expect "man pages" ntsys-sc.1.gz ls /usr/share/man/man1
# shellcheck disable=SC1091
completion=$(bash -c 'source /usr/share/bash-completion/completions/ntsysd; COMP_WORDS=(ntsys-sc st); COMP_CWORD=1
  _ntsys_tool ntsys-sc; echo "${COMPREPLY[*]}"; COMP_WORDS=(ntsys-sc start Pen); COMP_CWORD=2
  _ntsys_tool ntsys-sc; echo "${COMPREPLY[*]}"')
[[ $completion == *"start stop"* && $completion == *Pendulum2* ]] && ok "bash completion" || fail "completion: $completion"

/usr/bin/ntsysd --root /var/lib/ntsys --stop >/dev/null
if DEBIAN_FRONTEND=noninteractive apt-get purge -y ntsys >>/tmp/apt.log 2>&1; then ok "apt-get purge ntsys"; else fail "purge"; fi
[ ! -e /var/lib/ntsys ] && [ ! -e /usr/lib/ntsys ] && [ ! -e /usr/bin/ntsys-sc ] && ok "purge removes the rest" ||
  fail "left after purge: $(ls -d /var/lib/ntsys /usr/lib/ntsys /usr/bin/ntsys-sc 2>/dev/null)"
expect "the group stays" ntsys-admins getent group ntsys-admins
exit "$failed"
