/*
 * Runs bodies in a child process and checks that a failed assertion, escaping exception or crash
 * there fails the calling test.
 */
#include "tests/support/child.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

int g_counter = 0;

TEST(RunInChild, BodyRunsInAnotherProcessAndLeavesParentStateAlone)
{
    const pid_t parent = ::getpid();
    vexo::test::runInChild([parent] {
        EXPECT_NE(::getpid(), parent);
        g_counter = 42;
    });
    // The 42 was written to the child's copy of memory.
    EXPECT_EQ(g_counter, 0);
}

TEST(RunInChild, FailedAssertionInChildFailsParent)
{
    // Passes only on exactly one non-fatal failure in the parent containing this text.
    EXPECT_NONFATAL_FAILURE(vexo::test::runInChild([] { ADD_FAILURE() << "boom"; }), "child failed");
}

TEST(RunInChild, EscapingExceptionFailsParent)
{
    EXPECT_NONFATAL_FAILURE(vexo::test::runInChild([] { throw std::runtime_error("x"); }), "exception escaped");
}

TEST(RunInChild, CrashFailsParent)
{
    EXPECT_NONFATAL_FAILURE(vexo::test::runInChild([] { ::abort(); }), "died with signal");
}

}  // namespace
