#!/usr/bin/env bash
# scripts/test never calls a run of no test a pass: arguments that match no
# test, in either mode, fail naming them; an ordinary user's filter that
# picks only tests needing root fails saying so; -h and --help print its
# own help and build nothing. Runs a copy of scripts/ whose build and
# layout check are stand-ins over a tiny CTest tree, as uid 1000 of a user
# namespace (any user may make one), so that the run is an ordinary user's.
# Usage: test_script_test.sh SOURCE_DIR
src=$1
# shellcheck source=tests/support/tests/checks.sh
. "$src/tests/support/tests/checks.sh"

tree=$work/co
mkdir -p "$tree/scripts/lib"
cp "$src/scripts/test" "$tree/scripts/"
cp "$src"/scripts/lib/{test-pass.sh,ci-suite.py,sanitizer-options.sh,print-help} "$tree/scripts/lib/"
printf '#!/bin/sh\ntouch "%s/built"\n' "$work" > "$tree/scripts/build"
printf '#!/bin/sh\nexit 0\n' > "$tree/scripts/check-layout"
chmod +x "$tree/scripts/build" "$tree/scripts/check-layout"
{
  echo 'cmake_minimum_required(VERSION 3.25)'
  echo 'project(tests NONE)'
  echo 'enable_testing()'
  for t in unit_ok:unit peer_only:peer plain_ok:plain; do
    echo "add_test(NAME ${t%%:*} COMMAND true)"
    echo "set_tests_properties(${t%%:*} PROPERTIES LABELS ${t#*:})"
  done
} > "$tree/CMakeLists.txt"
cmake -S "$tree" -B "$tree/build" >/dev/null || exit 1

# runs NAME [VAR=VALUE...] -- ARGS: scripts/test ARGS as uid 1000; its
# output into $work/NAME.out, its exit status into $work/NAME.status.
runs() {
  local name=$1 vars=(); shift
  while [[ $1 != -- ]]; do vars+=("$1"); shift; done
  shift
  rm -f "$work/built"
  (cd "$tree" && env CI=false VEXO_TEST_JOBS=1 "${vars[@]}" \
    unshare --user --map-user=1000 --map-group=1000 scripts/test "$@") > "$work/$name.out" 2>&1
  echo $? > "$work/$name.status"
}
ended() {  # NAME STATUS LAST-LINE
  [[ $(<"$work/$1.status") == "$2" && $(tail -n 1 "$work/$1.out") == "$3" ]] || { cat "$work/$1.out"; return 1; }
}
said() { grep -qxF "$2" "$work/$1.out" || { cat "$work/$1.out"; return 1; }; }

for help in -h --help; do
  runs "help$help" -- "$help"
  check "$help prints the help" ended "help$help" 0 "these lines and does nothing else."
  check "$help starts with what scripts/test does" \
    grep -qx 'Builds, then runs the tests: scripts/test \[ctest arguments\]' "$work/help$help.out"
  check "$help builds nothing" test ! -e "$work/built"
done

runs none -- -R nosuchtest
check "a filter matching nothing fails" ended none 1 "0 passed, 1 failed, 0 skipped, 0 retried"
check "the filter named" said none \
  "scripts/test: no test matches -L unit -R nosuchtest; ctest --test-dir build -N lists the tests"
runs peer -- -L peer
check "an ordinary user's root label fails" ended peer 1 "0 passed, 1 failed, 0 skipped, 0 retried"
check "saying it needs root" said peer \
  "scripts/test: the 1 test(s) that -L peer picks need root, and an ordinary user's run takes the unit tests alone: run it as root"
runs one -- -R unit_ok
check "a filter matching a unit test passes" ended one 0 "1 passed, 0 failed, 0 skipped, 0 retried"

runs ci_one CI=true -- -R plain_ok
check "CI: a filter matching a test passes" ended ci_one 0 "1 passed, 0 failed, 0 skipped, 0 retried"
runs ci_none CI=true -- -R nosuchtest
check "CI: a filter matching nothing fails" ended ci_none 1 "0 passed, 1 failed, 0 skipped, 0 retried"
check "CI: the filter named" said ci_none \
  "scripts/test: no test matches -R nosuchtest; ctest --test-dir build -N lists the tests"
runs ci_peer CI=true -- -L peer
check "CI: an ordinary user's root label fails" ended ci_peer 1 "0 passed, 1 failed, 0 skipped, 0 retried"
check "CI: saying it needs root" said ci_peer \
  "scripts/test: the 1 test(s) that -L peer picks need root, and an ordinary user's run takes the unit tests alone: run it as root"
check "CI: nothing of the run before is counted" bash -c "! grep -q '^== plain:' '$work/ci_none.out'"

finish
