#!/usr/bin/env bash
# Installs a build into a temporary prefix and uses it from there: every installed file finds the
# libraries it needs, and the installed daemon, regsvr and sc work together.
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/ntsys-install-XXXXXX)
trap '"$prefix/bin/ntsysd" --root "$prefix/root" --stop >/dev/null 2>&1 || true; rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in "$prefix"/bin/* "$prefix"/lib/*.so; do
  if file_missing=$(ldd "$file" 2>/dev/null | grep 'not found'); then
    echo "installed $(basename "$file") lacks: $file_missing"
    exit 1
  fi
done
for program in ntsysd sc reg eventvwr regsvr automate; do
  "$prefix/bin/$program" --help >/dev/null || { echo "installed $program --help failed"; exit 1; }
done
"$prefix/bin/ntsysd" --root "$prefix/root" --daemonize
export NTSYS_ROOT=$prefix/root
"$prefix/bin/regsvr" "$prefix/bin/Inkwell.so"
"$prefix/bin/sc" query --type all --state all >/dev/null
echo "installed suite runs from $prefix"
