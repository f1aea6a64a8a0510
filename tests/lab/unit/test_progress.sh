#!/usr/bin/env bash
# How the lab waits (tests/lab/progress.sh): a step goes on while it uses
# CPU time or writes its log, however long; one without progress for
# VEXO_LAB_STALL seconds, or still going after VEXO_LAB_WAIT seconds in
# all, is ended with its process group, and the message names the step, how
# long it waited, why it gave up and the last line it wrote. No lab needed:
# the namespaces named here do not exist, so only the step's own processes
# count.
# Single-quoted sh scripts are the steps' own.
# shellcheck disable=SC2016,SC2031
set -uo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
# What progress.sh expects of scripts/lab.
name=t ns_dc=vexo-progress-test-none-dc ns_client=vexo-progress-test-none-client dir=$work
say() { printf 'lab %s: %s\n' "$name" "$*" >&2; }
service_pid() { [[ -f $dir/alive ]] && echo 1; }

fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}

# run_case STALL WAIT FUNCTION...: runs FUNCTION with the progress helpers
# in a fresh shell (its clock at 0); prints the status, then what it said.
run_case() {
  local stall=$1 bound=$2; shift 2
  (
    # shellcheck disable=SC2030
    SECONDS=0
    export VEXO_LAB_STALL=$stall VEXO_LAB_WAIT=$bound
    # shellcheck source=tests/lab/progress.sh
    . "$here/progress.sh"
    "$@"
  ) >"$work/out" 2>&1
  printf '%s\n' "$?"
  cat "$work/out"
}

expect() { # NAME WANT-STATUS PATTERN OUTPUT
  local name=$1 want=$2 pattern=$3 out=$4 status
  status=${out%%$'\n'*}
  [[ $status == "$want" ]] || fail "$name: status $status, want $want; said: ${out#*$'\n'}"
  [[ -z $pattern || $out =~ $pattern ]] || fail "$name: said '${out#*$'\n'}', want /$pattern/"
}

step_sleeps() {
  watched "sleeping step" "$dir/sleep.log" - sh -c 'echo $$ >"$0"; echo started; exec sleep 60' "$dir/sleep.pid"
}
step_busy() { # 6 s of CPU and no output, twice the stall time
  watched "busy step" "$dir/busy.log" - bash -c 'end=$((SECONDS + 6)); while ((SECONDS < end)); do :; done'
}
step_writes() { # a line a second and no CPU, for twice the stall time
  watched "writing step" "$dir/writes.log" - sh -c 'for i in 1 2 3 4 5 6; do sleep 1; echo "$i"; done'
}
step_long() {
  watched "long step" "$dir/long.log" - bash -c 'echo begun; end=$((SECONDS + 20)); while ((SECONDS < end)); do :; done'
}
step_ends() { # MS: CPU for MS milliseconds, then it ends, at times just before a look
  watched "ending step" "$dir/ends.log" - \
    bash -c 'end=$((${EPOCHREALTIME/./} + $0 * 1000)); while ((${EPOCHREALTIME/./} < end)); do :; done' "$1"
}
step_status() { watched "failing step" "$dir/status.log" - sh -c 'exit 3'; }
step_input() {
  printf 'secret line\n' >"$dir/input"
  watched_input=$dir/input watched "reading step" "$dir/input.log" - cat
}
flag_later() {
  (sleep 2; : >"$dir/flag") &
  wait_for "the flag" test -e "$dir/flag"
}
flag_never() {
  local -a watch_logs=("$dir/flag.log")
  echo "listening" >"$dir/flag.log"
  wait_for "the flag" test -e "$dir/never"
}
service_ends() {
  local watch=svc
  wait_for "the service" false
}

started=$SECONDS
out=$(run_case 3 600 step_sleeps)
expect "a step without progress" 124 \
  'sleeping step: gave up after [3-9]s, no progress for [3-9]s .*VEXO_LAB_STALL.*; it last wrote: started' "$out"
pid=$(<"$work/sleep.pid")
[[ -e /proc/$pid ]] && fail "the sleeping step's process $pid still runs"
((SECONDS - started <= 15)) || fail "the sleeping step took $((SECONDS - started))s to give up"

expect "a busy step" 0 '' "$(run_case 3 600 step_busy)"
expect "a step that writes" 0 '' "$(run_case 3 600 step_writes)"
# The last look before a step ends finds none of its CPU time: the step has
# ended, not stalled.
for ms in 2200 2500 2800 3100 3400 3700; do
  expect "a step that ends between two looks (${ms} ms)" 0 '' "$(run_case 2 600 step_ends "$ms")"
done
expect "the command's bound" 124 \
  'long step: gave up after [3-9]s, the 4s this command may wait ran out \(VEXO_LAB_WAIT\); it last wrote: begun' \
  "$(run_case 60 4 step_long)"
expect "the step's status" 3 '' "$(run_case 3 600 step_status)"
expect "standard input" 0 '' "$(run_case 3 600 step_input)"
grep -qx 'secret line' "$work/input.log" || fail "the reading step did not get its input"
# The flag comes after 2 s without progress; the stall time leaves room for
# a loaded machine and for whole seconds counted from a second's end.
expect "a wait that is answered" 0 '' "$(run_case 6 600 flag_later)"
expect "a wait without progress" 1 \
  'waiting for the flag: gave up after [2-9]s, no progress .*; it last wrote: listening' "$(run_case 2 600 flag_never)"
expect "a service that ended" 1 'waiting for the service: gave up after [0-9]+s, svc ended' \
  "$(run_case 3 600 service_ends)"

if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "progress.sh: every case passed"
