#!/usr/bin/env bash
# Starts and probes each optional service of the lab from its client host
# (scripts/lab exec), then stops them: dns2 answers from its records file,
# slapd holds the seed entries, the MIT KDC issues a ticket, sshd shows the
# lab's host key, the second forest's DC passes the self-test's checks; and
# a chrony that stopped answering is started once more by `up`.
set -uo pipefail
exec </dev/null

here=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")" && pwd)
lab=$here/../../scripts/lab
: "${VEXO_LAB_DIR:?run through scripts/lab exec}"
failed=0

pass() { printf 'ok   %s\n' "$1"; }
fail() { printf 'FAIL %s\n' "$1"; shift; printf '     %s\n' "$@"; failed=$((failed + 1)); }
expect_eq() {
  if [[ $3 == "$2" ]]; then pass "$1"; else fail "$1" "expected: $2" "got:      $3"; fi
}
labcmd() { "$lab" --name "$VEXO_LAB_NAME" "$@"; }
start() {
  if labcmd start "$@" >/dev/null 2>&1; then pass "start $1"; else fail "start $1" "scripts/lab start $* failed"; fi
}

domain=$VEXO_LAB_DOMAIN
work=$VEXO_LAB_DIR/client/services-test
rm -rf "$work"
mkdir -p "$work" && chmod 0700 "$work"
trap 'labcmd stop dns2; labcmd stop slapd; labcmd stop mitkdc; labcmd stop sshd; labcmd stop forest2; rm -rf "$work"' EXIT

# --- dns2: the default records, then a records file of the test's own
start dns2
expect_eq "dns2 SRV _ldap._tcp" "0 100 389 $VEXO_LAB_DC_NAME." \
  "$(dig @"$VEXO_LAB_DNS2_IP" +short -t SRV "_ldap._tcp.$domain")"
expect_eq "dns2 SRV _gc._tcp over TCP" "0 100 3268 $VEXO_LAB_DC_NAME." \
  "$(dig @"$VEXO_LAB_DNS2_IP" +tcp +short -t SRV "_gc._tcp.$domain")"
expect_eq "dns2 A of the DC" "$VEXO_LAB_DC_IP" "$(dig @"$VEXO_LAB_DNS2_IP" +short "$VEXO_LAB_DC_NAME")"
printf 'srv-host=_ldap._tcp.%s,dc9.%s,389,5,50\nhost-record=dc9.%s,10.77.0.99\n' "$domain" "$domain" "$domain" \
  >"$work/records"
start dns2 --records "$work/records"
expect_eq "dns2 with a test's records" "5 50 389 dc9.$domain." \
  "$(dig @"$VEXO_LAB_DNS2_IP" +short -t SRV "_ldap._tcp.$domain")"
labcmd stop dns2 >/dev/null 2>&1

# --- slapd: the seed entries, page by page
start slapd
out=$(ldapsearch -x -LLL -H "ldap://$VEXO_LAB_SLAPD_IP" -b dc=ldaplab,dc=test '(objectClass=posixAccount)' uid 2>&1)
expect_eq "slapd seed entries" 12 "$(grep -c '^uid: ' <<<"$out")"
out=$(ldapsearch -x -LLL -H "ldap://$VEXO_LAB_SLAPD_IP" -b dc=ldaplab,dc=test -E pr=5/noprompt \
  '(objectClass=posixAccount)' dn 2>&1)
expect_eq "slapd paged results" 12 "$(grep -c '^dn: ' <<<"$out")"
out=$(ldapwhoami -x -H "ldap://$VEXO_LAB_SLAPD_IP" -D cn=admin,dc=ldaplab,dc=test -y "$VEXO_LAB_SLAPD_PASSWORD_FILE" 2>&1)
expect_eq "slapd root bind" "dn:cn=admin,dc=ldaplab,dc=test" "$out"
expect_eq "slapd password file mode" 600 "$(stat -c %a "$VEXO_LAB_SLAPD_PASSWORD_FILE")"
labcmd stop slapd >/dev/null 2>&1

# --- mitkdc: a ticket for labuser@MITLAB.TEST
start mitkdc
if grep -qF "$VEXO_LAB_MIT_REALM = {" /etc/krb5.conf; then pass "MIT realm in krb5.conf while it runs"
else fail "MIT realm in krb5.conf while it runs" "missing"; fi
out=$(KRB5CCNAME=FILE:$work/mit.ccache sh -c \
  'kinit "labuser@$VEXO_LAB_MIT_REALM" < "$VEXO_LAB_MIT_USER_PASSWORD_FILE" >/dev/null && klist' 2>&1)
