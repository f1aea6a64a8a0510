# shellcheck shell=bash
# How the lab's commands wait; sourced by scripts/lab (and by the test
# unit/test_progress.sh). A step of the lab waits as long as it makes
# progress: the processes of the lab's namespaces (and of the step's own
# process group) used CPU time between them, or the step's log grew. On a
# loaded machine a step gets a small share of a core and still moves; one
# that shows no progress for VEXO_LAB_STALL seconds, or that still runs when
# the command has waited VEXO_LAB_WAIT seconds in all (since it started),
# gives up and says which step it was, how long it waited and what it last
# wrote. The progress state is local to each waiting function, so a step may
# wait inside another.
#
# Expects from its user: say MESSAGE, service_pid SERVICE, and the values
# ns_dc, ns_client (the lab's namespaces), dir (its state directory) and,
# for wait_for, watch (the service waited for) and watch_logs.
# shellcheck disable=SC2154,SC2034

wait_bound=${VEXO_LAB_WAIT:-1800}
stall_secs=${VEXO_LAB_STALL:-180}
[[ $wait_bound =~ ^[1-9][0-9]{0,5}$ ]] || { echo "lab: bad VEXO_LAB_WAIT '$wait_bound' (seconds)" >&2; exit 2; }
[[ $stall_secs =~ ^[1-9][0-9]{0,5}$ ]] || { echo "lab: bad VEXO_LAB_STALL '$stall_secs' (seconds)" >&2; exit 2; }
# Progress is a hundredth of a core over the stall time: an idle domain
# controller's timers use far less, a step on a loaded machine far more.
min_ticks=$((stall_secs * $(getconf CLK_TCK) / 100))
((min_ticks > 0)) || min_ticks=1
wait_failure=
# The process group of the step being waited for: a signal handler ends it.
running_step=

# progress_start STEP LOG...: begins watching STEP, whose output goes to the LOGs.
progress_start() {
  step_name=$1; shift
  step_logs=("$@")
  step_began=$SECONDS
  progress_at=$SECONDS
  progress_cpu=0
  progress_ticks=()
  progress_size=$(logs_size)
  progress_sample
  progress_cpu=0
}

logs_size() {
  local f total=0 size
  for f in "${step_logs[@]}"; do
    size=$(stat -c %s -- "$f" 2>/dev/null) || continue
    total=$((total + size))
  done
  printf '%s\n' "$total"
}

