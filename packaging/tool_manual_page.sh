#!/bin/sh
# tool_manual_page.sh PROGRAM NAME OUTPUT: a manual page from the tool's --help, compressed. The tool
# is run through a link called NAME, so that its usage lines name it as it is installed (ntsys-sc).
set -e
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$1" "$work/$2"
# The first line of the help that is no usage line says what the tool does.
summary=$("$work/$2" --help | grep -v '^Usage:' | head -n 1 | sed 's/^[a-z]*: //; s/\.$//')
help2man --no-info --no-discard-stderr --version-string=1.0 --name="$summary" --output="$work/page" "$work/$2"
gzip -9n -c "$work/page" >"$3"
