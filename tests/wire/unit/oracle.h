// Runs an independent decoder written in Python (Debian's /usr/bin/python3
// with python3-samba and python3-impacket) over lines of input and returns
// its output lines (by default one for each input line).
#pragma once

#include <string>
#include <vector>

namespace vexo::test {

std::vector<std::string> runPythonOracle(const std::string& script, const std::vector<std::string>& inputLines,
                                         bool linePerInput = true);

}  // namespace vexo::test
