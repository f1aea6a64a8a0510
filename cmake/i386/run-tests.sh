#!/bin/sh
# Runs every test the 32-bit configuration registers:
#   run-tests.sh CTEST I386_BUILD_DIR
# ctest writes its logs (Testing/) into the directory it runs, so it runs
# from a scratch directory whose one entry is the configuration's tests:
# the build tree is only read, whoever runs the tests.
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'subdirs("%s")\n' "$2" > "$scratch/CTestTestfile.cmake"
"$1" --test-dir "$scratch" --output-on-failure
