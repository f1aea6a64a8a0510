// A helper that never ends is killed after its time limit and counts as not
// started.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include "credapi/samba_info.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

TEST(SambaProbeLimit, StuckHelperIsKilledAndCountsAsNotStarted)
{
    Sandbox box;
    box.overlay("/usr/share").seed(SAMBA_INFO_SCRIPT,
                                   "#!/bin/sh\n"
                                   "printf '   BINDIR: /early\\n'\n"
                                   "printf '%s' $$ > /tmp/helper.pid\n"
                                   "exec /usr/bin/sleep 60\n",
                                   0755);
    box.run([] {
        RecordCapture capture("samba.libtdbso", Logger::DEBUG);
        SambaInfo info("");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(populate(info, ""));
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(seconds, HELPER_TIME_LIMIT);
        EXPECT_LE(seconds, HELPER_TIME_LIMIT + 5);
        EXPECT_TRUE(info.binDir.empty()) << "nothing of a run that did not end is kept";
        EXPECT_EQ(info.childPid, 0);
        EXPECT_EQ(RecordCapture::count("sambaOpen: spawnfv failed: (errno=110)"), 1U);
        EXPECT_EQ(RecordCapture::count("Failed to populate information for samba installed on /opt/vorantis/samba"),
                  1U);
        // The helper is gone (killed and reaped).
        std::ifstream in("/tmp/helper.pid");
        pid_t helper = 0;
        ASSERT_TRUE(in >> helper);
        EXPECT_EQ(kill(helper, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    });
}

}  // namespace
}  // namespace vexo::test
