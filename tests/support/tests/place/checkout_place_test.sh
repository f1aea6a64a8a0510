#!/usr/bin/env bash
# scripts/test refuses, before it builds anything, a checkout where root's
# run cannot work: a path with a space, one inside the product's own
# trees, a directory the sandboxes cover itself (/tmp, /var/tmp, /dev/shm),
# and one under /tmp, /run, /var/tmp or /dev/shm whose first directory there
# is a name tests/support/sandbox-names lists, by the path written or the
# one links lead to. A name of the list's random kind ("XXXXXX") is no
# problem, nor another name there. An ordinary user's run lays no sandbox:
# only a space or a quote stops it.
# Each place is laid in a mount namespace of a user namespace's root (any
# user may make one), with a copy of scripts/test and a one-file test tree;
# an ordinary user's run is a user namespace inside it mapping uid 1000.
# Usage: checkout_place_test.sh SOURCE_DIR
src=$1
# shellcheck source=tests/support/tests/checks.sh
. "$src/tests/support/tests/checks.sh"

mkdir -p "$work/copy/scripts/lib" "$work/copy/tests/support"
cp "$src/scripts/test" "$work/copy/scripts/"
cp "$src/scripts/lib/test-pass.sh" "$work/copy/scripts/lib/"
printf '# made by the sandboxes\n/tmp/work\n/tmp/src\n/run/rc.*  # a glob\n/tmp/hp_root_XXXXXX\n%s\n' \
  /var/tmp/made /dev/shm/faketime_shm_\* > "$work/copy/tests/support/sandbox-names"

# Prints "@@ PLACE", then what scripts/test said there, for every place.
# An ordinary user's places are named "user PLACE"; /var/link leads to a
# listed name under /tmp.
tar -C "$work/copy" -cf - . | unshare --map-root-user --mount bash -c '
  for dir in /tmp /var /run /dev/shm; do mount -t tmpfs lay $dir || exit 3; done
  mkdir /tmp/.copy /var/tmp && tar --no-same-owner -C /tmp/.copy -xf - || exit 3
  lay() { mkdir -p "$1" && cp -a /tmp/.copy/. "$1"/; }
  for place in /tmp/work/clone "/tmp/with space/clone" /var/tolvenor/clone /tmp/elsewhere/clone \
               /tmp/hp_root_Ab12cd/clone /tmp/hp_root_XXXXXX/clone /run/rc.slapd/clone /tmp \
               /var/tmp/made/clone /var/tmp/elsewhere/clone /var/tmp /dev/shm/faketime_shm_0/clone \
               /dev/shm/elsewhere/clone /dev/shm /var/link; do
    [[ $place == /var/link ]] && ln -s /tmp/work/clone /var/link
    lay "$place" || exit 3
    echo "@@ $place"
    (cd "$place" && scripts/test 2>&1; echo "exit status $?")
  done
  for place in /tmp/work/clone /tmp/src/x /var/tolvenor/clone /tmp "/tmp/with space/clone"; do
    lay "$place" || exit 3
    echo "@@ user $place"
    (cd "$place" && unshare --user --map-user=1000 --map-group=1000 scripts/test 2>&1; echo "exit status $?")
  done' > "$work/said" 2>&1
said() { awk -v place="@@ $1" '$0 == place { on = 1; next } /^@@ / { on = 0 } on' "$work/said"; }
refused() { said "$1" | grep -qF "$2" && said "$1" | grep -qx 'exit status 1' && ! said "$1" | grep -q VEXO_TEST_SEED; }

check "a listed name is refused before the build" \
  refused /tmp/work/clone "cannot run the tests: the tests' sandboxes make /tmp/work (tests/support/sandbox-names)"
check "a listed glob is refused before the build" \
  refused /run/rc.slapd/clone "the tests' sandboxes make /run/rc.slapd"
check "a covered directory itself is refused before the build" refused /tmp "it is /tmp itself"
check "a path with a space is refused before the build" refused "/tmp/with space/clone" "holds a space"
check "the product's own trees are refused before the build" \
  refused /var/tolvenor/clone "it stands in one of the product's own trees"
check "a listed name under /var/tmp is refused before the build" \
  refused /var/tmp/made/clone "the tests' sandboxes make /var/tmp/made"
check "a listed glob under /dev/shm is refused before the build" \
  refused /dev/shm/faketime_shm_0/clone "the tests' sandboxes make /dev/shm/faketime_shm_0"
check "/var/tmp itself is refused before the build" refused /var/tmp "it is /var/tmp itself"
check "/dev/shm itself is refused before the build" refused /dev/shm "it is /dev/shm itself"
check "a link leading to a listed name is refused before the build" \
  refused /var/link "the tests' sandboxes make /tmp/work"
# Root of a user namespace cannot become nobody: there it may say only that.
accepted() { [[ -n $(said "$1") ]] && ! said "$1" | grep -qE "sandboxes make|holds a space|own trees|itself"; }
check "another name under /tmp is no problem of the place" accepted /tmp/elsewhere/clone
check "a name made at random is no problem of the place" accepted /tmp/hp_root_Ab12cd/clone
check "a run of X refuses no place, not even its own letters" accepted /tmp/hp_root_XXXXXX/clone
check "another name under /var/tmp is no problem of the place" accepted /var/tmp/elsewhere/clone
check "another name under /dev/shm is no problem of the place" accepted /dev/shm/elsewhere/clone
# An ordinary user's run goes on to the build (which the copy lacks).
passes() { said "user $1" | grep -q VEXO_TEST_SEED; }
for place in /tmp/work/clone /tmp/src/x /var/tolvenor/clone /tmp; do
  check "an ordinary user's checkout at $place is no problem of the place" passes "$place"
done
check "a space stops an ordinary user's run too" refused "user /tmp/with space/clone" "holds a space"
finish || { cat "$work/said"; false; }
