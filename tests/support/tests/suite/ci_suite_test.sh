#!/usr/bin/env bash
# scripts/lib/ci-suite.py over two tiny CTest projects: every test of both
# trees in one suite under its tree's name, commands and properties intact.
# Usage: ci_suite_test.sh SOURCE_DIR
src=$1
# shellcheck source=tests/support/tests/checks.sh
. "$src/tests/support/tests/checks.sh"

mkdir -p "$work/one" "$work/two"
cat > "$work/one/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(one NONE)
enable_testing()
add_test(NAME setup COMMAND touch $work/one/ready)
add_test(NAME needs COMMAND sh -c "test -e $work/one/ready && nice > $work/level.lab")
add_test(NAME alone COMMAND sh -c "nice > $work/level.serial")
add_test(NAME env COMMAND sh -c "test \"\\\$A/\\\$B\" = x/y")
add_test(NAME quoted COMMAND sh -c "test \"\\\$1\" = 'a \"b\" \\\$c\\\\\\\\d'" sh "a \"b\" \\\$c\\\\\\\\d")
add_test(NAME skips COMMAND sh -c "exit 77")
set_tests_properties(setup PROPERTIES FIXTURES_SETUP ready)
set_tests_properties(needs PROPERTIES FIXTURES_REQUIRED ready RESOURCE_LOCK lab LABELS "unit;threads")
set_tests_properties(alone PROPERTIES RUN_SERIAL TRUE TIMEOUT 7)
set_tests_properties(env PROPERTIES ENVIRONMENT "A=x;B=y")
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
CMAKE
cat > "$work/two/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(two NONE)
enable_testing()
add_test(NAME needs COMMAND true)
add_test(NAME fails COMMAND false)
add_test(NAME other COMMAND sh -c "nice > $work/level.other")
CMAKE
for p in one two; do
  cmake -S "$work/$p" -B "$work/$p/b" >/dev/null
  ctest --test-dir "$work/$p/b" --show-only=json-v1 > "$work/$p.json"
done

check "the suite is written" python3 "$src/scripts/lib/ci-suite.py" "$work/suite" one="$work/one.json" two="$work/two.json"
ctest --test-dir "$work/suite" -N > "$work/names"
check "both trees' tests, by tree" grep -q 'Total Tests: 9' "$work/names"
check "one name in two trees stays two tests" bash -c "grep -q ' one:needs\$' '$work/names' && grep -q ' two:needs\$' '$work/names'"

ctest --test-dir "$work/suite" --show-only=json-v1 > "$work/suite.json"
prop() {  # test, property, expected value (JSON)
  python3 - "$work/suite.json" "$@" <<'PY'
import json, sys
tests = {t["name"]: t for t in json.load(open(sys.argv[1]))["tests"]}
props = {p["name"]: p["value"] for p in tests[sys.argv[2]].get("properties", [])}
sys.exit(0 if props.get(sys.argv[3]) == json.loads(sys.argv[4]) else 1)
PY
}
check "labels kept" prop one:needs LABELS '["threads", "unit"]'
check "fixtures are the tree's" prop one:needs FIXTURES_REQUIRED '["one:ready"]'
check "copies of one test lock each other" prop two:needs RESOURCE_LOCK '["test needs"]'
check "the copy in the other tree as well" prop one:needs RESOURCE_LOCK '["lab", "test needs"]'
check "what runs alone in its tree shares the lock serial" prop one:alone RESOURCE_LOCK '["serial"]'
check "and nothing else makes it wait" prop one:alone RUN_SERIAL null
check "time-out kept" prop one:alone TIMEOUT 7
check "environment kept" prop one:env ENVIRONMENT '["A=x", "B=y"]'

ctest --test-dir "$work/suite" -j 4 > "$work/run" 2>&1
status=$?
check "a failing test fails the suite" test "$status" -ne 0
check "it is the one that failed" bash -c "grep -E '\\*\\*\\*Failed' '$work/run' | grep -q ' two:fails '"
check "every other test passes or skips" grep -q '89% tests passed, 1 tests failed out of 9' "$work/run"
check "quoting and environment reach the command" bash -c "grep -E 'one:(env|quoted) ' '$work/run' | grep -c Passed | grep -qx 2"
check "the skip code is kept" bash -c "grep ' one:skips ' '$work/run' | grep -q Skipped"
check "the fixture's setup ran before its user" bash -c "grep ' one:needs ' '$work/run' | grep -q Passed"
# The lab's tests and those that run alone keep the runner's priority;
# the rest run ten levels lower (at most 19).
base=$(nice)
low=$((base + 10 > 19 ? 19 : base + 10))
check "a lab test runs at the runner's priority" grep -qx "$base" "$work/level.lab"
check "so does a test that runs alone" grep -qx "$base" "$work/level.serial"
check "any other test runs ten levels lower" grep -qx "$low" "$work/level.other"

finish
