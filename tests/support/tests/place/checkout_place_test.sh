#!/usr/bin/env bash
# scripts/test refuses, before it builds anything, a checkout where the
# tests cannot work: a path with a space, one inside the product's own
# trees, a directory the sandboxes cover itself (/tmp), and one under /tmp
# whose first directory there is a name tests/support/sandbox-names lists.
# A name of the list's random kind ("XXXXXX") is no problem, nor another
# name under /tmp.
# Each place is laid in a mount namespace of a user namespace's root (any
# user may make one), with a copy of scripts/test and a one-file test tree.
# Usage: checkout_place_test.sh SOURCE_DIR
src=$1
# shellcheck source=tests/support/tests/checks.sh
. "$src/tests/support/tests/checks.sh"

mkdir -p "$work/copy/scripts/lib" "$work/copy/tests/support"
cp "$src/scripts/test" "$work/copy/scripts/"
cp "$src/scripts/lib/test-pass.sh" "$work/copy/scripts/lib/"
printf '# made by the sandboxes\n/tmp/work\n/run/rc.*  # a glob\n/tmp/hp_root_XXXXXX\n' \
  > "$work/copy/tests/support/sandbox-names"

# Prints "== PLACE", then what scripts/test said there, for every place.
tar -C "$work/copy" -cf - . | unshare --map-root-user --mount bash -c '
  mount -t tmpfs lay /tmp && mount -t tmpfs lay /var && mount -t tmpfs lay /run || exit 3
  mkdir /tmp/.copy && tar --no-same-owner -C /tmp/.copy -xf - || exit 3
  for place in /tmp/work/clone "/tmp/with space/clone" /var/tolvenor/clone /tmp/elsewhere/clone \
               /tmp/hp_root_Ab12cd/clone /run/rc.slapd/clone /tmp; do
    mkdir -p "$place" && cp -a /tmp/.copy/. "$place"/ || exit 3
    echo "== $place"
    (cd "$place" && scripts/test 2>&1; echo "exit status $?")
  done' > "$work/said" 2>&1
said() { awk -v place="== $1" '$0 == place { on = 1; next } /^== / { on = 0 } on' "$work/said"; }
refused() { said "$1" | grep -qF "$2" && said "$1" | grep -qx 'exit status 1' && ! said "$1" | grep -q VEXO_TEST_SEED; }

check "a listed name is refused before the build" \
  refused /tmp/work/clone "cannot run the tests: the tests' sandboxes make /tmp/work (tests/support/sandbox-names)"
check "a listed glob is refused before the build" \
  refused /run/rc.slapd/clone "the tests' sandboxes make /run/rc.slapd"
check "a covered directory itself is refused before the build" refused /tmp "it is /tmp itself"
check "a path with a space is refused before the build" refused "/tmp/with space/clone" "holds a space"
check "the product's own trees are refused before the build" \
  refused /var/tolvenor/clone "it stands in one of the product's own trees"
# Root of a user namespace cannot become nobody: there it may say only that.
accepted() { [[ -n $(said "$1") ]] && ! said "$1" | grep -qE "sandboxes make|holds a space|own trees|itself"; }
check "another name under /tmp is no problem of the place" accepted /tmp/elsewhere/clone
check "a name made at random is no problem of the place" accepted /tmp/hp_root_Ab12cd/clone
finish || { cat "$work/said"; false; }
