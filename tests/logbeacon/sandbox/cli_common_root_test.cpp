// rootCheck looks at the real uid: a raised start (real uid 65534, effective
// uid 0) is refused like a plain user.
#include "cli/cli_common.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <unistd.h>

#include <string>

namespace {

struct IdRow {
    uid_t real;
    uid_t effective;
    int status;
};

}  // namespace

TEST(CliCommonRoot, RealUidDecides)
{
    if (!vexo::test::Sandbox::isRoot())
        GTEST_SKIP() << "needs root";
    for (const IdRow& row : {IdRow{0, 0, 0}, IdRow{65534, 65534, 9}, IdRow{65534, 0, 9}}) {
        vexo::test::runInChild([&] {
            ASSERT_EQ(setresuid(row.real, row.effective, 0), 0);
            testing::internal::CaptureStderr();
            EXPECT_EQ(vexo::rootCheck(), row.status) << row.real << "/" << row.effective;
            const std::string expected = row.status == 0 ? std::string()
                : std::string("Error: ") + program_invocation_short_name + " may only be run by root.\n";
            EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
        });
    }
}
