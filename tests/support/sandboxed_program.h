// Included by one source of a test program whose fixtures touch the
// product's fixed paths (the index files under /var/tolvenor) from their
// set-up on: before the first test the whole process enters a sandbox of
// its own (tests/support/sandbox.h), with an empty /var/tolvenor, so every
// fixture is built inside it.
// CTest runs each test as a process of its own, so no test sees what
// another one left. Without root every test is skipped ("needs root").
#pragma once

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace vexo::test {

class SandboxedProgram : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!Sandbox::isRoot())
            GTEST_SKIP() << "needs root";
        ASSERT_TRUE(Sandbox().seedDir("/var/tolvenor").enter());
    }
    void TearDown() override
    {
        if (Sandbox::isRoot())
            Sandbox::expectListedNames();
    }
};

// GoogleTest owns the environments it is given.
inline ::testing::Environment* const kSandboxedProgram =
    ::testing::AddGlobalTestEnvironment(new SandboxedProgram);

}  // namespace vexo::test
