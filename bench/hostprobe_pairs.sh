#!/usr/bin/env bash
# Paired runs on the lab's client host: `hostprobe -t net` against
# `adcli info` on the same domain (CPU: user plus system time of the program
# and of every process it starts and waits for), and the wall time of
# `hostprobe -t os`; with -o, a second hostprobe build (the one before a
# change) runs both its cases in the same rounds.
#   bench/hostprobe_pairs.sh [-n ROUNDS] [-l LAB] [-o OLD_HOSTPROBE] [HOSTPROBE]
# Root; the lab up (scripts/lab --name LAB up); adcli installed. HOSTPROBE
# defaults to build/hostprobe/hostprobe, LAB to $VEXO_LAB_NAME or vexolab,
# ROUNDS to 20. Each round runs every case once; the order turns round every
# other round, so a change of the machine's load touches all cases alike.
# One unmeasured run of each case comes first. Prints each case's median
# wall and CPU time and the medians of the per-round ratios; the raw figures
# (one line per run) stay in the file it names.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=20
lab=${VEXO_LAB_NAME:-vexolab}
old=""
while getopts 'n:l:o:' opt; do
  case $opt in
    n) rounds=$OPTARG ;;
    l) lab=$OPTARG ;;
    o) old=$(readlink -f "$OPTARG") ;;
    *) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
new=$(readlink -f "${1:-build/hostprobe/hostprobe}")
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "hostprobe_pairs: -n wants a positive count" >&2; exit 2; }
for program in "$new" ${old:+"$old"}; do
  [[ -x $program ]] || { echo "hostprobe_pairs: no program at $program" >&2; exit 2; }
done
command -v adcli >/dev/null || { echo "hostprobe_pairs: adcli is not installed" >&2; exit 2; }
scripts/lab --name "$lab" status >/dev/null || { echo "hostprobe_pairs: lab $lab is not up" >&2; exit 2; }
domain=$(eval "$(scripts/lab --name "$lab" env)"; echo "$VEXO_LAB_DOMAIN")

raw=$(mktemp /tmp/hostprobe_pairs.XXXXXX)
echo "raw figures: $raw (round, case, wall s, CPU s, exit status)"

# Runs inside the client host's namespaces: one line per measured run.
# bash's `time` reports the children's rusage, so a check script's
# processes count towards the hostprobe run that started them.
# shellcheck disable=SC2016  # the runner expands its values itself
runner='
set -u
rounds=$1 domain=$2 new=$3 old=$4
cases=("net:$new -t net $domain" "adcli:adcli info $domain" "os:$new -t os")
if [[ -n $old ]]; then
  cases+=("net.old:$old -t net $domain" "os.old:$old -t os")
fi
run() {  # round, case name, command words
  local round=$1 name=$2 figures status
  shift 2
  TIMEFORMAT="%R %U %S"
  figures=$( { time "$@" >/dev/null 2>&1; } 2>&1 ) && status=0 || status=$?
  # hostprobe ends with 2 on warnings and 3 on fatal findings: results, not
  # failures of the run. 1 and 4 (usage, system error) end the bench.
  case $name:$status in
    adcli:0 | net*:[023] | os*:[023]) ;;
    *) echo "case $name ended with status $status" >&2; exit 1 ;;
  esac
  set -- $figures
  [[ $round -gt 0 ]] && echo "$round $name $1 $(awk -v u="$2" -v s="$3" "BEGIN { printf \"%.3f\", u + s }") $status"
  return 0
}
for ((round = 0; round <= rounds; round++)); do
  order=("${cases[@]}")
  if ((round % 2)); then
    order=()
    for ((i = ${#cases[@]} - 1; i >= 0; i--)); do order+=("${cases[i]}"); done
  fi
  for c in "${order[@]}"; do
    run "$round" "${c%%:*}" ${c#*:}
  done
done
'
scripts/lab --name "$lab" exec bash -c "$runner" runner "$rounds" "$domain" "$new" "$old" >"$raw"

awk '
  function median(list, n,    i, j, t, a) {
    split(list, a, " ")
    for (i = 2; i <= n; i++)
      for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { wall[$2] = wall[$2] " " $3; cpu[$2] = cpu[$2] " " $4; n[$2]++; w[$1, $2] = $3; c[$1, $2] = $4
    if ($1 > rounds) rounds = $1 }
  function ratio(label, num, den, byCpu,    r, list, k) {
    if (!(num in n) || !(den in n)) return
    list = ""; k = 0
    for (r = 1; r <= rounds; r++) {
      if (byCpu && c[r, den] > 0) { list = list " " c[r, num] / c[r, den]; k++ }
      if (!byCpu && w[r, den] > 0) { list = list " " w[r, num] / w[r, den]; k++ }
    }
    if (k) printf "%-40s %.2f (median of %d rounds)\n", label, median(list, k), k
  }
  END {
    printf "%-8s %6s %12s %12s\n", "case", "runs", "wall (s)", "CPU (s)"
    split("net adcli os net.old os.old", order, " ")
    for (i = 1; i <= 5; i++) {
      k = order[i]
      if (k in n) printf "%-8s %6d %12.3f %12.3f\n", k, n[k], median(wall[k], n[k]), median(cpu[k], n[k])
    }
    ratio("hostprobe -t net CPU / adcli info CPU", "net", "adcli", 1)
    ratio("old -t net CPU / adcli info CPU", "net.old", "adcli", 1)
    ratio("hostprobe -t net wall / adcli info wall", "net", "adcli", 0)
    ratio("-t os wall, new / old", "os", "os.old", 0)
    ratio("-t net CPU, new / old", "net", "net.old", 1)
  }' "$raw"
