/*
 * Splits captured output into lines for exact comparison and records misses as non-fatal failures,
 * so one call can report several.
 */
#include "tests/support/console_lines.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vexo::test {

bool holdsLine(const std::string& text, const std::string& line)
{
    std::istringstream in(text);
    for (std::string each; std::getline(in, each);) {
        // Equality, not a substring search: "denied" is not found in "access denied", and a
        // trailing carriage return also prevents a match.
        if (each == line)
            return true;
    }
    return false;
}

void expectConsole(const std::string& out, const std::string& err, const std::string& outLine,
                   const std::string& errLine)
{
    if (errLine.empty()) {
        EXPECT_EQ(err, "");
    } else {
        EXPECT_TRUE(holdsLine(err, errLine)) << err;
    }
    if (!outLine.empty()) {
        EXPECT_TRUE(holdsLine(out, outLine)) << out;
    }
    EXPECT_EQ((out + err).find('\x1b'), std::string::npos) << out << err;
}

}  // namespace vexo::test