if grep -qF "krbtgt/$VEXO_LAB_MIT_REALM@$VEXO_LAB_MIT_REALM" <<<"$out"; then pass "kinit labuser@$VEXO_LAB_MIT_REALM"
else fail "kinit labuser@$VEXO_LAB_MIT_REALM" "$out"; fi
# (grep -q reads a here-string: on a pipe it could stop klist mid-write.)
if [[ -s $VEXO_LAB_DIR/mitkdc/slapd.keytab ]] &&
  grep -qF "ldap/slapd.ldaplab.test@$VEXO_LAB_MIT_REALM" <<<"$(klist -k "$VEXO_LAB_DIR/mitkdc/slapd.keytab")"; then
  pass "keytab for ldap/slapd.ldaplab.test"
else
  fail "keytab for ldap/slapd.ldaplab.test" "missing or without the principal"
fi
labcmd stop mitkdc >/dev/null 2>&1
if grep -qF "$VEXO_LAB_MIT_REALM = {" /etc/krb5.conf; then fail "MIT realm gone from krb5.conf after stop" "still there"
else pass "MIT realm gone from krb5.conf after stop"; fi

# --- sshd: the lab's host key on 127.0.0.1
start sshd
expect_eq "ssh-keyscan 127.0.0.1" "127.0.0.1 $(cut -d' ' -f1-2 "$VEXO_LAB_DIR/sshd/ssh_host_ed25519_key.pub")" \
  "$(ssh-keyscan -t ed25519 127.0.0.1 2>/dev/null)"
labcmd stop sshd >/dev/null 2>&1

# --- forest2: the self-test's checks of the second forest, then gone from
# krb5.conf
start forest2
if out=$("$here/selftest.sh" --forest2 2>&1); then pass "selftest.sh --forest2"
else fail "selftest.sh --forest2" "$out"; fi
labcmd stop forest2 >/dev/null 2>&1
if grep -qF "$VEXO_LAB_FOREST2_REALM = {" "$VEXO_LAB_DIR/client/krb5.conf"; then
  fail "forest2's realm gone from krb5.conf after stop" "still there"
else
  pass "forest2's realm gone from krb5.conf after stop"
fi

# --- chrony: one that stops answering is stopped and started once more by
# `up`. `up` runs in an empty network namespace of its own, outside the
# lab's as the fixture runs it: here its own processes would count as the
# lab's progress. Five seconds without progress (an idle lab uses far less
# than 1% of a core) find the stall.
old_chrony=$(cut -d' ' -f1 "$VEXO_LAB_DIR/pids/chrony")
kill -STOP "$old_chrony"
out=$(VEXO_LAB_STALL=5 VEXO_LAB_WAIT=120 unshare --net -- "$lab" --name "$VEXO_LAB_NAME" up 2>&1)
rc=$?
kill -CONT "$old_chrony" 2>/dev/null
if ((rc == 0)) && grep -qF "chrony does not answer: stopped, starting it once more (try 2 of 2)" <<<"$out" &&
  grep -qE "chronyd \(pid $old_chrony\) is T \(stopped\)" <<<"$out"; then
  pass "up starts a stalled chrony once more"
else
  fail "up starts a stalled chrony once more" "status $rc" "$out"
fi
# (Ended, it may wait a moment as a zombie for its reaper.)
old_state=$(awk '{print $3}' "/proc/$old_chrony/stat" 2>/dev/null)
if [[ $(cut -d' ' -f1 "$VEXO_LAB_DIR/pids/chrony") != "$old_chrony" && ${old_state:-Z} == Z ]] &&
  sntp -t 2 "$VEXO_LAB_DC_IP" >/dev/null 2>&1; then
  pass "the stalled chronyd is gone and its successor answers"
else
  fail "the stalled chronyd is gone and its successor answers" "pid file: $(<"$VEXO_LAB_DIR/pids/chrony")" \
    "the old one ($old_chrony): ${old_state:-gone}"
fi

if ((failed)); then
  echo "$failed check(s) failed"
  exit 1
fi
echo "all checks passed"
