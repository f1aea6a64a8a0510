// The descriptor helper of hostprobe's file writers.
#pragma once

#include <cstddef>

namespace vexo {

// Writes every byte, repeating short and interrupted writes. False with
// errno set when a write fails.
bool writeFully(int fd, const char* data, std::size_t size);

}  // namespace vexo
