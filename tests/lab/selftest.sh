#!/usr/bin/env bash
# The lab's own proof, run on its client host (scripts/lab exec): discovery
# records, the domain controllers' processes, Kerberos, LDAP with GSSAPI,
# the directory data set (vx-erin's sIDHistory, the user helper's users,
# the computer vx-comp1, the zone vx-zone7 with r2alice and r2staff and the extensions, vx-zone6's hosts map, the
# membership groups vx-m-global, vx-m-nested, vx-m-univ and vx-m-local, vx-big's 1600 members, the SFU
# zones with their users, group and NIS domains, the zone vexozone's NIS maps), SMB, the second forest while it
# runs, NTP, the lab's walls, its secrets and one reply server of each kind.
# Prints one line per check; any failure fails the run.
#
#   selftest.sh                 every check
#   selftest.sh --controllers   the discovery answer and the controllers'
#                               processes only (a test runs it with dc2 up)
#   selftest.sh --forest2       the second forest's checks only (forest2 running)
set -uo pipefail
exec </dev/null

here=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")" && pwd)
lab=$here/../../scripts/lab
: "${VEXO_LAB_DIR:?run through scripts/lab exec}"
read -ra reply_ips <<<"$VEXO_LAB_REPLY_IPS"
failed=0

pass() { printf 'ok   %s\n' "$1"; }
fail() { printf 'FAIL %s\n' "$1"; shift; printf '     %s\n' "$@"; failed=$((failed + 1)); }

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  if [[ $3 == "$2" ]]; then pass "$1"; else fail "$1" "expected: $2" "got:      $3"; fi
}
# expect_line WHAT LINE OUTPUT: OUTPUT has LINE as one of its lines.
expect_line() {
  if grep -qxF -- "$2" <<<"$3"; then pass "$1"; else fail "$1" "expected a line: $2" "got:" "$3"; fi
}

dc_fqdn=$VEXO_LAB_DC_NAME.
domain=$VEXO_LAB_DOMAIN

