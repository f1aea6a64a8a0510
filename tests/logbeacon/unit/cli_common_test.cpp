// The shared command-line helpers that need neither root nor the agent.
#include "cli/cli_common.h"
#include "tests/support/child.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace {

// Returns what the command prints, final newline included, or an empty string if it cannot be
// started. The command's exit status is not looked at.
std::string shell(const char* command)
{
    std::string text;
    FILE* pipe = popen(command, "r");
    if (pipe == nullptr)
        return text;
    char buf[256];
    while (fgets(buf, sizeof buf, pipe) != nullptr)
        text += buf;
    pclose(pipe);
    return text;
}

}  // namespace

TEST(CliCommon, JoinArguments)
{
    struct Row {
        std::vector<const char*> args;
        std::string joined;
    };
    // The program name is skipped. Empty words and words with a space or tab are quoted, so the
    // boundaries stay visible; with nothing left the result is (none).
    const std::vector<Row> rows{
        {{"tool", "a", "b c", ""}, "a \"b c\" \"\""},
        {{"tool", "x\ty", "z"}, "\"x\ty\" z"},
        {{"tool"}, "(none)"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(vexo::joinArguments(static_cast<int>(row.args.size()), row.args.data()), row.joined);
}

TEST(CliCommon, ValidateIntValue)
{
    vexo::test::runInChild([] {
        EXPECT_EQ(vexo::validateIntValue("42", "--count"), 0);
        EXPECT_EQ(vexo::validateIntValue("-42", "--count"), 0);
        // A leading minus needs digits after it, and a plus is refused even though -42 passes.
        for (const std::string value : {"", "-", "4x2", "+5"}) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(vexo::validateIntValue(value, "--count"), 7) << value;
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "--count option requires a valid integer value: " + value + " is not allowed\n");
        }
    });
}

TEST(CliCommon, AgentReachableCodes)
{
    // Indexed by status code: 0, 1, 5 and 6 count as reachable.
    const bool reachable[] = {true, true, false, false, false, true, true, false};
    for (int code = 0; code < 8; ++code)
        EXPECT_EQ(vexo::isAgentReachable(code), reachable[code]) << code;
}

TEST(CliCommon, OnlineProcessorCount)
{
    // getconf ends its output with a newline, hence the one added to the count.
    EXPECT_EQ(std::to_string(vexo::onlineProcessorCount()) + "\n", shell("getconf _NPROCESSORS_ONLN"));
}
