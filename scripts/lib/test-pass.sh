# shellcheck shell=bash
# One counted ctest pass, for scripts/test (and its own tests, which source
# this file with a small CTest project).
#
#   run_pass NAME BUILD_DIR RETRY [ctest arguments]
#
# RETRY is "retry" or "no-retry". With "retry", when at most five tests
# failed (not by time-out), each runs once more, alone, with the same
# VEXO_TEST_SEED; one that then passes is a finding: it is named
# ("== retried and passed: NAME") and counted as retried, never as passed.
# The first run's output is kept as <BUILD_DIR>/Testing/Temporary/<NAME>.first.log.
# Runs VEXO_TEST_JOBS tests at a time (default: one a processor).
# Adds to total_passed, total_failed, total_skipped, total_retried and sets
# status=1 on any failure; prints "== NAME (...): Ns". Arguments that pick
# no test fail the pass, with one line naming them.

: "${total_passed:=0}" "${total_failed:=0}" "${total_skipped:=0}" "${total_retried:=0}" "${status:=0}"

# count_tests DIR [ctest arguments]: how many tests the arguments pick in
# DIR; fails, saying so, where ctest cannot list them.
count_tests() {
  local dir=$1 out; shift
  out=$(ctest --test-dir "$dir" -N "$@" 2>&1)
  if [[ $out != *$'\n'"Total Tests: "* ]]; then
    echo "scripts/test: ctest cannot list the tests of $dir: ${out##*$'\n'}"
    return 1
  fi
  sed -n 's/^Total Tests: //p' <<<"$out"
}

# no_test_matched DIR FILTER: a run that picks no test is a failure, never
# a pass, with one line naming the filter.
no_test_matched() {
  local dir=$1 filter=$2
  if [[ -n $filter ]]; then
    echo "scripts/test: no test matches $filter; ctest --test-dir $dir -N lists the tests"
  else
    echo "scripts/test: $dir holds no test to run; it may not be built (scripts/build)"
  fi
  total_failed=$((total_failed + 1)); status=1
}

_pass_names() {  # log, pattern: the test names of matching result lines
  grep -E "Test +#[0-9]+: .*$2" "$1" | sed -E 's/^.*Test +#[0-9]+: ([^ ]+) .*$/\1/' | sort -u
}

run_pass() {
  local name=$1 dir=$2 retry=$3; shift 3
  if [[ ! -d $dir ]]; then no_test_matched "$dir" ""; return; fi
  local count
  if ! count=$(count_tests "$dir" "$@"); then
    echo "$count"
    total_failed=$((total_failed + 1)); status=1
    return
  fi
  if ((count == 0)); then
    no_test_matched "$dir" "$*"
    return
  fi
  local t=$SECONDS keep="$dir/Testing/Temporary"
  mkdir -p "$keep"
  local log="$keep/$name.first.log"
  ctest --test-dir "$dir" --output-on-failure -j "${VEXO_TEST_JOBS:-$(nproc)}" "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local p f s r=0
  # The result column, not the test's name (which may say "Skipped").
  p=$(grep -cE 'Test +#[0-9]+: .* +Passed +[0-9.]+ sec' "$log")
  s=$(grep -cE 'Test +#[0-9]+: .*(\*\*\*Skipped|\*\*\*Not Run|Not Run) ' "$log")
  f=$(grep -cE 'Test +#[0-9]+: .*\*\*\*(Failed|Exception|Timeout)' "$log")
  local timeouts
  timeouts=$(grep -cE 'Test +#[0-9]+: .*\*\*\*Timeout' "$log")
  if [[ $retry == retry ]] && ((rc != 0 && f > 0 && f <= 5 && timeouts == 0)); then
    # A test that passes on its second try failed once all the same: it is
    # reported, so that its fault can be found, but the pass stays green.
    echo "== $name: running the $f failed test(s) once more, one at a time, seed ${VEXO_TEST_SEED:-}"
    local relog="$keep/$name.rerun.log" test
    ctest --test-dir "$dir" --output-on-failure --rerun-failed -j 1 "$@" 2>&1 | tee "$relog"
    local failed_first
    failed_first=$(_pass_names "$log" '\*\*\*(Failed|Exception)')
    for test in $(_pass_names "$relog" ' +Passed +[0-9.]+ sec'); do
      if grep -qxF "$test" <<<"$failed_first"; then
        echo "== retried and passed: $test"
        r=$((r + 1))
      fi
    done
    f=$((f - r))
    ((f == 0)) && rc=0
  fi
  if ((rc != 0 && f == 0)); then f=1; fi
  total_passed=$((total_passed + p)); total_failed=$((total_failed + f))
  total_skipped=$((total_skipped + s)); total_retried=$((total_retried + r))
  ((rc == 0)) || status=1
  printf '== %s (%d passed, %d failed, %d skipped, %d retried): %ds\n' "$name" "$p" "$f" "$s" "$r" $((SECONDS - t))
}

# failure_digest LASTTEST_LOG [LINES]: for each failed test of a ctest log
# (Testing/Temporary/LastTest.log), its name and what its output says of
# the failure: each GoogleTest "Failure" (a forked child's too) with the
# lines that follow it, the failed cases, failed bats cases, sanitizer
# reports; failing those, the output's last lines. At most LINES lines a
# test (default 14), so that the end of a long run still shows why it
# failed.
failure_digest() {
  local log=$1 max=${2:-14}
  [[ -f $log ]] || return 0
  awk -v max="$max" '
    function keep(line) { if (kept < max) { picked[kept++] = line } }
    /^[0-9]+\/[0-9]+ Testing: / { name = $3; inside = 0; kept = 0; window = 0; seen = 0; next }
    /^Output:$/ { inside = 1; next }
    /^<end of output>$/ { inside = 0; next }
    inside {
      if ($0 == "" || $0 ~ /^-+$/ && seen == 0) next
      tail[seen++ % 5] = $0
      if ($0 ~ /: Failure( \(in child\))?$|^not ok |ERROR: [A-Za-z]*Sanitizer|runtime error: |^SUMMARY: [A-Za-z]*Sanitizer/) {
        keep($0); window = ($0 ~ /: Failure/) ? 5 : 0
      } else if ($0 ~ /^\[  FAILED  \] .* \([0-9]+ ms\)$/) {
        keep($0); window = 0
      } else if (window > 0) {
        keep($0); window--
      }
      next
    }
    /^Test Failed\.$/ {
      print "== " name " failed:"
      if (kept == 0) {
        first = seen > 5 ? seen - 5 : 0
        for (i = first; i < seen; i++) print "   " tail[i % 5]
      }
      for (i = 0; i < kept; i++) print "   " picked[i]
    }' "$log"
}

# The closing line: "N passed, M failed, K skipped, R retried".
closing_line() {
  echo "$total_passed passed, $total_failed failed, $total_skipped skipped, $total_retried retried"
}
