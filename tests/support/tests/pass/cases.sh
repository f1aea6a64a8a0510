#!/usr/bin/env bash
# The test cases of run_pass_test.sh: cases.sh NAME STATE_FILE
case $1 in
  steady|nameSaysSkipped) exit 0 ;;
  skips)  exit 77 ;;
  flaky)  # fails on odd runs, passes on even ones
    n=$(cat "$2" 2>/dev/null || echo 0); echo $((n + 1)) > "$2"
    ((n % 2 == 1)) && exit 0
    echo "flaky: failing run $((n + 1))"; exit 1 ;;
  seeded) [[ ${VEXO_TEST_SEED:-} == 7 ]] && { echo "seeded: fails for seed 7"; exit 1; }; exit 0 ;;
  hangs)  sleep 30 ;;
  gtestFails)  # a GoogleTest program: noise, one failure, its summary
    echo "[==========] Running 2 tests from 1 test suite."
    for i in $(seq 1 40); do echo "noise line $i"; done
    echo "[ RUN      ] Demo.Breaks"
    echo "tests/demo_test.cpp:42: Failure"
    echo "Expected equality of these values:"
    echo "  missing"
    echo '    Which is: " 2/9"'
    echo '  ""'
    echo "records never written"
    echo "more noise after the failure"
    echo "tests/demo_test.cpp:50: Failure (in child)"
    echo "the child's own words"
    echo "[  FAILED  ] Demo.Breaks (12 ms)"
    for i in $(seq 1 40); do echo "late noise $i"; done
    echo "[  FAILED  ] 1 test, listed below:"
    echo "[  FAILED  ] Demo.Breaks"
    exit 1 ;;
esac
