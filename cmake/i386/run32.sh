#!/bin/sh
# Runs a 32-bit program. Where the kernel cannot execute i386 code (no IA-32
# emulation, or a sandboxing kernel), it goes through qemu's user-mode
# emulator instead.
prog="$1"
shift
"$prog" "$@"
rc=$?
if [ "$rc" -eq 126 ] && [ -x /usr/bin/qemu-i386 ]; then
    exec /usr/bin/qemu-i386 "$prog" "$@"
fi
exit "$rc"
