#!/usr/bin/env bash
# A tree's compile commands do not depend on how it was configured before:
# build/ configured for hostprobe (the README's first command) and then
# whole (its second) compiles every source with the command of a tree
# configured whole from the start, so ninja rebuilds nothing the first
# command built and a fresh clone's build finds its objects in the cache.
# Runs scripts/build --configure-only in a copy of the sources.
# Usage: compile_commands_test.sh SOURCE_DIR
src=$1
# shellcheck source=tests/support/tests/checks.sh
. "$src/tests/support/tests/checks.sh"

copy=$work/src
mkdir "$copy"
tar -C "$src" --exclude=./.git --exclude=./build --exclude='./build-*' -cf - . | tar -C "$copy" -xf -

check "configured for hostprobe" "$copy/scripts/build" --hostprobe --configure-only
check "then whole" "$copy/scripts/build" --configure-only
mv "$copy/build/compile_commands.json" "$work/after-hostprobe.json"
rm -rf "$copy/build"
check "configured whole from the start" "$copy/scripts/build" --configure-only
# The first lines that differ, should any.
same_commands() { diff -U0 "$1" "$2" > "$work/diff" || { head -n 12 "$work/diff"; false; }; }
check "every source compiles with the same command" \
  same_commands "$work/after-hostprobe.json" "$copy/build/compile_commands.json"
check "the sources of one library among them" grep -q '"file": ".*/krb5/adhelpers.cpp"' "$work/after-hostprobe.json"

finish
