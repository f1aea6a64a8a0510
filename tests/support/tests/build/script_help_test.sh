#!/usr/bin/env bash
# The project's scripts print their help for -h and do nothing else, and
# their refusals name the cause and the next step: scripts/fuzz's unknown
# or unbuilt target, scripts/package's missing --build tree,
# scripts/gen-error-table's missing extracts; scripts/lib/install-packages
# names itself as it was called. Runs copies of the scripts whose
# scripts/build is a stand-in that leaves a mark.
# Usage: script_help_test.sh SOURCE_DIR
src=$1
# shellcheck source=tests/support/tests/checks.sh
. "$src/tests/support/tests/checks.sh"

co=$work/co
mkdir -p "$co/scripts/lib" "$co/tests/fuzz"
cp "$src"/scripts/{fuzz,bench,package,gen-error-table} "$co/scripts/"
cp "$src"/scripts/lib/{sanitizer-options.sh,print-help} "$co/scripts/lib/"
printf '#!/bin/sh\ntouch "%s/built"\n' "$work" > "$co/scripts/build"
chmod +x "$co/scripts/build"
touch "$co"/tests/fuzz/{alpha,beta,replay_main}.cpp

# runs SCRIPT ARGS...: its standard output, standard error and exit status
# into $work/out, $work/err and $work/status.
runs() {
  rm -f "$work/built"
  (cd "$work" && "$@" </dev/null >"$work/out" 2>"$work/err")
  echo $? > "$work/status"
}
# helps SCRIPT FIRST-LINE: -h and --help print the help, and nothing more.
helps() {
  local script=$1 first=$2 opt
  for opt in -h --help; do
    runs "$script" "$opt"
    [[ $(<"$work/status") == 0 && $(head -n 1 "$work/out") == "$first" && ! -s $work/err && ! -e $work/built ]] ||
      { echo "$script $opt: status $(<"$work/status")"; cat "$work/out" "$work/err"; return 1; }
  done
}
# refuses STATUS LINE SCRIPT ARGS...: that status, and that line first on
# standard error.
refuses() {
  local status=$1 line=$2; shift 2
  runs "$@"
  [[ $(<"$work/status") == "$status" && $(head -n 1 "$work/err") == "$line" ]] ||
    { echo "status $(<"$work/status")"; cat "$work/err"; return 1; }
}

check "scripts/fuzz -h" helps "$co/scripts/fuzz" "Runs one fuzz target for a bounded time: scripts/fuzz NAME [seconds]"
check "scripts/bench -h builds nothing" helps "$co/scripts/bench" \
  "Runs every benchmark program for real: scripts/bench [filter regex]"
check "scripts/package -h" helps "$co/scripts/package" "Makes the Debian package of the four deliverables with CPack's DEB"
check "scripts/gen-error-table -h" helps "$co/scripts/gen-error-table" \
  "Generate runtime/error_code_table.inc, the rows behind errorCodeText."
check "scripts/gen-error-table -h says where its data comes from" grep -q "MS-ERREF" "$work/out"
check "scripts/build -h" helps "$src/scripts/build" \
  "Installs the missing Debian packages (as root), then configures and builds."

check "an unknown fuzz target" refuses 2 "scripts/fuzz: no fuzz target gamma; the targets (tests/fuzz/NAME.cpp):" \
  "$co/scripts/fuzz" gamma
check "the targets listed" grep -qx "  alpha beta" "$work/err"
check "an unbuilt fuzz target" refuses 2 \
  "scripts/fuzz: build-fuzz/tests/fuzz/fuzz_beta is not built: scripts/build --fuzz builds it" "$co/scripts/fuzz" beta
check "scripts/bench takes no option" refuses 2 \
  "scripts/bench: unknown option -x; usage: scripts/bench [filter regex] (scripts/bench -h says more)" "$co/scripts/bench" -x
check "scripts/bench builds nothing then" test ! -e "$work/built"
check "a missing --build tree" refuses 2 \
  "scripts/package: --build $work/none: no such directory; name a tree scripts/build has built, or leave --build out to build build/" \
  "$co/scripts/package" --build "$work/none"
check "missing extracts" refuses 1 \
  "scripts/gen-error-table: cannot read $work/none/werror_err_table.txt: No such file or directory; DATA_DIR must hold the three extracts (scripts/gen-error-table -h says where they come from)" \
  "$co/scripts/gen-error-table" "$work/none" -

# scripts/lib/install-packages names itself as it was called: by hand, its
# own name; under scripts/build, scripts/build's. Run as an ordinary user
# (nobody, when root runs the test), it stops at once: it needs root.
cp "$src/scripts/lib/install-packages" "$co/scripts/lib/"
mkdir -p "$work/caller/scripts"
# A stand-in that calls it as scripts/build does.
cat > "$work/caller/scripts/build" <<'EOF'
#!/usr/bin/env bash
VEXO_INSTALL_CALLER=scripts/build "$1" vexo-no-such-package
EOF
chmod -R a+rX "$work" && chmod +x "$work/caller/scripts/build"
user=()
(($(id -u) == 0)) && user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
check "install-packages by hand names itself" refuses 1 \
  "scripts/lib/install-packages: installing packages needs root" "${user[@]}" "$co/scripts/lib/install-packages" vexo-no-such-package
check "install-packages under scripts/build names scripts/build" refuses 1 \
  "scripts/build: installing packages needs root" "${user[@]}" "$work/caller/scripts/build" "$co/scripts/lib/install-packages"

finish
