// The check scripts that hostprobe carries and writes into its work
// directory. Entry i of the name table goes with entry i of the contents.
#pragma once

#include <cstddef>

namespace vexo {

constexpr std::size_t PAYLOAD_COUNT = 8;

extern const char* const payloadNames[PAYLOAD_COUNT];
// Generated at build time from hostprobe/scripts/<name>.
extern const char* const payloadContents[PAYLOAD_COUNT];

}  // namespace vexo
