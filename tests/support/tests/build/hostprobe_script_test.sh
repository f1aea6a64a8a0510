#!/usr/bin/env bash
# scripts/hostprobe names why it does not run hostprobe: a copy outside a
# checkout, packages missing for an ordinary user, a failed build, a build
# tree scripts/build refuses; each is status 4. Runs copies of the scripts, as nobody when root runs it, so that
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

# A build tree holding a file of another user's (root's, bound over one of
# the copy's in a mount namespace) is scripts/build's refusal, not a failed
# build. The run is uid 1000 of a user namespace, where root's file is
# nobody's.
mkdir -p "$copy/build" && touch "$copy/build/theirs"
refused() {
  # shellcheck disable=SC2016  # expanded by the inner shell
  (cd "$work" && "${user[@]}" unshare --map-root-user --mount bash -c '
     mount --bind /etc/passwd "$1/build/theirs" &&
       exec unshare --user --map-user=1000 --map-group=1000 "$1/scripts/hostprobe" -t os' sh "$copy" \
     </dev/null >"$work/out" 2>"$work/err")
  local status=$?
  ((status == 4)) || { echo "status $status"; cat "$work/err"; return 1; }
  if ! grep -q "^scripts/build: build/ holds files of nobody's" "$work/err" ||
     [[ $(tail -n 1 "$work/err") != "hostprobe: scripts/build refused to build, and hostprobe did not run: the line above says why and what to do" ]]; then
    cat "$work/err"; return 1
  fi
}
check "a refused build tree" refused

finish
