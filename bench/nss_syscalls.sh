#!/usr/bin/env bash
# System calls per passwd lookup of the module, counted with strace over
# nss_bench's INFO case (root; strace installed):
#   bench/nss_syscalls.sh [build/bench/nss_bench [saved strace -f output]]
# Counts the calls of the looking-up process from one lookup's check of
# /usr/sbin/agentrix to the next (the first lookup, which builds the
# caches, is left out), and names the files it opens per lookup.
set -euo pipefail
bench=${1:-build/bench/nss_bench}
if [[ $# -ge 2 ]]; then
  trace=$2
else
  trace=$(mktemp)
  trap 'rm -f "$trace"' EXIT
  strace -f -qq -o "$trace" "$bench" --benchmark_filter='lookups/info' >/dev/null 2>&1
fi
awk '
  /"\/usr\/sbin\/agentrix"/ && /stat/ { pid = $1; marks[pid]++ }
  { lines[NR] = $0 }
  END {
    best = ""; for (p in marks) if (best == "" || marks[p] > marks[best]) best = p
    n = 0; calls = 0; counting = 0
    for (i = 1; i <= NR; i++) {
      split(lines[i], f, " ")
      if (f[1] != best || lines[i] ~ /resumed>/) continue
      if (lines[i] ~ /"\/usr\/sbin\/agentrix"/ && lines[i] ~ /stat/) {
        n++
        if (n == 2) counting = 1
        if (n == marks[best]) counting = 0
      }
      if (!counting) continue
      calls++
      name = f[2]; sub(/\(.*/, "", name); per[name]++
      if (match(lines[i], /open(at)?\([^"]*"[^"]*"/)) {
        path = substr(lines[i], RSTART, RLENGTH); sub(/^[^"]*"/, "", path); sub(/"$/, "", path); opens[path]++
      }
    }
    lookups = marks[best] - 2
    if (lookups <= 0) { print "no lookups found"; exit 1 }
    printf "lookups counted: %d\nsystem calls per lookup: %.1f\n", lookups, calls / lookups
    for (s in per) printf "  %-16s %.1f\n", s, per[s] / lookups
    for (p in opens) printf "  opens %s: %.1f per lookup\n", p, opens[p] / lookups
  }' "$trace"
