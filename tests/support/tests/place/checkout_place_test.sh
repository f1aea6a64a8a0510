#!/usr/bin/env bash
# scripts/test refuses, before it builds anything, a checkout where the
# tests cannot work: a path with a space, one inside the product's own
# trees, and one under /tmp whose first directory there is a name the
# tests make inside their sandboxes. Elsewhere under /tmp it goes on.
# Each place is laid in a mount namespace of a user namespace's root (any
# user may make one), with a copy of scripts/test and a one-file test tree.
# Usage: checkout_place_test.sh SOURCE_DIR
src=$1
# shellcheck source=tests/support/tests/checks.sh
. "$src/tests/support/tests/checks.sh"

mkdir -p "$work/copy/scripts/lib" "$work/copy/tests" "$work/copy/bench"
cp "$src/scripts/test" "$work/copy/scripts/"
cp "$src/scripts/lib/test-pass.sh" "$work/copy/scripts/lib/"
echo 'const char* kHome = "/tmp/work/ldaprc";' > "$work/copy/tests/fixed_name.cpp"

# Prints "== PLACE", then what scripts/test said there, for every place.
tar -C "$work/copy" -cf - . | unshare --map-root-user --mount bash -c '
  mount -t tmpfs lay /tmp && mount -t tmpfs lay /var || exit 3
  mkdir /tmp/.copy && tar --no-same-owner -C /tmp/.copy -xf - || exit 3
  for place in "/tmp/work/clone" "/tmp/with space/clone" "/var/tolvenor/clone" "/tmp/elsewhere/clone"; do
    mkdir -p "$place" && cp -a /tmp/.copy/. "$place"/ || exit 3
    echo "== $place"
    (cd "$place" && scripts/test 2>&1; echo "exit status $?")
  done' > "$work/said" 2>&1
said() { awk -v place="== $1" '$0 == place { on = 1; next } /^== / { on = 0 } on' "$work/said"; }
refused() { said "$1" | grep -qF "$2" && said "$1" | grep -qx 'exit status 1' && ! said "$1" | grep -q VEXO_TEST_SEED; }

check "a fixed name of the tests is refused before the build" \
  refused /tmp/work/clone "cannot run the tests: the tests make /tmp/work inside their sandboxes"
check "a path with a space is refused before the build" refused "/tmp/with space/clone" "holds a space"
check "the product's own trees are refused before the build" \
  refused /var/tolvenor/clone "it stands in one of the product's own trees"
# Root of a user namespace cannot become nobody: there it may say only that.
check "another name under /tmp is no problem of the place" \
  bash -c "! grep -qE 'the tests make|holds a space|own trees' <(awk '/^== \/tmp\/elsewhere/,0' '$work/said')"
finish || { cat "$work/said"; false; }
