#!/usr/bin/env bash
# Cuts `scripts/lab up` off at random points and shows that the next `up`
# finishes the lab: from nothing (`down --purge`), one `up` is timed whole,
# then ROUNDS times an `up` over what the last one left is stopped after a
# random part of that time, by a random one of: KILL to the script alone
# (its steps are orphaned), TERM to the script, INT to its process group
# (Ctrl-C), KILL to the group (a CTest limit). A run that finished before
# its cut is checked (`status`) and the lab purged, so that the next one
# has work again, and its time becomes the whole run's (the machine's load
# changes). A last `up` must then succeed, `status` must answer 0,
# and no step of a cut-off run may still run in the lab's namespaces.
# Minutes long: run by hand (root), not in CI.
#
#   tests/lab/interrupt.sh NAME [ROUNDS]
#
# NAME is the lab instance to use (it is purged first and taken down at the
# end); ROUNDS is 6 by default. VEXO_TEST_SEED replays the choices.
set -euo pipefail
export LC_ALL=C

(($# >= 1 && $# <= 2)) || { echo "usage: interrupt.sh NAME [ROUNDS]" >&2; exit 2; }
name=$1 rounds=${2:-6}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "interrupt.sh: bad ROUNDS '$rounds'" >&2; exit 2; }
lab=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/lab
seed=${VEXO_TEST_SEED:-$((RANDOM * 32768 + RANDOM))}
RANDOM=$seed
logs=$(mktemp -d)
echo "interrupt.sh: lab $name, $rounds rounds, VEXO_TEST_SEED=$seed, logs in $logs"

note() { printf '[%s] %s\n' "$(date -u +%T)" "$*"; }

"$lab" --name "$name" down --purge >"$logs/purge.log" 2>&1

started=$SECONDS
"$lab" --name "$name" up >"$logs/whole.log" 2>&1 || { cat "$logs/whole.log"; echo "interrupt.sh: the first up failed"; exit 1; }
whole=$((SECONDS - started))
note "up from nothing: ${whole}s"
"$lab" --name "$name" down --purge >>"$logs/purge.log" 2>&1

ways=("KILL script" "TERM script" "INT group" "KILL group")
for ((round = 1; round <= rounds; round++)); do
  # Tenths of a second, from half a second to nine tenths of a whole run.
  cut=$((5 + RANDOM % (whole * 9)))
  way=${ways[RANDOM % ${#ways[@]}]}
  read -r signal target <<<"$way"
  log=$logs/round-$round.log
  # setsid: the run leads a process group of its own, whose id is its pid.
  # A command started with & would ignore INT, as no terminal's job does.
  round_began=$(date +%s)
  setsid env --default-signal=INT "$lab" --name "$name" up >"$log" 2>&1 &
  pid=$!
  sleep "$((cut / 10)).$((cut % 10))"
  if [[ $target == group ]]; then kill -"$signal" -- "-$pid" 2>/dev/null || true
  else kill -"$signal" "$pid" 2>/dev/null || true; fi
  rc=0
  wait "$pid" || rc=$?
  note "round $round: $signal to the $target after $((cut / 10)).$((cut % 10))s (status $rc); it last said: $(tail -n 1 "$log")"
  if grep -q "^lab $name is up" "$log"; then
    # It ended with its last line.
    whole=$(($(stat -c %Y "$log") - round_began))
    ((whole >= 2)) || whole=2
    "$lab" --name "$name" status >"$logs/status.log" 2>&1 \
      || { cat "$logs/status.log"; echo "interrupt.sh: FAIL: status after round $round (VEXO_TEST_SEED=$seed)"; exit 1; }
    "$lab" --name "$name" down --purge >>"$logs/purge.log" 2>&1
  fi
done

started=$SECONDS
if ! "$lab" --name "$name" up >"$logs/final.log" 2>&1; then
  cat "$logs/final.log"
  echo "interrupt.sh: FAIL: up after the cut-off runs failed (VEXO_TEST_SEED=$seed)"
  exit 1
fi
note "up after the cut-off runs: $((SECONDS - started))s; $(grep -c 'provisioning afresh' "$logs/final.log" || true) fresh provisioning(s)"
"$lab" --name "$name" status >"$logs/status.log" 2>&1 \
  || { cat "$logs/status.log"; echo "interrupt.sh: FAIL: status after up (VEXO_TEST_SEED=$seed)"; exit 1; }
left=()
for pid in $(ip netns pids "$name-dc"; ip netns pids "$name-client"); do
  args=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || continue
  case $args in *samba-tool*|*load.py*|*adduser.py*|*kinit*) left+=("$pid: $args") ;; esac
done
if ((${#left[@]})); then
  printf '  %s\n' "${left[@]}"
  echo "interrupt.sh: FAIL: steps of cut-off runs still run (VEXO_TEST_SEED=$seed)"
  exit 1
fi
"$lab" --name "$name" down >/dev/null 2>&1
echo "interrupt.sh: PASS: $rounds cut-off runs, then up and status succeeded (VEXO_TEST_SEED=$seed)"
