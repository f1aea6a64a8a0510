#!/bin/sh
# libraries_not_from_cwd.sh PROGRAM [ARG...]
# Runs PROGRAM from a directory that holds a file named after every library
# the program needs, each one not a library at all. The dynamic loader must
# never look there: if the program's library path held an empty or relative
# entry, whoever can write the directory an administrator stands in could
# run code as that administrator. Fails when the program cannot start.
set -eu
program=$(readlink -f "$1")
shift
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
[ -n "$needed" ] || { echo "no libraries listed in $program" >&2; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for lib in $needed; do
    echo "not a library" >"$dir/$lib"
done
cd "$dir"
status=0
output=$("$program" "$@" 2>&1) || status=$?
case $output in
*"error while loading shared libraries"*)
    echo "$program read a library from the working directory: $output" >&2
    exit 1
    ;;
esac
[ "$status" -ne 127 ] || { echo "$program did not start: $output" >&2; exit 1; }
echo "$program started with $(echo "$needed" | wc -w) planted files in its working directory"
