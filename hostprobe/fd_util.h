// Small descriptor helpers of hostprobe's file writers.
#pragma once

#include <cstddef>

namespace vexo {

// Writes every byte, repeating short and interrupted writes. False with
// errno set when a write fails.
bool writeFully(int fd, const char* data, std::size_t size);

// Opens "/dev/null" on each of descriptors 0, 1 and 2 that is closed
// (read-only for 0, write-only for the others), so that no file the run
// opens later becomes its console. False with errno set when it cannot.
bool openMissingStandardStreams();

}  // namespace vexo