# progress_sample: adds the CPU ticks used since the last sample (a process
# seen for the first time counts whole).
progress_sample() {
  local pid stat key ticks
  local -a f pids
  local -A now=()
  mapfile -t pids < <(ip netns pids "$ns_dc" 2>/dev/null; ip netns pids "$ns_client" 2>/dev/null
                      [[ -z ${step_pgid:-} ]] || pgrep -g "$step_pgid" 2>/dev/null)
  for pid in "${pids[@]}"; do
    read -r stat 2>/dev/null <"/proc/$pid/stat" || continue
    stat=${stat##*) }
    read -ra f <<<"$stat"
    key=$pid.${f[19]}
    ticks=$((f[11] + f[12] + f[13] + f[14]))
    now[$key]=$ticks
    progress_cpu=$((progress_cpu + ticks - ${progress_ticks[$key]:-0}))
  done
  progress_ticks=()
  for key in "${!now[@]}"; do progress_ticks[$key]=${now[$key]}; done
}

# progress_check [RUNNING-TEST...]: fine while the step may go on;
# otherwise sets wait_failure, says it and fails. With RUNNING-TEST, run just
# before giving up, a step that has ended meanwhile is not a stalled one
# (its last CPU time left with it): status 2, nothing said.
progress_check() {
  local size reason
  progress_sample
  size=$(logs_size)
  if ((progress_cpu >= min_ticks)) || [[ $size != "$progress_size" ]]; then
    progress_at=$SECONDS
    progress_cpu=0
    progress_size=$size
  fi
  if ((SECONDS - progress_at >= stall_secs)); then
    reason="no progress for $((SECONDS - progress_at))s (under 1% of a core in the lab, its log unchanged; VEXO_LAB_STALL)"
  elif ((SECONDS >= wait_bound)); then
    reason="the ${wait_bound}s this command may wait ran out (VEXO_LAB_WAIT)"
  else
    return 0
  fi
  if (($#)) && ! "$@"; then
    return 2
  fi
  step_failed "$reason"
  return 1
}

step_failed() { # REASON
  local f last=
  for f in "${step_logs[@]}"; do
    [[ -f $f ]] || continue
    last=$(tail -n 50 -- "$f" 2>/dev/null | grep -v '^[[:space:]]*$' | tail -n 1 | cut -c1-200) || true
    [[ -n $last ]] && break
  done
  wait_failure="$step_name: gave up after $((SECONDS - step_began))s, $1; it last wrote: ${last:-nothing}"
  say "$wait_failure"
}

# wait_for WHAT CMD...: runs CMD until it succeeds, while the lab makes
# progress; gives up at once when the service named by $watch (if any) has
# ended. Its log is that service's log and the files in $watch_logs.
wait_for() {
  local what=$1; shift
  local step_name step_began progress_at progress_cpu progress_size step_pgid=
  local -a step_logs
  local -A progress_ticks
  progress_start "waiting for $what" ${watch:+"$dir/logs/$watch.log"} ${watch_logs[@]+"${watch_logs[@]}"}
  wait_failure=
  until "$@" >/dev/null 2>&1; do
    if [[ -n ${watch:-} ]] && ! service_pid "$watch" >/dev/null; then
      step_failed "$watch ended"
      return 1
    fi
    progress_check || return 1
    sleep 0.2
  done
}

# watched STEP LOG NS CMD...: runs CMD (inside the lab namespace NS, or "-"
# for none) in a process group of its own that dies with this script, its
# standard input $watched_input (else /dev/null), its output appended to
# LOG; waits for it while it makes progress and returns its status, or ends
# the group and fails when it stops making progress.
watched() {
  local step=$1 log=$2 ns=$3; shift 3
  local input=${watched_input:-/dev/null} pid rc checked nap=0.05
  local step_name step_began progress_at progress_cpu progress_size step_pgid
  local -a step_logs cmd=("$@")
  local -A progress_ticks
  wait_failure=
  [[ $ns == - ]] || cmd=(ip netns exec "$ns" "${cmd[@]}")
  # Not a process group leader, setsid makes the group without a fork: the
  # group's id is the pid, which the script ends should it be stopped.
  setsid -w setpriv --pdeathsig KILL -- "${cmd[@]}" <"$input" >>"$log" 2>&1 9>&- &
  pid=$!
  step_pgid=$pid
  running_step=$pid
  local started
  started=$(proc_start "$pid") || started=gone
  progress_start "$step" "$log"
  local next=$((SECONDS + 2))
  while child_running "$pid" "$started"; do
    sleep "$nap"
    case $nap in 0.05) nap=0.1 ;; 0.1) nap=0.2 ;; 0.2) nap=0.5 ;; *) nap=1 ;; esac
    ((SECONDS >= next)) || continue
    next=$((SECONDS + 2))
    checked=0
    progress_check child_running "$pid" "$started" || checked=$?
    ((checked != 2)) || break
    if ((checked)); then
      kill -KILL -- "-$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      running_step=
      return 124
    fi
  done
  rc=0
  wait "$pid" || rc=$?
  running_step=
  return "$rc"
}

child_running() { # PID START: alive (not a zombie) and not a later process under the same pid
  local stat
  local -a f
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  read -ra f <<<"$stat"
  [[ ${f[0]} != Z && ${f[19]} == "$2" ]]
}

proc_start() { # PID -> start time in clock ticks
  local stat f
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  read -ra f <<<"$stat"
  printf '%s\n' "${f[19]}"
}
