#!/usr/bin/env bash
# scripts/check-format fails with a clear message when git or clang-format is missing, outside a
# checkout and when no file is found, and otherwise names the files that differ. Exit 77: skipped.
set -uo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
command -v git >/dev/null || { echo "needs git"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0

# A checkout holding only the script, the style and the given files.
make_checkout() { # make_checkout DIR [FILE CONTENT]...
  mkdir -p "$1/scripts" && cp "$repo/scripts/check-format" "$1/scripts/" && cp "$repo/.clang-format" "$1/"
  git -C "$1" init -q && git -C "$1" add . >/dev/null
  local dir=$1; shift
  while [ $# -ge 2 ]; do printf '%s' "$2" >"$dir/$1" && git -C "$dir" add "$1"; shift 2; done
}
# A PATH of links to the named programs only.
tools() { # tools DIR PROGRAM...
  mkdir -p "$1"; local dir=$1; shift
  for program in "$@"; do ln -sf "$(command -v "$program")" "$dir/$program"; done
}
check() { # check NAME PATH CHECKOUT EXIT TEXT
  local out status
  out="$(PATH="$2" "$BASH" "$3/scripts/check-format" 2>&1)"; status=$?
  if [ "$status" -ne "$4" ] || [[ "$out" != *"$5"* ]]; then
    echo "FAIL $1: exit $status (wanted $4), output: $out"; failed=1
  else
    echo "ok   $1"
  fi
}

make_checkout "$work/empty"
tools "$work/bare" dirname
tools "$work/git" dirname git
check "without git" "$work/bare" "$work/empty" 1 "git is not installed"
check "without clang-format" "$work/git" "$work/empty" 1 "clang-format is not installed"
# A stand-in clang-format, for the cases that never get to formatting.
mkdir -p "$work/fake" && tools "$work/fake" dirname git
printf '#!/bin/sh\necho "clang-format version 0"\n' >"$work/fake/clang-format" && chmod +x "$work/fake/clang-format"
check "no C++ file" "$work/fake" "$work/empty" 1 "git lists no C++ file"
mkdir -p "$work/plain/scripts" && cp "$repo/scripts/check-format" "$work/plain/scripts/"
check "not a checkout" "$work/fake" "$work/plain" 1 "is not a git checkout"
if command -v clang-format >/dev/null; then
  tools "$work/real" dirname git clang-format
  make_checkout "$work/good" "a.cpp" $'int main() {\n    return 0;\n}\n'
  check "formatted" "$work/real" "$work/good" 0 "All 1 C++ files follow .clang-format."
  make_checkout "$work/bad" "a.cpp" $'int main(){return 0;}\n' "b.h" $'#pragma once\n'
  check "unformatted" "$work/real" "$work/bad" 1 "  a.cpp"
else
  echo "skip formatted and unformatted: clang-format is not installed"
fi
exit "$failed"
