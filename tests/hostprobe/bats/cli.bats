#!/usr/bin/env bats
# hostprobe's command line, run as the built program. Runs that get as far
# as the work area use a root of their own (-m), so nothing lands in the
# machine's /tmp or /var; as root they run as uid 65534 (setpriv).

bats_require_minimum_version 1.5.0

load common

setup() {
  : "${HOSTPROBE_GOLDEN:?HOSTPROBE_GOLDEN names the golden folder}"
  make_root
}

@test "help text is the golden text" {
  run --separate-stderr "$HOSTPROBE" -h
  [ "$status" -eq 0 ]
  [ "$output" = "$(cat "$HOSTPROBE_GOLDEN/help.txt")" ]
  "$HOSTPROBE" -h > "$ROOT/h.txt"
  [ "$(sha256sum < "$ROOT/h.txt" | cut -d' ' -f1)" = 69680b3bb2e7363418fb43ea718c033cfdb9f82e230654afbea2cd8175772ba5 ]
  [ "$(wc -l < "$ROOT/h.txt")" -eq 55 ]
  [ "$(grep -c ' $' "$ROOT/h.txt")" -eq 5 ]
}

@test "version banner" {
  run --separate-stderr "$HOSTPROBE" --version
  [ "$status" -eq 0 ]
  [ "$output" = "hostprobe (tolvenor 5.6.1-330)" ]
  run hp -v -t bogus
  [ "$status" -eq 0 ]
  run hp -t bogus -v
  [ "$status" -eq 1 ]
}

@test "usage errors print the help text and exit 1" {
  for words in "-t bogus" "-b 0 x.com" "-b abc x.com" "-b -5 x.com" "-x -foo x.com" "-d -x x.com" \
               "--nosuch x.com" "x.com -s" "-t net" ""; do
    # shellcheck disable=SC2086
    run --separate-stderr hp $words
    [ "$status" -eq 1 ] || { echo "status $status for: $words"; false; }
    [ "$output" = "$(cat "$HOSTPROBE_GOLDEN/help.txt")" ] || { echo "output for: $words"; false; }
  done
}

@test "accepted values run through" {
  for words in "-x - -t os" "-u -bob -t os" "-p -pw -t os" "-b 3x -t os"; do
    # shellcheck disable=SC2086
    run --separate-stderr hp -m "$ROOT" $words
    ran_through || { echo "status $status for: $words: $stderr"; false; }
  done
}

# The network set probes the configured DNS servers: these runs happen in an
# empty network namespace of their own, so no packet leaves the machine and
# every probe fails at once.
@test "the network and domain sets run, also with options after the operand" {
  [[ $(id -u) -eq 0 ]] || skip "needs root for a private network namespace"
  run --separate-stderr unshare -n "${AS_USER[@]}" "$HOSTPROBE" -m "$ROOT" -t AD example.com
  ran_through || { echo "status $status: $stderr"; false; }
  [[ "$output" == *"DNSCHECK : Analyze basic health of DNS servers"* ]]
  run --separate-stderr unshare -n env POSIXLY_CORRECT=1 "${AS_USER[@]}" "$HOSTPROBE" example.com -m "$ROOT" -t net
  ran_through || { echo "status $status: $stderr"; false; }
  [[ "$output" == *"DNSCHECK : Analyze basic health of DNS servers"* ]]
}

@test "xml on standard output is the only output and well-formed" {
  hp -m "$ROOT" -t os -x - > "$ROOT/out.xml"
  xmllint --noout "$ROOT/out.xml"
  [ "$(head -c 5 "$ROOT/out.xml")" = "<?xml" ]
  [ "$(tail -n 1 "$ROOT/out.xml")" = "</hostprobe>" ]
}

@test "relative xml path lands in the start directory" {
  mkdir "$ROOT/start"
  chmod 0777 "$ROOT/start"
  cd "$ROOT/start"
  run --separate-stderr hp -m "$ROOT" -t os -x report.xml
  ran_through
  xmllint --noout "$ROOT/start/report.xml"
}

@test "unwritable report path gives status 4" {
  run --separate-stderr hp -m "$ROOT" -t os -x /nonexistent/r.xml
  [ "$status" -eq 4 ]
  [ "$stderr" = "Failed to create or write to file: /nonexistent/r.xml
Please ensure the user has permission to create or write to the file.
/nonexistent/r.xml: No such file or directory" ]
}

@test "verbose keeps the work directory with the eight scripts and no log" {
  run --separate-stderr hp -V -m "$ROOT" -t os
  ran_through
  dirs=("$ROOT"/hostprobe_[0-9]*_*)
  [ "${#dirs[@]}" -eq 1 ]
  for s in perlcheck.sh ch_tools.sh netcheck.sh sshcheck.sh sambacheck.sh linuxcheck.sh portmapcheck.sh nscdcheck.sh; do
    [ -f "${dirs[0]}/$s" ] && [ ! -L "${dirs[0]}/$s" ]
    [ "$(stat -c %a "${dirs[0]}/$s")" = 755 ]
  done
  [ ! -e "${dirs[0]}/log" ]
  rm -rf "${dirs[0]}"
  run --separate-stderr hp -m "$ROOT" -t os
  ran_through
  ! ls -d "$ROOT"/hostprobe_[0-9]*_* 2>/dev/null
}

@test "the program exports the shared random generator to its libraries" {
  exported=$(nm -D --defined-only "$HOSTPROBE" | awk '{print $3}')
  for name in srandom random srand rand; do
    grep -qx "$name" <<< "$exported" || { echo "not exported: $name"; false; }
  done
}

@test "the program exports the empty text and the main queue name" {
  # std::string constants carry the [abi:cxx11] tag in their names.
  exported=$(nm -D -C --defined-only "$HOSTPROBE" | awk '{print $3}')
  for name in EMPTY_STRING MAIN_RUN_QUEUE; do
    grep -qx "$name\[abi:cxx11\]" <<< "$exported" || { echo "not exported: $name"; false; }
  done
}
