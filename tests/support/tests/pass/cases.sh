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
esac
