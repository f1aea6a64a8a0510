#include "tests/wire/unit/oracle.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vexo::test {

std::vector<std::string> runPythonOracle(const std::string& script, const std::vector<std::string>& inputLines,
                                         bool linePerInput)
{
    char dir[] = "/tmp/vexo-oracle-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return {};
    }
    const std::string base(dir);
    std::ofstream(base + "/oracle.py") << script;
    {
        std::ofstream in(base + "/input");
        for (const auto& line : inputLines)
            in << line << '\n';
    }
    const std::string command = "/usr/bin/python3 " + base + "/oracle.py < " + base + "/input > " + base + "/output";
    const int status = std::system(command.c_str());
    std::vector<std::string> out;
    std::ifstream result(base + "/output");
    for (std::string line; std::getline(result, line);)
        out.push_back(line);
    std::system(("rm -rf " + base).c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "oracle failed: " << script;
    if (linePerInput) {
        EXPECT_EQ(out.size(), inputLines.size());
    }
    return out;
}

}  // namespace vexo::test
