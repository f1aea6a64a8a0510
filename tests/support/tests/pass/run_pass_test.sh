#!/usr/bin/env bash
# The retry rule of scripts/test, over a tiny CTest project: a test that
# fails every other run, one that hangs, one that fails for one seed.
# Usage: run_pass_test.sh SOURCE_DIR
src=$1
# shellcheck source=tests/support/tests/checks.sh
. "$src/tests/support/tests/checks.sh"

# project DIR TESTS...: a CTest project with the named tests of cases.sh.
project() {
  local dir=$1; shift
  mkdir -p "$dir"
  {
    echo 'cmake_minimum_required(VERSION 3.25)'
    echo 'project(passes NONE)'
    echo 'enable_testing()'
    for t in "$@"; do
      echo "add_test(NAME $t COMMAND bash $src/tests/support/tests/pass/cases.sh $t $dir/state)"
    done
    if [[ " $* " == *" hangs "* ]]; then
      echo 'set_tests_properties(hangs PROPERTIES TIMEOUT 2)'
    fi
    if [[ " $* " == *" skips "* ]]; then
      echo 'set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)'
    fi
  } > "$dir/CMakeLists.txt"
  cmake -S "$dir" -B "$dir/b" >/dev/null
}

# pass MODE DIR [ctest arguments]: runs the pass in a subshell; prints its
# output into DIR/out and its counters into DIR/counts.
pass() {
  local mode=$1 dir=$2; shift 2
  (
    # Counters the sourced pass adds to.
    # shellcheck disable=SC2034
    total_passed=0 total_failed=0 total_skipped=0 total_retried=0 status=0
    # shellcheck source=/dev/null
    . "$src/scripts/lib/test-pass.sh"
    run_pass demo "$dir/b" "$mode" "$@" > "$dir/out" 2>&1
    echo "$status $(closing_line)" > "$dir/counts"
  )
}

# Default mode: the flaky test is retried, named and counted; the run stays
# green. A skip is counted by its result, not by a name that says "Skipped".
project "$work/flaky" steady flaky seeded skips nameSaysSkipped
VEXO_TEST_SEED=3 pass retry "$work/flaky"
check "flaky test retried and named" grep -qx '== retried and passed: flaky' "$work/flaky/out"
check "closing line counts the retry and the skip" grep -qx '0 3 passed, 0 failed, 1 skipped, 1 retried' "$work/flaky/counts"
check "first run's output kept" test -s "$work/flaky/b/Testing/Temporary/demo.first.log"

# Default mode: a test failing for its seed fails again on the rerun (same seed).
project "$work/seed" steady seeded
VEXO_TEST_SEED=7 pass retry "$work/seed"
check "seeded failure is replayed and fails" grep -qx '1 1 passed, 1 failed, 0 skipped, 0 retried' "$work/seed/counts"
check "rerun names the seed" grep -q 'seed 7' "$work/seed/out"

# Default mode: a time-out is never retried.
project "$work/hang" steady hangs
pass retry "$work/hang"
check "time-out not retried" grep -qx '1 1 passed, 1 failed, 0 skipped, 0 retried' "$work/hang/counts"
check "no rerun after a time-out" bash -c "! grep -q 'once more' '$work/hang/out'"

# CI mode: the first failure fails the pass.
project "$work/ci" steady flaky
pass no-retry "$work/ci"
check "CI mode does not retry" grep -qx '1 1 passed, 1 failed, 0 skipped, 0 retried' "$work/ci/counts"

# A filter that picks no test fails the pass, naming it, in either mode.
project "$work/none" steady
for mode in retry no-retry; do
  pass "$mode" "$work/none" -R nosuchtest
  check "$mode: a filter matching no test fails" grep -qx '1 0 passed, 1 failed, 0 skipped, 0 retried' "$work/none/counts"
  check "$mode: the filter named" grep -qx "scripts/test: no test matches -R nosuchtest; ctest --test-dir $work/none/b -N lists the tests" "$work/none/out"
done

# The digest of the failures: a GoogleTest failure with the lines that
# follow it, not the noise around it; a test that names no failure shows
# its last lines.
project "$work/digest" steady flaky gtestFails
pass no-retry "$work/digest"
failure_digest_of() {
  (
    # shellcheck source=/dev/null
    . "$src/scripts/lib/test-pass.sh"
    failure_digest "$1/b/Testing/Temporary/LastTest.log"
  ) > "$1/digest"
}
failure_digest_of "$work/digest"
check "digest names the failed tests" grep -qx '== gtestFails failed:' "$work/digest/digest"
check "digest has the failure and its values" grep -qx '   tests/demo_test.cpp:42: Failure' "$work/digest/digest"
check "digest keeps what the failure printed" grep -qx '       Which is: " 2/9"' "$work/digest/digest"
check "digest has a forked child's failure" grep -qx "   the child's own words" "$work/digest/digest"
check "digest names the failed case" grep -qx '   \[  FAILED  \] Demo.Breaks (12 ms)' "$work/digest/digest"
check "digest leaves out the noise" bash -c "! grep -q 'noise' '$work/digest/digest'"
check "digest shows a bare failure's last line" grep -qx '   flaky: failing run 1' "$work/digest/digest"
check "digest leaves out passed tests" bash -c "! grep -q 'steady' '$work/digest/digest'"

finish
