// The TGT PAC path for a user who is logged on: a real process runs under
// the user's test uid (started with setpriv), so the process check finds it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "objecthelper/usergroupsoh.h"
#include "runtime/osutil.h"
#include "tests/objecthelper/doubles/groups_agent.h"
#include "tests/objecthelper/user_unit/user_fixture.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

constexpr uid_t TEST_UID = 61064;

// "sleep" under TEST_UID until the scope ends.
class ProcessUnderUid {
public:
    ProcessUnderUid()
    {
        m_pid = fork();
        if (m_pid == 0) {
            const std::string id = std::to_string(TEST_UID);
            execl("/usr/bin/setpriv", "setpriv", ("--reuid=" + id).c_str(), ("--regid=" + id).c_str(),
                  "--clear-groups", "sleep", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~ProcessUnderUid()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    ProcessUnderUid(const ProcessUnderUid&) = delete;
    ProcessUnderUid& operator=(const ProcessUnderUid&) = delete;

    // The process runs under the uid (within 5 seconds).
    bool running() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (IsActiveUsername("vx-pac", TEST_UID))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    pid_t m_pid = -1;
};

TEST(PacGroupsSandbox, ActiveUserUnderTestUidTakesTheTgtPac)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start a process under another uid";
    ASSERT_FALSE(IsActiveUsername("vx-pac", TEST_UID)) << "a process already runs under the test uid";
    GroupsAgent agent;
    agent.credsRc = 0;
    agent.tgtEnd = 1900000123;
    agent.pac = [](ADObject& user) { user["_groupSidList"] = "S-1-5-21-1-2-3-513"; };
    ScopedKey pam("microsoft.pam.privilege.escalation.enabled", "TRUE");
    RecordCapture capture("base.objecthelper.user.groups");
    ADObject user = userWith({{"_dn", "CN=vx-pac,DC=vexo,DC=test"},
                              {"_UnixName", "vx-pac"},
                              {"_Uid", "61064"},
                              {"_userPrincipalName", "vx-pac@VEXO.TEST"}});
    CacheOps ops = 7;
    EXPECT_EQ(GetTGTPACGroups(user, ops), 0);
    EXPECT_TRUE(agent.pacOptions.empty());

    ProcessUnderUid process;
    ASSERT_TRUE(process.running());
    EXPECT_EQ(GetTGTPACGroups(user, ops), 1);
    ASSERT_EQ(agent.pacOptions.size(), 1u);
    const PacUpdateOptions& o = agent.pacOptions[0];
    EXPECT_FALSE(o.SkipValidation);
    EXPECT_TRUE(o.updateGroups);
    EXPECT_FALSE(o.updateGroupsPkinit);
    EXPECT_EQ(o.PACTktExpTimeOp, 1u);
    EXPECT_EQ(o.tktExpTime, 1900000123u);
    EXPECT_EQ(RecordCapture::count("Fetched user vx-pac(vx-pac@VEXO.TEST) group status :1"), 1u);
}

}  // namespace
}  // namespace vexo::test
