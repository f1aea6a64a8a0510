// Descriptors 0, 1 and 2 of a command-line program started with some of
// them closed.
#pragma once

namespace vexo {

// Opens "/dev/null" on each of descriptors 0, 1 and 2 that is closed
// (read-only for 0, write-only for the others), so that no file or socket
// the program opens later becomes its console. Call it before anything
// opens a descriptor. False with errno set when it cannot.
bool openMissingStandardStreams();

}  // namespace vexo
