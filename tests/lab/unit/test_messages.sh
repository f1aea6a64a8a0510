#!/usr/bin/env bash
# scripts/lab's refusals name their cause: a wrong command word, a bad lab
# name (with the rule), and what `up` needs but does not find, each program
# with its package, before it asks for root or changes anything. `-h`
# prints the help alone. No lab and no root needed.
set -uo pipefail
export LC_ALL=C

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
lab=$top/scripts/lab
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}

# run LAB ARGS...: sets rc, out (standard output) and err (standard error).
run() {
  local script=$1
  shift
  rc=0
  "$script" "$@" >"$work/out" 2>"$work/err" </dev/null || rc=$?
  out=$(<"$work/out") err=$(<"$work/err")
}

# expect WHAT WANT-STATUS PATTERN: the last run's status, and PATTERN in its
# standard error.
expect() {
  [[ $rc == "$2" ]] || fail "$1: status $rc, want $2; said: $err"
  [[ $err =~ $3 ]] || fail "$1: said '$err', want /$3/"
}

run "$lab" bogus
expect "a wrong command word" 2 "^scripts/lab: unknown command 'bogus'"$'\n'".*scripts/lab \[--name NAME\] up"
[[ -z $out ]] || fail "a wrong command word printed on standard output: $out"

run "$lab"
expect "no command" 2 "^scripts/lab: which command\?"

run "$lab" --name
expect "--name without a name" 2 "^scripts/lab: --name needs a lab name"

run "$lab" -h
[[ $rc == 0 && -z $err && $out == *"scripts/lab [--name NAME] up"* ]] \
  || fail "-h: status $rc, standard output '$out', standard error '$err'"

run "$lab" --name Lab.1 status
expect "a bad lab name" 1 "bad lab name 'Lab\.1': 1 to 32 lower-case letters, digits, '_' and '-', beginning with a letter or digit"

# A copy of the script whose PATH for the lab holds nothing and which has
# no build tree beside it.
mkdir -p "$work/tree/scripts" "$work/tree/tests/lab" "$work/empty"
sed "s|^sys_path=.*|sys_path=$work/empty|" "$lab" >"$work/tree/scripts/lab"
chmod 0755 "$work/tree/scripts/lab"
cp "$top/tests/lab/progress.sh" "$work/tree/tests/lab/"
name=msgtest$$
run "$work/tree/scripts/lab" --name "$name" up
expect "up without its programs" 1 \
  "up needs .*samba \(package samba-ad-dc\), samba-tool \(package samba-common-bin\), kinit \(package krb5-user\), dig \(package bind9-dnsutils\), sntp \(package sntp\): install the lab's packages first \(sudo scripts/build installs scripts/packages-test\)"
[[ -e /var/tmp/vexo-lab/$name ]] && fail "up without its programs made /var/tmp/vexo-lab/$name"

# The machine's programs, but no chronyd in the copy's build tree (unless
# this machine lacks the lab's packages: the case above covers that).
cp "$lab" "$work/tree/scripts/lab"
run "$work/tree/scripts/lab" --name "$name" up
if [[ $err != *"up needs "* ]]; then
  expect "up without chronyd" 1 "$work/tree/build/chrony-pkg/usr/sbin/chronyd is missing: run sudo scripts/build first"
fi

if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "scripts/lab: every message case passed"
