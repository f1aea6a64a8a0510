#!/usr/bin/env bats
# scripts/lib/with-locate-module: the build's locate module bound over the
# Kerberos plug-in directory for one command only (root); without root the
# command runs as it is, with one line on standard error.

setup() {
  top="$BATS_TEST_DIRNAME/../../.."
  script="$top/scripts/lib/with-locate-module"
  # The script serves the main build tree (build/), whichever tree runs this.
  MODULE_DIR=$(sed -n 's/^module_dir=//p' "$top/build/krb5/locate-paths")
  PLUGIN_DIR=$(sed -n 's/^plugin_dir=//p' "$top/build/krb5/locate-paths")
  [[ -n "$PLUGIN_DIR" && -d "$PLUGIN_DIR" && -f "$MODULE_DIR/vexo_locate.so" ]]
}

@test "the command sees our module alone; the host's directory and mounts stay" {
  before=$(ls -A "$PLUGIN_DIR")
  run "$script" ls -A "$PLUGIN_DIR"
  [ "$status" -eq 0 ]
  [ "$output" = "vexo_locate.so" ]
  [ "$(ls -A "$PLUGIN_DIR")" = "$before" ]
  run findmnt "$PLUGIN_DIR"
  [ "$status" -ne 0 ]
}

@test "a private mount namespace and a bind of the module directory" {
  run strace -f -e trace=unshare,mount "$script" true
  [ "$status" -eq 0 ]
  [[ "$output" == *"unshare(CLONE_NEWNS"* ]]
  # mount(8) hands the kernel the paths that links lead to (a checkout
  # reached through a link).
  [[ "$output" == *"mount(\"$(readlink -f "$MODULE_DIR")\", \"$(readlink -f "$PLUGIN_DIR")\""*MS_BIND* ]]
}

@test "the command's status and standard output pass through" {
  run --separate-stderr "$script" sh -c 'echo out; echo err >&2; exit 3'
  [ "$status" -eq 3 ]
  [ "$output" = "out" ]
  [ "$stderr" = "err" ]
}

@test "without root: no module, one line on standard error, the command's status" {
  run --separate-stderr setpriv --reuid=65534 --regid=65534 --clear-groups "$script" sh -c 'echo out; exit 3'
  [ "$status" -eq 3 ]
  [ "$output" = "out" ]
  [ "$stderr" = "hostprobe: KDC locate module not loaded (not root): Kerberos finds KDCs through krb5.conf and DNS" ]
}
