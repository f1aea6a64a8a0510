# shellcheck shell=bash
# What the script tests of scripts/ share: sourced after `src` is set.
# Gives a scratch directory `work` (removed at exit), `check` and the
# closing count.
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() {  # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# The last line and the exit status: every check passed.
finish() {
  echo "$failures check(s) failed"
  ((failures == 0))
}
