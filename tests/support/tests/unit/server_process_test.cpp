// ServerProcess::waitForLog, the start-up wait of the tests' background
// programs: each row a small shell program and what the wait must answer.
#include "tests/support/netenv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace {

using namespace std::chrono_literals;
using vexo::test::ScratchDir;
using vexo::test::ServerProcess;

struct Row {
    const char* name;
    const char* script;
    bool found;
};

const Row rows[] = {
    {"WrittenAfterAWhile", "sleep 0.3; echo ready; exec sleep 60", true},
    // Written and gone before the wait looks: still found.
    {"WrittenThenEnded", "echo ready", true},
    {"EndedWithoutIt", "echo starting; exit 3", false},
};

class WaitForLog : public ::testing::TestWithParam<Row> {};

TEST_P(WaitForLog, AnswersWhetherTheProgramGotThere)
{
    const Row& row = GetParam();
    ScratchDir dir("waitforlog");
    ServerProcess program;
    program.start({"/bin/sh", "-c", row.script}, dir.path() + "/log");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(program.waitForLog("ready", 30s), row.found) << program.logTail();
    // An ended program is an answer: the wait does not run to its limit.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
}

INSTANTIATE_TEST_SUITE_P(Table, WaitForLog, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// More than the tail that failure messages show came after the line.
TEST(WaitForLogLimit, ALineFarBackInTheLogIsFound)
{
    ScratchDir dir("waitforlog");
    ServerProcess program;
    const std::string log = dir.path() + "/log";
    program.start({"/bin/sh", "-c", "echo ready; head -c 20000 /dev/zero | tr '\\0' x; exec sleep 60"}, log);
    const auto end = std::chrono::steady_clock::now() + 30s;
    std::error_code error;
    while (std::filesystem::file_size(log, error) < 20006 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(std::filesystem::file_size(log), 20006U);
    EXPECT_TRUE(program.waitForLog("ready", 1s));
}

TEST(WaitForLogLimit, ASilentProgramIsGivenUpAtTheLimit)
{
    ScratchDir dir("waitforlog");
    ServerProcess program;
    program.start({"/bin/sh", "-c", "exec sleep 60"}, dir.path() + "/log");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(program.waitForLog("ready", 300ms));
    EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
    EXPECT_TRUE(program.running());
}

}  // namespace