# proc_start PID: the start time of a process in clock ticks, as the lab
# records it beside the pid.
proc_start() {
  local stat f
  { stat=$(<"/proc/$1/stat"); } 2>/dev/null || return 1
  stat=${stat##*) }
  read -ra f <<<"$stat"
  printf '%s\n' "${f[19]}"
}

# recorded SERVICE: the pid of the lab's live record of SERVICE.
recorded() {
  local pid start
  read -r pid start 2>/dev/null <"$VEXO_LAB_DIR/pids/$1" || return 1
  [[ $pid =~ ^[0-9]+$ && $(proc_start "$pid") == "$start" ]] || return 1
  printf '%s\n' "$pid"
}

# check_model SERVICE: the DC runs as "samba -M standard". samba overwrites
# its command line with a title; the model shows in its children: one
# process per task ("samba: task[ldapsrv]"), where -M single has none and
# prefork titles them "... pre-fork master".
check_model() {
  local what="$1 runs samba -M standard" pid args tasks lines
  if ! pid=$(recorded "$1"); then fail "$what" "no live record in $VEXO_LAB_DIR/pids/$1"; return; fi
  args=$(tr '\0' ' ' <"/proc/$pid/cmdline")
  if [[ $args == *" -M "* && $args != *" -M standard "* ]]; then fail "$what" "command line: $args"; return; fi
  tasks=$(pgrep -a -P "$pid" | sed 's/^[0-9]* //; s/[[:space:]]*$//')
  if grep -q '^samba: task\[[a-z0-9_]*\]$' <<<"$tasks" && ! grep -q 'pre-fork' <<<"$tasks"; then
    pass "$what"
  else
    mapfile -t lines <<<"$tasks"
    fail "$what" "children of pid $pid:" "${lines[@]}"
  fi
}

# check_var_log_samba: no process in the lab's namespaces holds a file of
# the machine's /var/log/samba open. A DC sees its own log directory there,
# bound over it in its mount namespace: a file whose mount (fdinfo mnt_id)
# is mounted at /var/log/samba from elsewhere is that, not the machine's.
check_var_log_samba() {
  local what="no lab process holds the machine's /var/log/samba open"
  local ns pid fd path mnt point root held=()
  for ns in "$VEXO_LAB_NAME-dc" "$VEXO_LAB_NAME-client"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
      while read -r fd path; do
        [[ $path == /var/log/samba || $path == /var/log/samba/* ]] || continue
        mnt=$(sed -n 's/^mnt_id:[[:space:]]*//p' "/proc/$pid/fdinfo/$fd" 2>/dev/null)
        read -r root point < <(awk -v id="$mnt" '$1 == id { print $4, $5 }' "/proc/$pid/mountinfo" 2>/dev/null)
        if [[ ( $point == /var/log/samba || $point == /var/log/samba/* ) && -n $root && $root != /var/log/samba* ]]; then
          continue
        fi
        held+=("pid $pid ($(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-60)): fd $fd $path")
      done < <(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 -printf '%f %l\n' 2>/dev/null)
    done
  done
  if ((${#held[@]})); then fail "$what" "${held[@]}"; else pass "$what"; fi
}

# check_log_file CONF: the smb.conf sets a log file inside the state directory.
check_log_file() {
  local file
  file=$(sed -n 's/^[[:space:]]*log file[[:space:]]*=[[:space:]]*//p' "$1" 2>/dev/null | tail -n1)
  case $file in
    "$VEXO_LAB_DIR"/*) pass "log file of ${1#"$VEXO_LAB_DIR"/}" ;;
    *) fail "log file of ${1#"$VEXO_LAB_DIR"/}" "expected a file in $VEXO_LAB_DIR, got: '$file'" ;;
  esac
}

# check_controllers: discovery answers dc1 alone (while dc2 runs too), each
# recorded DC runs -M standard, every generated smb.conf logs inside the
# state directory, and no lab process holds the machine's log files.
check_controllers() {
  local with=""
  recorded dc2 >/dev/null && with=" (dc2 running)"
  expect_eq "SRV _ldap._tcp$with" "0 100 389 $dc_fqdn" "$(dig +short -t SRV "_ldap._tcp.$domain")"
  check_model samba
  [[ -n $with ]] && check_model dc2
  recorded forest2 >/dev/null && check_model forest2
  check_log_file "$VEXO_LAB_DIR/dc/etc/smb.conf"
  [[ -f $VEXO_LAB_DIR/dc2/etc/smb.conf ]] && check_log_file "$VEXO_LAB_DIR/dc2/etc/smb.conf"
  [[ -f $VEXO_LAB_DIR/forest2/etc/smb.conf ]] && check_log_file "$VEXO_LAB_DIR/forest2/etc/smb.conf"
  check_log_file "$VEXO_LAB_DIR/client/smb.conf"
  check_var_log_samba
}

finish() {
  if ((failed)); then
    echo "$failed check(s) failed"
    exit 1
  fi
  echo "all checks passed"
  exit 0
}

# check_forest2: the second forest: its own DNS server (forwarding the
# lab's domain to dc1), its realm in the client's krb5.conf, its
# administrator's ticket and LDAP, its password file
check_forest2() {
  local f2=$VEXO_LAB_FOREST2_DOMAIN f2dc=$VEXO_LAB_FOREST2_DC_NAME out
  expect_eq "forest2: SRV _ldap._tcp.$f2" "0 100 389 $f2dc." \
    "$(dig @"$VEXO_LAB_FOREST2_IP" +short -t SRV "_ldap._tcp.$f2")"
  expect_eq "forest2: forwards $domain to dc1" "0 100 389 $dc_fqdn" \
    "$(dig @"$VEXO_LAB_FOREST2_IP" +short -t SRV "_ldap._tcp.$domain")"
  if grep -qF "$VEXO_LAB_FOREST2_REALM = {" "$VEXO_LAB_DIR/client/krb5.conf"; then pass "forest2: realm in krb5.conf"
  else fail "forest2: realm in krb5.conf" "missing"; fi
  out=$(KRB5CCNAME=FILE:$VEXO_LAB_DIR/client/forest2-selftest.ccache sh -c \
    'kinit "administrator@$VEXO_LAB_FOREST2_REALM" < "$VEXO_LAB_FOREST2_ADMIN_PASSWORD_FILE" >/dev/null &&
     ldapsearch -Q -Y GSSAPI -H "ldap://$VEXO_LAB_FOREST2_DC_NAME" -b "" -s base defaultNamingContext' 2>&1)
  rm -f "$VEXO_LAB_DIR/client/forest2-selftest.ccache"
  expect_line "forest2: kinit and LDAP SASL GSSAPI" "defaultNamingContext: DC=${f2//./,DC=}" "$out"
  expect_eq "forest2: mode of admin.password" 600 "$(stat -c %a "$VEXO_LAB_FOREST2_ADMIN_PASSWORD_FILE")"
}
if [[ ${1:-} == --controllers ]]; then
  check_controllers
  finish
fi
if [[ ${1:-} == --forest2 ]]; then
  if recorded forest2 >/dev/null; then
    check_model forest2
    check_log_file "$VEXO_LAB_DIR/forest2/etc/smb.conf"
    check_forest2
  else
    fail "forest2 runs" "no live record in $VEXO_LAB_DIR/pids/forest2"
  fi
  finish
fi

# --- the client host
expect_eq "host name" client "$(hostname)"
expect_eq "ip route: only the lab's link" "${VEXO_LAB_CLIENT_IP%.*}.0/24 dev lab0 proto kernel scope link src $VEXO_LAB_CLIENT_IP" \
  "$(ip route | sed 's/[[:space:]]*$//')"

# --- DNS of the domain controller; the controllers' processes
check_controllers
expect_eq "SRV _kerberos._tcp.dc._msdcs" "0 100 88 $dc_fqdn" "$(dig +short -t SRV "_kerberos._tcp.dc._msdcs.$domain")"
expect_eq "PTR of the DC" "$dc_fqdn" "$(dig +short -x "$VEXO_LAB_DC_IP")"
expect_eq "A of the client" "$VEXO_LAB_CLIENT_IP" "$(dig +short "client.$domain")"
expect_eq "PTR of the client" "client.$domain." "$(dig +short -x "$VEXO_LAB_CLIENT_IP")"
out=$(dig +time=2 +tries=1 "www.example.invalid" 2>&1)
if grep -qE 'status: (NXDOMAIN|SERVFAIL|REFUSED)' <<<"$out"; then pass "no forwarding of outside names"
else fail "no forwarding of outside names" "$out"; fi

# --- Kerberos, LDAP, SMB
out=$(sh -c 'kinit "administrator@$VEXO_LAB_REALM" < "$VEXO_LAB_ADMIN_PASSWORD_FILE" >/dev/null && klist' 2>&1)
expect_line "kinit administrator" "Ticket cache: $KRB5CCNAME" "$out"
if grep -qF "krbtgt/$VEXO_LAB_REALM@$VEXO_LAB_REALM" <<<"$out"; then pass "TGT for $VEXO_LAB_REALM"
else fail "TGT for $VEXO_LAB_REALM" "$out"; fi
case $KRB5CCNAME in
  "FILE:$VEXO_LAB_DIR"/*) pass "the lab's own credential cache" ;;
  *) fail "the lab's own credential cache" "KRB5CCNAME=$KRB5CCNAME" ;;
esac
out=$(ldapsearch -Q -Y GSSAPI -H "ldap://$VEXO_LAB_DC_NAME" -b "" -s base defaultNamingContext 2>&1)
expect_line "LDAP SASL GSSAPI" "defaultNamingContext: DC=vexolab,DC=test" "$out"
# the directory data set (tests/lab/directory), read from the DC's database
out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -b "OU=vexo,DC=vexolab,DC=test" '(sAMAccountName=vx-erin)' sIDHistory 2>&1)
expect_line "sIDHistory of vx-erin" "sIDHistory: S-1-5-21-1111-2222-3333-1105" "$out"
out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -b "OU=vexo,DC=vexolab,DC=test" '(sAMAccountName=vx-alice)' uidNumber 2>&1)
expect_line "uidNumber of vx-alice" "uidNumber: 10001" "$out"
out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -b "OU=vexo,DC=vexolab,DC=test" '(sAMAccountName=vx-bob)' unixHomeDirectory 2>&1)
expect_line "home directory of vx-bob" "unixHomeDirectory: /home/b:ob" "$out"
out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -b "DC=vexolab,DC=test" '(cn=vx-pso)' msDS-LockoutThreshold 2>&1)
expect_line "lockout threshold of vx-pso" "msDS-LockoutThreshold: 5" "$out"
out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -b "OU=vexo,DC=vexolab,DC=test" '(sAMAccountName=vx-dave)' altSecurityIdentities 2>&1)
expect_line "hash of vx-dave" 'altSecurityIdentities: kivPasswordHash:$6$vexotest$TestHashOnly' "$out"
out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -b "OU=vexo,DC=vexolab,DC=test" '(sAMAccountName=vx-comp1$)' objectClass 2>&1)
expect_line "computer vx-comp1" "objectClass: computer" "$out"
out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -s base -b "CN=vx-zone7,CN=Zones,DC=vexolab,DC=test" displayName 2>&1)
expect_line "zone vx-zone7" 'displayName: $VexoZoneVersion7' "$out"
for c in Users Groups Computers; do
  out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -s base -b "CN=$c,CN=vx-zone7,CN=Zones,DC=vexolab,DC=test" cn 2>&1)
  expect_line "vx-zone7's $c container" "cn: $c" "$out"
done
out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -s base -b "CN=vx-comp1,CN=Computers,CN=vx-zone7,CN=Zones,DC=vexolab,DC=test" objectClass 2>&1)
expect_line "vx-comp1's extension in vx-zone7" "objectClass: serviceConnectionPoint" "$out"
out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -s base -b "CN=vx-stray,OU=vexo,DC=vexolab,DC=test" objectClass 2>&1)
expect_line "extension vx-stray outside any zone" "objectClass: serviceConnectionPoint" "$out"
# vx-zone7's RFC 2307 extensions: r2alice's uid number and class, r2staff's gid
out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -s base -b "CN=r2alice,CN=Users,CN=vx-zone7,CN=Zones,DC=vexolab,DC=test" uidNumber objectClass 2>&1)
expect_line "r2alice's uid number in vx-zone7" "uidNumber: 63001" "$out"
expect_line "r2alice is a posixAccount" "objectClass: posixAccount" "$out"
out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -s base -b "CN=r2staff,CN=Groups,CN=vx-zone7,CN=Zones,DC=vexolab,DC=test" gidNumber 2>&1)
expect_line "r2staff's gid number in vx-zone7" "gidNumber: 63100" "$out"
# the group helper's groups: vx-staff's GID; vx-p1..vx-p5 have vx-prim (by
# its RID) as their primary group
out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -b "OU=vexo,DC=vexolab,DC=test" '(sAMAccountName=vx-staff)' gidNumber 2>&1)
expect_line "gidNumber of vx-staff" "gidNumber: 10001" "$out"
prim_rid=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -b "OU=vexo,DC=vexolab,DC=test" '(sAMAccountName=vx-prim)' objectSid 2>&1 |
  sed -n 's/^objectSid: S-.*-\([0-9]*\)$/\1/p')
expect_eq "primary members of vx-prim" "vx-p1 vx-p2 vx-p3 vx-p4 vx-p5" \
  "$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -b "DC=vexolab,DC=test" "(primaryGroupID=${prim_rid:-none})" sAMAccountName 2>&1 |
    sed -n 's/^sAMAccountName: //p' | LC_ALL=C sort | paste -sd' ')"
# the membership groups: scope by groupType, vx-alice's direct memberships,
# vx-m-global nested in vx-m-nested
for g in "vx-m-global -2147483646" "vx-m-nested -2147483646" "vx-m-univ -2147483640" "vx-m-local -2147483644"; do
  read -r name type <<<"$g"
  out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -b "OU=vexo,DC=vexolab,DC=test" "(sAMAccountName=$name)" groupType 2>&1)
  expect_line "group type of $name" "groupType: $type" "$out"
done
for g in vx-m-global vx-m-univ vx-m-local; do
  out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -b "OU=vexo,DC=vexolab,DC=test" "(sAMAccountName=$g)" member 2>&1)
  expect_line "vx-alice in $g" "member: CN=vx-alice,OU=vexo,DC=vexolab,DC=test" "$out"
done
out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -b "OU=vexo,DC=vexolab,DC=test" "(sAMAccountName=vx-m-nested)" member 2>&1)
expect_line "vx-m-global in vx-m-nested" "member: CN=vx-m-global,OU=vexo,DC=vexolab,DC=test" "$out"
# the member expansion's groups: vx-big holds the 1600 generated users
expect_eq "members of vx-big" "1600" \
  "$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -b "OU=vexo,DC=vexolab,DC=test" '(sAMAccountName=vx-big)' member 2>&1 |
    grep -c '^member: CN=vx-b[0-9]\{4\},OU=vexo,DC=vexolab,DC=test$')"
# the SFU zones: vx-sfuzone's keywords, vx-sfumap's mapping, the SFU users
# and group, and the NIS domain every RFC 2307 user and group below OU=vexo
# carries (vx-sfux alone in "other")
out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -s base -b "CN=vx-sfuzone,CN=Zones,DC=vexolab,DC=test" displayName description 2>&1)
expect_line "zone vx-sfuzone" 'displayName: $VexoZoneVersion9' "$out"
expect_line "search base of vx-sfuzone" "description: searchBase:OU=vexo,DC=vexolab,DC=test" "$out"
expect_line "alternate domain of vx-sfuzone" "description: alternateDomain:other.example" "$out"
out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -s base -b "CN=vx-sfumap,CN=Zones,DC=vexolab,DC=test" description 2>&1)
expect_eq "mappings of vx-sfumap" 8 "$(grep -c '^description: Map' <<<"$out")"
out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -b "OU=vexo,DC=vexolab,DC=test" '(sAMAccountName=vx-sfu1)' employeeNumber uidNumber 2>&1)
expect_line "employeeNumber of vx-sfu1" "employeeNumber: 62101" "$out"
expect_line "uidNumber of vx-sfu1" "uidNumber: 62001" "$out"
expect_eq "users of uid 62002" "vx-sfu2 vx-sfu3" \
  "$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -b "OU=vexo,DC=vexolab,DC=test" '(uidNumber=62002)' sAMAccountName 2>&1 |
    sed -n 's/^sAMAccountName: //p' | LC_ALL=C sort | paste -sd' ')"
out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -b "OU=vexo,DC=vexolab,DC=test" '(sAMAccountName=vx-sfug)' member gidNumber 2>&1)
expect_line "vx-sfu1 in vx-sfug" "member: CN=vx-sfu1,OU=vexo,DC=vexolab,DC=test" "$out"
expect_eq "NIS domains of the Unix accounts below OU=vexo" "other" \
  "$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -b "OU=vexo,DC=vexolab,DC=test" \
      '(&(|(objectClass=user)(objectClass=group))(|(uidNumber=*)(gidNumber=*))(!(msSFU30NisDomain=vexolab)))' \
      msSFU30NisDomain 2>&1 | sed -n 's/^msSFU30NisDomain: //p' | LC_ALL=C sort -u | paste -sd' ')"
# the zone's NIS maps: the enumeration filter one level below each map
# container finds every seeded entry, valid or not (keys in byte order)
nis_keys() {
  ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -s one \
    -b "CN=$1,CN=NisMaps,CN=vexozone,CN=Zones,DC=vexolab,DC=test" \
    '(&(objectClass=classStore)(!(CN=\01*)))' description 2>&1 | sed -n 's/^description: //p' | LC_ALL=C sort | paste -sd' '
}
expect_eq "NIS map hosts" "10.0.0.1 10.0.0.2 10.0.0.5 fe80:0:0:0:0:0:0:1 fe80::2:1" "$(nis_keys hosts)"
expect_eq "NIS map ethers" "hosta hostb hostc" "$(nis_keys ethers)"
expect_eq "NIS map services" "domain domain smtp ssh ssh2" "$(nis_keys services)"
expect_eq "NIS map protocols" "icmp tcp udp" "$(nis_keys protocols)"
expect_eq "NIS map rpc" "nfs portmapper" "$(nis_keys rpc)"
expect_eq "NIS map networks" "lan loopback" "$(nis_keys networks)"
expect_eq "NIS map netmasks" "10.0.0.0" "$(nis_keys netmasks)"
# vx-zone6's hosts map: the enumeration filter finds h1 alone, beside the
# entry whose cn begins with the byte 0x01
out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -s one \
  -b "CN=hosts,CN=NisMaps,CN=vx-zone6,CN=Zones,DC=vexolab,DC=test" \
  '(&(objectClass=classStore)(!(CN=\01*)))' cn 2>&1 | sed -n 's/^cn: //p' | paste -sd' ')
expect_eq "vx-zone6's hosts map enumerated" "h1" "$out"
out=$(ldbsearch -H "$VEXO_LAB_DIR/dc/private/sam.ldb" -s one \
  -b "CN=hosts,CN=NisMaps,CN=vx-zone6,CN=Zones,DC=vexolab,DC=test" '(objectClass=classStore)' description 2>&1 |
  sed -n 's/^description: //p' | LC_ALL=C sort | paste -sd' ')
expect_eq "vx-zone6's hosts map entries" "10.0.6.1 10.0.6.9" "$out"
out=$(smbclient -s "$VEXO_LAB_DIR/client/smb.conf" -L "$VEXO_LAB_DC_NAME" --use-kerberos=required 2>&1)
if grep -qE '^[[:space:]]+netlogon[[:space:]]+Disk' <<<"$out" && grep -qE '^[[:space:]]+sysvol[[:space:]]+Disk' <<<"$out"; then
  pass "SMB shares netlogon and sysvol"
else
  fail "SMB shares netlogon and sysvol" "$out"
fi
out=$(adcli info "$domain" 2>&1)
expect_line "adcli info" "domain-controller = $VEXO_LAB_DC_NAME" "$out"
out=$(net ads lookup -s "$VEXO_LAB_DIR/client/smb.conf" 2>&1)
expect_line "net ads lookup" "Domain Controller: $VEXO_LAB_DC_NAME" "$out"

# --- the second forest, when it runs
if recorded forest2 >/dev/null; then
  check_forest2
else
  pass "forest2 not running: its checks skipped"
fi

# --- NTP (sntp only queries: never -s or -S)
if out=$(sntp "$VEXO_LAB_DC_IP" 2>&1) && grep -qE "^[0-9-]+ [0-9:.]+ \(\+0000\) [+-][0-9.]+ \+/- [0-9.]+ $VEXO_LAB_DC_IP s8 " <<<"$out"; then
  pass "sntp offset line"
else
  fail "sntp offset line" "$out"
fi
# Root's CI runs every unit test as nobody beside the lab: none may stop it.
chrony_pid=$(cut -d' ' -f1 "$VEXO_LAB_DIR/pids/chrony")
if setpriv --reuid=nobody --regid=nogroup --clear-groups kill -STOP "$chrony_pid" 2>/dev/null; then
  kill -CONT "$chrony_pid"
  fail "nobody cannot stop chronyd" "pid $chrony_pid took nobody's SIGSTOP"
else
  pass "nobody cannot stop chronyd"
fi

# --- the lab's walls
out=$(bash -c 'exec 3<>/dev/tcp/10.78.0.1/80' 2>&1)
if grep -q "Network is unreachable" <<<"$out"; then pass "outside the /24 is unreachable"
else fail "outside the /24 is unreachable" "$out"; fi
# shellcheck disable=SC2016
timeout 2 bash -c 'exec 3<>"/dev/tcp/$0/389"' "$VEXO_LAB_BLACKHOLE_IP" 2>/dev/null
expect_eq "black hole times out" 124 "$?"

# --- secrets: 0600 files in a 0700 directory, never shown
expect_eq "state directory mode" 700 "$(stat -c %a "$VEXO_LAB_DIR")"
for f in "$VEXO_LAB_ADMIN_PASSWORD_FILE" "$VEXO_LAB_USER_PASSWORD_FILE"; do
  expect_eq "mode of ${f##*/}" 600 "$(stat -c %a "$f")"
done
admin_pw=$(head -n1 "$VEXO_LAB_ADMIN_PASSWORD_FILE")
user_pw=$(head -n1 "$VEXO_LAB_USER_PASSWORD_FILE")
forest2_pw=$user_pw
[[ -f $VEXO_LAB_FOREST2_ADMIN_PASSWORD_FILE ]] && forest2_pw=$(head -n1 "$VEXO_LAB_FOREST2_ADMIN_PASSWORD_FILE")
shown=$("$lab" --name "$VEXO_LAB_NAME" status 2>&1; "$lab" --name "$VEXO_LAB_NAME" env 2>&1; cat "$VEXO_LAB_DIR"/logs/* 2>/dev/null)
if [[ ${#admin_pw} -ge 12 && $shown != *"$admin_pw"* && $shown != *"$user_pw"* && $shown != *"$forest2_pw"* ]]; then
  pass "no password in status, env or logs"
else
  fail "no password in status, env or logs" "a password was shown (or is too short)"
fi
if [[ -d $here/../../.git ]] && git -C "$here/../.." grep -qF -e "$admin_pw" -e "$user_pw" -e "$forest2_pw" 2>/dev/null; then
  fail "no password in the repository" "found in a tracked file"
else
  pass "no password in the repository"
fi
unset admin_pw user_pw forest2_pw shown

# --- reply servers: silent, fixed reply with the query's ID, accept-then-close
start_reply() { # ID ADDRESS SCENARIO
  "$lab" --name "$VEXO_LAB_NAME" start reply --id "$1" --address "$2" "$3" >/dev/null 2>&1 \
    || fail "start reply $3" "scripts/lab start reply failed"
}
stop_reply() { "$lab" --name "$VEXO_LAB_NAME" stop reply --id "$1" >/dev/null 2>&1; }

start_reply st-silent "${reply_ips[0]}" dns-silent
out=$(dig @"${reply_ips[0]}" +tries=1 +time=1 "fixed.$domain" 2>&1)
expect_eq "silent UDP server: dig exit status" 9 "$?"
expect_line "silent UDP server: no reply" ";; communications error to ${reply_ips[0]}#53: timed out" "$out"
stop_reply st-silent

start_reply st-fixed "${reply_ips[1]}" dns-fixed
out=$(dig @"${reply_ips[1]}" +tries=1 +time=2 "fixed.$domain" 2>&1)
qid=$(sed -n 's/.*opcode: QUERY, status: NOERROR, id: \([0-9]*\)$/\1/p' <<<"$out")
expect_line "fixed DNS reply: answer" "fixed.$domain.	60	IN	A	10.77.0.50" "$out"
logged=$(awk '{print substr($4, 1, 4)}' "$VEXO_LAB_DIR/requests/reply-st-fixed.log")
expect_eq "fixed DNS reply: the query's ID copied" "$(printf '%04x' "${qid:-0}")" "$logged"
stop_reply st-fixed

start_reply st-close "${reply_ips[2]}" dns-tcp-close
out=$(dig @"${reply_ips[2]}" +tcp +tries=1 +time=2 "fixed.$domain" 2>&1)
expect_line "TCP accept-then-close" ";; communications error to ${reply_ips[2]}#53: end of file" "$out"
stop_reply st-close

# --- the LDAP responder in a reply server's place
"$lab" --name "$VEXO_LAB_NAME" start reply --ldap --id st-ldap --address "${reply_ips[3]}" rootdse >/dev/null 2>&1 \
  || fail "start reply --ldap rootdse" "scripts/lab start reply --ldap failed"
out=$(ldapsearch -x -LLL -o nettimeout=5 -H "ldap://${reply_ips[3]}" -b "" -s base '(objectClass=*)' defaultNamingContext 2>&1)
expect_line "LDAP responder: root DSE" "defaultNamingContext: DC=replylab,DC=test" "$out"
logged=$(grep -c '"base":"","id":2,"op":"search"' "$VEXO_LAB_DIR/requests/reply-st-ldap.log")
expect_eq "LDAP responder: the search logged decoded" 1 "$logged"
stop_reply st-ldap

finish
