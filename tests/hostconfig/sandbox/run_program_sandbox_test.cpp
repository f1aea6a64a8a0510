// The sandbox tests' program runner over programs that do not take their
// input: one gone before it is written (pamtester over pam_permit) and one
// that writes more than a pipe holds before it reads. Their status and
// output arrive; the test process lives (in a forked child here, so that a
// SIGPIPE would fail the case instead of ending the program).
#include "tests/hostconfig/sandbox/hostconfig_sandbox.h"
#include "tests/support/child.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>

namespace {

struct UnreadInputCase {
    const char* name;
    const char* script;
    int status;
    std::size_t outputBytes;
};

const UnreadInputCase kUnreadInputCases[] = {
    {"GoneAtOnce", "exit 3", 3, 0},
    {"WritesBeforeReading", "head -c 300000 /dev/zero; cat >/dev/null", 0, 300000},
};

class RunProgramUnreadInput : public ::testing::TestWithParam<UnreadInputCase> {};

TEST_P(RunProgramUnreadInput, StatusAndOutputArrive)
{
    const UnreadInputCase& c = GetParam();
    vexo::test::runInChild([&] {
        ASSERT_NE(::signal(SIGPIPE, SIG_DFL), SIG_ERR);
        const vexo::test::ProgramRun run = vexo::test::runProgram({"/bin/sh", "-c", c.script}, std::string(4 << 20, 'y'));
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out.size(), c.outputBytes);
    });
}

INSTANTIATE_TEST_SUITE_P(Table, RunProgramUnreadInput, ::testing::ValuesIn(kUnreadInputCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
