// The check scripts that hostprobe carries and writes into its work
// directory. Entry i of the name table goes with entry i of the contents.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vexo {

constexpr std::size_t PAYLOAD_COUNT = 8;

extern const char* const payloadNames[PAYLOAD_COUNT];
// Generated at build time from hostprobe/scripts/<name>.
extern const char* const payloadContents[PAYLOAD_COUNT];

// A test as a check script announces it on its "B" line.
struct ScriptTest {
    const char* id;
    const char* description;
};

// The tests the carried script `fileName` announces, in order; empty for
// any other name. A script that cannot be started reports these as failed.
const std::vector<ScriptTest>& scriptTests(const std::string& fileName);

}  // namespace vexo
