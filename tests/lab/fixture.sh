#!/usr/bin/env bash
# The CTest fixture `lab` around scripts/lab up and down, with a check that
# the lab leaves the machine's /var/log/samba as it found it: `up` writes a
# listing of it (every path with size and modification time, or "absent")
# into the state directory, `down` takes it again and fails naming each
# difference. A Samba daemon of the machine itself writes there on its own:
# the check is then skipped (exit 77) with a message. `exec` runs a peer
# test on the lab's client host.
#
# The lab instance is $VEXO_LAB_NAME when set, else INSTANCE (the one the
# build was configured with): a test run beside another lab picks its own.
#
#   fixture.sh up|down LAB_SCRIPT INSTANCE
#   fixture.sh exec LAB_SCRIPT INSTANCE PROGRAM [ARGS...]
set -uo pipefail
export LC_ALL=C

usage() {
  echo "usage: fixture.sh up|down LAB_SCRIPT INSTANCE | exec LAB_SCRIPT INSTANCE PROGRAM [ARGS...]" >&2
  exit 2
}
(($# >= 3)) || usage
step=$1 lab=$2 name=${VEXO_LAB_NAME:-$3}
shift 3
if [[ $step == exec ]]; then
  (($#)) || usage
  exec "$lab" exec --name "$name" "$@"
fi
(($# == 0)) || usage
logs=/var/log/samba
skip=77

listing() {
  if [[ -e $logs ]]; then
    find "$logs" -printf '%p\t%s\t%T@\n' | sort
  else
    printf '%s\tabsent\n' "$logs"
  fi
}

# Samba daemons running outside every lab namespace (NAME-dc, NAME-client);
# a daemon's first process keeps its name while its workers retitle theirs.
outside_daemons() {
  local f pid comm ns state
  for f in /proc/[0-9]*/comm; do
    read -r comm 2>/dev/null <"$f" || continue
    case $comm in samba|smbd|nmbd|winbindd|samba-dcerpcd) ;; *) continue ;; esac
    pid=${f#/proc/}; pid=${pid%/comm}
    # A zombie (an ended daemon nobody reaped yet) writes nothing.
    state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)
    [[ $state == Z || -z $state ]] && continue
    ns=$(ip netns identify "$pid" 2>/dev/null)
    [[ $ns == *-dc || $ns == *-client ]] || printf 'pid %s %s\n' "$pid" "$comm"
  done
}

state_dir() {
  local line
  line=$("$lab" --name "$name" env | grep '^VEXO_LAB_DIR=') || return 1
  line=${line#VEXO_LAB_DIR=}
  line=${line#\'}
  printf '%s\n' "${line%\'}"
}

dir=$(state_dir) || { echo "fixture: cannot read the lab's state directory" >&2; exit 1; }
before=$dir/var-log-samba.before
after=$dir/var-log-samba.after

case $step in
  up)
    # Taken before `up`; written once `up` has made the state directory.
    taken=$(listing)
    "$lab" --name "$name" up
    rc=$?
    if [[ -d $dir ]]; then
      printf '%s\n' "$taken" >"$before"
      chmod 0600 "$before"
    fi
    exit "$rc"
    ;;
  down)
    "$lab" --name "$name" down
    rc=$?
    ((rc == 0)) || exit "$rc"
    [[ -d $dir ]] || { echo "fixture: $dir is gone; no listing to compare"; exit "$skip"; }
    listing >"$after"
    if [[ ! -f $before ]]; then
      echo "fixture: no listing of $logs from lab.up; nothing to compare"
      exit "$skip"
    fi
    others=$(outside_daemons)
    if [[ -n $others ]]; then
      echo "fixture: Samba runs outside the lab and writes $logs itself; not comparing:"
      printf '%s\n' "$others"
      exit "$skip"
    fi
    declare -A old=() new=()
    while IFS=$'\t' read -r path rest; do old[$path]=$rest; done <"$before"
    while IFS=$'\t' read -r path rest; do new[$path]=$rest; done <"$after"
    differences=()
    for path in "${!old[@]}"; do
      if [[ -z ${new[$path]+set} ]]; then
        differences+=("removed: $path (${old[$path]//$'\t'/ })")
      elif [[ ${new[$path]} != "${old[$path]}" ]]; then
        differences+=("changed: $path (${old[$path]//$'\t'/ } -> ${new[$path]//$'\t'/ })")
      fi
    done
    for path in "${!new[@]}"; do
      [[ -n ${old[$path]+set} ]] || differences+=("created: $path (${new[$path]//$'\t'/ })")
    done
    if ((${#differences[@]})); then
      echo "fixture: the lab changed $logs (size, modification time):"
      printf '  %s\n' "${differences[@]}" | sort
      exit 1
    fi
    echo "fixture: $logs unchanged ($(wc -l <"$after") paths)"
    exit 0
    ;;
  *)
    usage
    ;;
esac
