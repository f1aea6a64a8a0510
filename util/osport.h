// The core library's thin layer over the operating system.
#pragma once

// Makes sure that the system library's short program name
// (program_invocation_short_name) is set: when it is null or empty, takes the
// command name from "/proc/self/stat", else "unknown". Raises the OS-call
// failure when its mutex cannot be taken.
void detect_progname();
