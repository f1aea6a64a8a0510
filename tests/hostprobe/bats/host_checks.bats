#!/usr/bin/env bats
# The host test set of the built program: the order of the tests, the host
# information block on the log stream, the XML host facts, the spinner's
# absence off a terminal, and a temporary root whose name holds a blank and
# a ";". Runs use a root of their own (-m); as root they run as uid 65534.

bats_require_minimum_version 1.5.0

load common

setup() {
  make_root
}

ids_of() {
  grep -Eo '^[A-Z]+ +: ' | awk '{print $1}' | tr '\n' ' '
}

@test "the host set runs its tests in order and the status follows the counters" {
  run --separate-stderr hp -m "$ROOT" -t os
  [ "$(ids_of <<< "$output")" = "OSCHK PATCH PORTMAP PERL SAMBA NSCD SPACECHK HOSTNAME " ]
  [[ "$stderr" != *"Internal test failure"* ]]
  if grep -q "serious issue" <<< "$output"; then
    [ "$status" -eq 3 ]
  elif grep -q "warning" <<< "$output"; then
    [ "$status" -eq 2 ]
  else
    [ "$status" -eq 0 ]
  fi
  [[ "$output" != *$'\b'* ]]
}

@test "the host information block on the log stream" {
  run --separate-stderr hp -V -m "$ROOT" -t os
  grep -qx "Host Diagnostics" <<< "$stderr"
  grep -qx "    uname: $(uname -s) $(uname -n) $(uname -r) $(uname -v) $(uname -m)" <<< "$stderr"
  grep -q "^      OS: ." <<< "$stderr"
  grep -q "^      Version: ." <<< "$stderr"
  grep -qx "      Number of CPUs: $(nproc --all 2>/dev/null | head -1)" <<< "$stderr" ||
    grep -qx "      Number of CPUs: $(getconf _NPROCESSORS_ONLN)" <<< "$stderr"
  if grep -q '^NAME="Debian' /etc/os-release 2>/dev/null; then
    major=$(. /etc/os-release && echo "${VERSION_ID%%.*}")
    grep -qx "      OS: Debian" <<< "$stderr"
    grep -qx "      Version: $major.0" <<< "$stderr"
    grep -qx "    osrev=deb$major" <<< "$stderr"
    [[ "$output" == *"OSCHK    : Verify that this is a supported OS"*": Pass"* ]]
  fi
  [[ "$output" != *$'\b'* ]]
}

@test "the XML report carries the host facts" {
  run --separate-stderr hp -x - -m "$ROOT" -t os
  name=$(hostname | cut -d. -f1 | tr '[:upper:]' '[:lower:]')
  [[ "$output" == *"<host name=\"$name\" os=\""*"\" version=\""* ]]
  [[ "$output" == *'id="SPACECHK"'* || "$output" == *'SPACECHK'* ]]
}

@test "no spinner on a terminal under -V or with the report on standard output" {
  command -v script >/dev/null || skip "script(1) is not installed"
  for options in "-V" "-x -"; do
    script -q -e -c "${AS_USER[*]} $HOSTPROBE $options -m $ROOT -t os" /dev/null > "$ROOT/raw" 2>&1 || true
    grep -q "OSCHK" "$ROOT/raw"
    ! grep -q $'\b' "$ROOT/raw"
  done
}

@test "a temporary root holding a blank and a semicolon runs every script" {
  dir="$ROOT/a b;c"
  mkdir "$dir"
  chmod 0755 "$dir"
  if [[ $(id -u) -eq 0 ]]; then chown 65534:65534 "$dir"; fi
  run --separate-stderr hp -m "$dir" -t os
  [ "$(ids_of <<< "$output")" = "OSCHK PATCH PORTMAP PERL SAMBA NSCD SPACECHK HOSTNAME " ]
  [[ "$stderr" != *"Internal test failure"* ]]
  [[ "$stderr" != *"Error running"* ]]
}
