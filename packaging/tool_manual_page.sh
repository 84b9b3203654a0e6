#!/bin/sh
# tool_manual_page.sh PROGRAM NAME OUTPUT: a manual page from the tool's --help, named NAME, compressed.
set -e
page=$(mktemp)
trap 'rm -f "$page"' EXIT
# The first line of the help that is no usage line says what the tool does.
summary=$("$1" --help | grep -v '^Usage:' | head -n 1 | sed 's/^[a-z]*: //; s/\.$//')
help2man --no-info --no-discard-stderr --version-string=1.0 --name="$summary" --output="$page" "$1"
# help2man names the page after the program file; it is installed under NAME.
program=$(basename "$1")
upper=$(echo "$2" | tr a-z A-Z)
sed -i "s/^\.TH [A-Z-]*/.TH $upper/; /^\.SH NAME/{n;s/^$program /$2 /}" "$page"
gzip -9n -c "$page" >"$3"
