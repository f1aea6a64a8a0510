#!/usr/bin/env bash
# Brings the lab up from nothing under full load, RUNS times in a row: the
# lab and CPU burners (two busy loops a core) are pinned to the same CORES,
# so the lab gets a fraction of them; each run starts with `down --purge`
# and must succeed the first time. Prints each run's time. Minutes long:
# run by hand (root), not in CI.
#
#   tests/lab/loaded-up.sh NAME [RUNS [CORES]]
#
# NAME is the lab instance to use (purged before each run, taken down at
# the end); RUNS is 3 and CORES 0,1 by default.
set -euo pipefail
export LC_ALL=C

(($# >= 1 && $# <= 3)) || { echo "usage: loaded-up.sh NAME [RUNS [CORES]]" >&2; exit 2; }
name=$1 runs=${2:-3} cores=${3:-0,1}
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "loaded-up.sh: bad RUNS '$runs'" >&2; exit 2; }
lab=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/lab
logs=$(mktemp -d)

burners=()
stop_burners() {
  ((${#burners[@]})) && kill "${burners[@]}" 2>/dev/null
  burners=()
}
trap stop_burners EXIT
ncores=$(taskset -c "$cores" nproc)
for ((i = 0; i < 2 * ncores; i++)); do
  taskset -c "$cores" bash -c 'while :; do :; done' &
  burners+=("$!")
done
echo "loaded-up.sh: lab $name, $runs runs on cores $cores beside ${#burners[@]} busy loops; logs in $logs"

for ((run = 1; run <= runs; run++)); do
  "$lab" --name "$name" down --purge >"$logs/purge-$run.log" 2>&1
  started=$SECONDS
  if ! taskset -c "$cores" "$lab" --name "$name" up >"$logs/up-$run.log" 2>&1; then
    cat "$logs/up-$run.log"
    echo "loaded-up.sh: FAIL: run $run failed after $((SECONDS - started))s"
    exit 1
  fi
  printf '[%s] run %d: up from nothing in %ds, load average %s\n' "$(date -u +%T)" "$run" \
    "$((SECONDS - started))" "$(cut -d' ' -f1-3 /proc/loadavg)"
done
stop_burners
"$lab" --name "$name" down >/dev/null 2>&1
echo "loaded-up.sh: PASS: $runs runs came up the first time"
