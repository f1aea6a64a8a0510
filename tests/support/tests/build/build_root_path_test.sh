#!/usr/bin/env bash
# scripts/build as root, in copies of the scripts with a stand-in
# scripts/lib/install-packages that records its calls: the repair comes
# first, whether a package is missing or not; a failed repair or install
# is status 3 and builds nothing; in a checkout of another user's the build runs as
# that user, in that user's home and with none of root's environment, and
# an owner with no account, or with a home it cannot write, is refused;
# scripts/logbeacon builds as the owner too and runs logbeacon as root; a
# bad argument is refused before anything runs. The owners are accounts of
# the test's own, in a passwd laid over /etc/passwd in a mount namespace of
# its own. Needs root (label sandbox).
# Usage: build_root_path_test.sh SOURCE_DIR
src=$1
if [[ ${2:-} != private ]]; then
  exec unshare -m --propagation private bash "$0" "$src" private
fi
# shellcheck source=tests/support/tests/checks.sh
. "$src/tests/support/tests/checks.sh"
chmod 755 "$work"

# Accounts of the test's own, at uids the machine does not use: an owner
# with a home, one whose home it cannot write, and a uid with no account.
free_uid() {
  local uid=$1
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
  echo "$uid"
}
owner=$(free_uid 4242)
homeless=$(free_uid $((owner + 1)))
nobody_at_all=$(free_uid $((homeless + 1)))
mkdir -m 700 "$work/home" && chown "$owner:$owner" "$work/home"
cp /etc/passwd "$work/passwd" && cp /etc/group "$work/group"
printf 'vexo-owner:x:%s:%s::%s:/bin/sh\nvexo-homeless:x:%s:%s::/nonexistent:/bin/sh\n' \
  "$owner" "$owner" "$work/home" "$homeless" "$homeless" >> "$work/passwd"
printf 'vexo-owner:x:%s:\nvexo-homeless:x:%s:\n' "$owner" "$homeless" >> "$work/group"
mount --bind "$work/passwd" /etc/passwd && mount --bind "$work/group" /etc/group || exit 1
# Lookups read those files, not a name cache's answers.
[[ -d /run/nscd ]] && mount -t tmpfs none /run/nscd

# The checkout: the scripts, a stand-in install-packages, and a project
# whose configuring and logbeacon target record who ran them.
co=$work/co
mkdir -p "$co/scripts/lib"
cp "$src/scripts/build" "$src/scripts/logbeacon" "$co/scripts/"
cp "$src/scripts/lib/as-owner" "$co/scripts/lib/"
cat > "$co/scripts/lib/install-packages" <<EOF
#!/bin/sh
echo "\$(id -u) \$*" >> $work/calls
[ "\$1" = --repair ] && exit \$(cat $work/repair-status)
exit \$(cat $work/install-status)
EOF
chmod 755 "$co/scripts/lib/install-packages"
cat > "$co/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(p NONE)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
file(WRITE ${CMAKE_BINARY_DIR}/configured-by "${uid} $ENV{HOME} $ENV{USER} [$ENV{CCACHE_DIR}]\n")
add_custom_target(logbeacon COMMAND sh ${CMAKE_SOURCE_DIR}/make-logbeacon WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
EOF
printf 'id -u > built-by\nmkdir -p logbeacon\nprintf "#!/bin/sh\\nid -u\\n" > logbeacon/logbeacon\nchmod 755 logbeacon/logbeacon\n' \
  > "$co/make-logbeacon"
echo bash > "$co/scripts/packages"

# scripts/build ARGS... with root's own cache settings, from a clean
# state; its status, the stand-in's calls and the build's record left in
# $work.
run_build() {
  rm -rf "$co/build" "$work/calls" && touch "$work/calls"
  (cd "$work" && env CCACHE_DIR=/root/.cache/root-only HOME=/root "$co/scripts/build" "$@" \
    </dev/null >"$work/out" 2>"$work/err")
}
calls_are() { [[ $(<"$work/calls") == "$1" ]] || { echo "calls: $(<"$work/calls")"; false; }; }
status_is() { [[ $1 == "$2" ]] || { echo "status $1"; cat "$work/err"; false; }; }
nothing_configured() { [[ ! -e $co/build ]] || { find "$co/build" -maxdepth 1; false; }; }
configured_by() { [[ $(<"$co/build/configured-by") == "$1" ]] || { cat "$co/build/configured-by"; false; }; }
all_owned_by() { [[ -z $(find "$co" ! -user "$1" -print -quit) ]] || { find "$co" ! -user "$1" | head -5; false; }; }
said() { grep -qxF -- "$1" "$work/err" || { cat "$work/err"; false; }; }

echo 0 > "$work/install-status"
echo 0 > "$work/repair-status"
run_build --hostprobe --configure-only; s=$?
check "nothing missing: built" status_is "$s" 0
check "the repair runs, though nothing is missing" calls_are "0 --repair"

echo 1 > "$work/repair-status"
run_build --hostprobe --configure-only; s=$?
check "a repair that cannot finish is status 3" status_is "$s" 3
check "and nothing is built" nothing_configured
echo 0 > "$work/repair-status"

echo vexo-no-such-package >> "$co/scripts/packages"
echo 1 > "$work/install-status"
run_build --hostprobe --configure-only; s=$?
check "a failed install is status 3" status_is "$s" 3
check "the repair first, then the install" calls_are $'0 --repair\n0 bash vexo-no-such-package'
check "and nothing is built" nothing_configured
echo bash > "$co/scripts/packages"

run_build --sanitize=typo; s=$?
check "a bad argument is status 2" status_is "$s" 2
check "before anything runs" calls_are ""
check "or is built" nothing_configured

chown -R "$owner:$owner" "$co"
run_build --hostprobe --configure-only; s=$?
check "the owner's checkout: built" status_is "$s" 0
check "the repair as root" calls_are "0 --repair"
check "configured as the owner, in the owner's home, without root's cache" \
  configured_by "$owner $work/home vexo-owner []"
check "nothing of root's in the checkout" all_owned_by "$owner"

rm -rf "$co/build"
(cd "$work" && "$co/scripts/logbeacon" -t x </dev/null >"$work/out" 2>"$work/err"); s=$?
check "scripts/logbeacon in the owner's checkout" status_is "$s" 0
check "runs logbeacon as root" grep -qx 0 "$work/out"
check "built by the owner" grep -qx "$owner" "$co/build/built-by"
check "and leaves nothing of root's in the checkout" all_owned_by "$owner"

chown -R "$homeless:$homeless" "$co"
run_build --hostprobe --configure-only; s=$?
check "an owner who cannot write their home is refused" status_is "$s" 1
check "saying why" said "scripts/build: $co belongs to vexo-homeless, who cannot write their home (/nonexistent), where the build keeps its cache; build it as vexo-homeless, or give vexo-homeless a home of their own"
check "building nothing" nothing_configured

chown -R "$nobody_at_all:$nobody_at_all" "$co"
run_build --hostprobe --configure-only; s=$?
check "an owner with no account is refused" status_is "$s" 1
check "saying why" said "scripts/build: $co belongs to uid $nobody_at_all, which has no account here, so its build would have no home for its cache; build it as its owner, or give it to an account (chown -R USER: $co)"
check "building nothing" nothing_configured

finish
