# Shared set-up of the hostprobe bats files: a temporary root of the run's
# own (owned by uid 65534 when run as root), an empty Kerberos configuration,
# and `hp`, which runs the built program as that user.

make_root() {
  : "${HOSTPROBE:?HOSTPROBE names the built program}"
  ROOT=$(mktemp -d /tmp/hp_bats_XXXXXX)
  chmod 0755 "$ROOT"
  : > "$ROOT/krb5.conf"
  export KRB5_CONFIG=$ROOT/krb5.conf
  if [[ $(id -u) -eq 0 ]]; then
    chown 65534:65534 "$ROOT"
    AS_USER=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  else
    AS_USER=()
  fi
}

teardown() {
  rm -rf "$ROOT"
}

hp() {
  "${AS_USER[@]}" "$HOSTPROBE" "$@"
}

# A run that got through: the host checks' findings decide between 0, 2 and 3.
ran_through() {
  [[ $status -eq 0 || $status -eq 2 || $status -eq 3 ]]
}
