// Running a program of the machine to its end, fed and drained together
// (tests/support/program_streams.h): a tool that exits before it has read
// its input gives its status, never a SIGPIPE.
#pragma once

#include <string>
#include <vector>

namespace vexo::test {

struct ToolResult {
    int exitCode = -1;   // -1 when it did not end normally
    std::string output;  // standard output (and error, interleaved, unless dropped)
};

// Runs a program to its end with `input` on its standard input.
ToolResult runTool(const std::vector<std::string>& argv, const std::string& input = "", bool withStderr = true);

}  // namespace vexo::test
