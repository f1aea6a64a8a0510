#!/usr/bin/env bash
# scripts/lib/ci-suite.py --unit-as, as root: the tests labelled `unit` run
# as the account (its uid, home and search path), every other test as root,
# so a unit test that needs root's powers fails the suite.
# Usage: ci_suite_account_test.sh SOURCE_DIR
src=$1
# shellcheck source=tests/support/tests/checks.sh
. "$src/tests/support/tests/checks.sh"

# The account reaches the scratch directory, writes into out/ and home/,
# and may not write what root keeps for itself.
chmod 755 "$work"
mkdir -m 1777 "$work/out"
mkdir -m 700 "$work/home" && chown nobody:nogroup "$work/home"
echo kept > "$work/rootonly" && chmod 644 "$work/rootonly"
# A program ctest finds first in a directory the account cannot enter (a
# Python of root's own, say).
mkdir -m 700 "$work/private"
printf '#!/bin/sh\nexit 3\n' > "$work/private/python3" && chmod 755 "$work/private/python3"

mkdir -p "$work/p"
cat > "$work/p/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(p NONE)
enable_testing()
add_test(NAME who COMMAND sh -c "id -u > $work/out/uid; echo \\\$HOME > $work/out/home; echo \\\$PATH > $work/out/path")
add_test(NAME needs_root COMMAND sh -c "echo changed > $work/rootonly")
add_test(NAME sandboxed COMMAND sh -c "id -u > $work/out/sandboxed")
add_test(NAME python COMMAND python3 -c "import sys; sys.exit(0)")
set_tests_properties(who needs_root python PROPERTIES LABELS unit)
set_tests_properties(sandboxed PROPERTIES LABELS sandbox)
CMAKE
cmake -S "$work/p" -B "$work/p/b" >/dev/null
PATH=$work/private:$PATH ctest --test-dir "$work/p/b" --show-only=json-v1 > "$work/p.json"

check "the suite is written" python3 "$src/scripts/lib/ci-suite.py" --unit-as="nobody:$work/home" \
  "$work/suite" p="$work/p.json"
ctest --test-dir "$work/suite" > "$work/run" 2>&1
check "a unit test that needs root's powers fails the suite" bash -c "grep -E '\\*\\*\\*Failed' '$work/run' | grep -q ' p:needs_root '"
check "and leaves root's file as it was" grep -qx kept "$work/rootonly"
check "it is the only failure" grep -q '75% tests passed, 1 tests failed out of 4' "$work/run"
check "a unit test runs as nobody" grep -qx 65534 "$work/out/uid"
check "with the home it was given" grep -qx "$work/home" "$work/out/home"
check "and an ordinary account's search path" grep -qx /usr/local/bin:/usr/bin:/bin "$work/out/path"
check "any other test runs as root" grep -qx 0 "$work/out/sandboxed"
check "a program the account cannot reach is taken from its own path" \
  bash -c "grep ' p:python ' '$work/run' | grep -q Passed"
check "root is no account for the unit tests" \
  bash -c "! python3 '$src/scripts/lib/ci-suite.py' --unit-as=root:/root '$work/other' p='$work/p.json' 2>/dev/null"
check "nor is a home relative to each test's working directory" \
  bash -c "! python3 '$src/scripts/lib/ci-suite.py' --unit-as=nobody:build-ci/home '$work/other' p='$work/p.json' 2>/dev/null"

finish
