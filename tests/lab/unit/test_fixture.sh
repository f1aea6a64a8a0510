#!/usr/bin/env bash
# fixture.sh picks the lab instance of a test run: $VEXO_LAB_NAME when set,
# else the instance the build was configured with; `up`, `down` and the
# peer tests' `exec` alike. A stand-in lab script records how it is called.
set -uo pipefail
export LC_ALL=C

fixture=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/fixture.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/lab" <<'EOF'
#!/usr/bin/env bash
# Records its arguments; `env` names a state directory, `exec` ends with 7.
printf '%s\n' "$*" >>"$LAB_CALLS"
[[ $1 == exec ]] && exit 7
case $3 in
  env) printf "VEXO_LAB_DIR='%s'\n" "$LAB_STATE" ;;
  up) mkdir -p "$LAB_STATE" ;;
esac
exit 0
EOF
chmod 0755 "$work/lab"
export LAB_CALLS=$work/calls LAB_STATE=$work/state

failures=0
# check NAME-OR-"-" STEP EXPECTED-STATUS EXPECTED-CALLS -- ARGS...
check() {
  local want_name=$1 step=$2 want_rc=$3 want_calls=$4; shift 5
  local rc=0 calls
  : >"$LAB_CALLS"
  rm -rf "$LAB_STATE"
  if [[ $want_name == - ]]; then
    env -u VEXO_LAB_NAME "$fixture" "$step" "$work/lab" configured "$@" >/dev/null 2>&1 || rc=$?
  else
    VEXO_LAB_NAME=$want_name "$fixture" "$step" "$work/lab" configured "$@" >/dev/null 2>&1 || rc=$?
  fi
  calls=$(<"$LAB_CALLS")
  if [[ $rc != "$want_rc" || $calls != "$want_calls" ]]; then
    printf 'FAIL: VEXO_LAB_NAME=%s fixture.sh %s %s\n  status %s (want %s)\n  calls:\n%s\n  want:\n%s\n' \
      "$want_name" "$step" "$*" "$rc" "$want_rc" "$calls" "$want_calls"
    failures=$((failures + 1))
  fi
}

check - up 0 $'--name configured env\n--name configured up' --
check other up 0 $'--name other env\n--name other up' --
check '' up 0 $'--name configured env\n--name configured up' --
check other down 77 $'--name other env\n--name other down' --
check - exec 7 'exec --name configured /bin/prog -a b' -- /bin/prog -a b
check other exec 7 'exec --name other /bin/prog' -- /bin/prog
check other exec 2 '' --

if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "fixture.sh: every case passed"
