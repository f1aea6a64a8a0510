#!/usr/bin/env bash
# scripts/hostprobe names why it does not run hostprobe: a copy outside a
# checkout, packages missing for an ordinary user, a failed build; each is
# status 4. Runs copies of the scripts, as nobody when root runs it, so that
# the missing package is never installed.
# Usage: hostprobe_script_test.sh SOURCE_DIR
src=$1
# shellcheck source=tests/support/tests/checks.sh
. "$src/tests/support/tests/checks.sh"

user=()
if (($(id -u) == 0)); then
  chmod 0755 "$work"
  user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

# A checkout of the scripts alone: hostprobe/ is there, the sources are
# not, so a build that gets past the packages fails.
copy=$work/co
mkdir -p "$copy/scripts" "$copy/hostprobe" "$work/loose/scripts"
cp "$src"/scripts/{build,hostprobe,packages,packages-test} "$copy/scripts/"
cp "$src/hostprobe/CMakeLists.txt" "$copy/hostprobe/"
cp "$src/scripts/hostprobe" "$work/loose/scripts/"

# script, expected line of its last: status 4 and that line on standard error
says() {
  local script=$1 line=$2 status
  (cd "$work" && "${user[@]}" "$script" -t os </dev/null >"$work/out" 2>"$work/err")
  status=$?
  ((status == 4)) || { echo "status $status"; cat "$work/err"; return 1; }
  [[ $(tail -n 1 "$work/err") == "$line" ]] || { cat "$work/err"; return 1; }
  [[ ! -s $work/out ]] || { echo "standard output:"; cat "$work/out"; return 1; }
}

check "outside a checkout" says "$work/loose/scripts/hostprobe" \
  "hostprobe: $work/loose/scripts/hostprobe is not in a checkout (no $work/loose/hostprobe/): run scripts/hostprobe from a checkout"

cp "$copy/scripts/packages" "$work/packages"
echo vexo-no-such-package >> "$copy/scripts/packages"
check "packages missing" says "$copy/scripts/hostprobe" \
  "hostprobe: the packages above are missing: run scripts/hostprobe as root to install them, or install them yourself"
check "the package named" grep -qx '  vexo-no-such-package' "$work/err"

cp "$work/packages" "$copy/scripts/packages"
check "a failed build" says "$copy/scripts/hostprobe" "hostprobe: the build failed (above)"

finish
