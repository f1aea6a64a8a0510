# shellcheck shell=bash
# The sanitizer settings of the tests (CI=true scripts/test) and of fuzz
# campaigns (scripts/fuzz); sourced from the repository's top. A caller's
# own value of each is kept.
# A finding ends the process: a test body in a forked child that leaves
# with _exit still fails its test, and undefined behaviour ends a campaign
# with its input saved. Berkeley DB's own buffers are no leak
# (tests/lsan.supp).
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
