// The health registry: transitions and their log lines, counts and times,
// the queries, and the dump byte for byte under a fixed clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "credapi/syshealth.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace vexo::test {
namespace {

std::time_t g_now = 0;
std::time_t fixedClock() { return g_now; }

// A fixed clock in UTC for the body; the registry starts empty.
void withFixedClock(const std::function<void()>& body)
{
    runInChild([&] {
        setenv("TZ", "UTC", 1);
        tzset();
        setHealthClock(&fixedClock);
        g_now = 1700000000;  // Tue Nov 14 22:13:20 2023
        body();
    });
}

TEST(HealthRegistry, SequencesLogOnlyTransitions)
{
    withFixedClock([] {
        RecordCapture capture("subsystem.health", Logger::INFO);
        ClearSystemHealth();
        RecordCapture::take();
        const IOException first(__FILE__, __LINE__, "disk full", 28);
        const KerberosException second(0, "no keys", __FILE__, __LINE__);
        struct Step {
            char op;  // S set, R reset, C clear
            const char* name;
            const VEXOException* error;
            const char* operation;
            std::vector<std::string> logged;
            bool healthy;
            int errCount;  // -1: no record
        };
        const Step steps[] = {
            {'R', "HostPwd", nullptr, "", {}, true, -1},
            {'S', "HostPwd", &first, "Host change password",
             {"WARN  subsystem.health HostPwd: Subsystem health problem Operation: Host change password Reason: disk full"},
             false, 1},
            {'S', "HostPwd", &second, "Host change password", {}, false, 2},
            {'R', "HostPwd", nullptr, "", {"INFO  subsystem.health HostPwd: Subsystem health restored"}, true, 2},
            {'R', "HostPwd", nullptr, "", {}, true, 2},
            {'S', "HostPwd", &first, "Host change password",
             {"WARN  subsystem.health HostPwd: Subsystem health problem Operation: Host change password Reason: disk full"},
             false, 3},
            {'C', "", nullptr, "", {"INFO  subsystem.health System health history cleared"}, true, -1},
            {'C', "", nullptr, "", {"INFO  subsystem.health System health history cleared"}, true, -1},
        };
        int index = 0;
        for (const Step& step : steps) {
            SCOPED_TRACE("step " + std::to_string(index++));
            g_now += 10;
            if (step.op == 'S')
                SetSubSystemHealth(step.name, *step.error, step.operation);
            else if (step.op == 'R')
                ResetSubSystemHealth(step.name);
            else
                ClearSystemHealth();
            EXPECT_EQ(RecordCapture::take(), step.logged);
            EXPECT_EQ(IsSubSystemHealthy("HostPwd"), step.healthy);
            EXPECT_EQ(IsSystemHealthy(), step.healthy);
            const std::string dump = DumpSystemHealth();
            if (step.errCount < 0) {
                EXPECT_EQ(dump, "===============System Health===================\nNo health history\n\n");
            } else {
                EXPECT_NE(dump.find("\tErrCount:\t" + std::to_string(step.errCount) + "\n"), std::string::npos)
                    << dump;
            }
        }
    });
}

TEST(HealthRegistry, ResetOfUnknownNameCreatesNothing)
{
    withFixedClock([] {
        RecordCapture capture("subsystem.health", Logger::TRACE);
        ResetSubSystemHealth("Nobody");
        EXPECT_TRUE(RecordCapture::take().empty());
        EXPECT_TRUE(IsSubSystemHealthy("Nobody"));
        EXPECT_EQ(DumpSystemHealth(), "===============System Health===================\nNo health history\n\n");
        EXPECT_TRUE(GetSubSystemStatus("Nobody").isClear());
        EXPECT_TRUE(GetSystemStatus().isClear());
    });
}

TEST(HealthRegistry, StatusQueriesInNameOrder)
{
    withFixedClock([] {
        SetSubSystemHealth(SUBSYS_SMB, RPCException(__FILE__, __LINE__, "pipe broke", 0xC00000C4), "SMB Connect");
        SetSubSystemHealth(SUBSYS_PWDVERIFY, BaseException(__FILE__, __LINE__, "bad password", 1030),
                           "Verify credentials");
        SetSubSystemHealth(SUBSYS_HOST, IOException(__FILE__, __LINE__, "x", 1), "op");
        ResetSubSystemHealth(SUBSYS_HOST);
        const SysStatusMap system = GetSystemStatus();
        EXPECT_EQ(system.reason, "bad password") << "PwdVerify sorts before SMB";
        EXPECT_EQ(system.code, 1030);
        EXPECT_EQ(system.operation, "Verify credentials");
        EXPECT_EQ(GetSubSystemStatus("SMB").reason, "pipe broke");
        EXPECT_EQ(GetSubSystemStatus("SMB").kind, 3);
        EXPECT_TRUE(GetSubSystemStatus("Host").isClear()) << "healthy again";
        EXPECT_FALSE(IsSystemHealthy());
        ResetSubSystemHealth(SUBSYS_PWDVERIFY);
        EXPECT_EQ(GetSystemStatus().reason, "pipe broke");
        ResetSubSystemHealth(SUBSYS_SMB);
        EXPECT_TRUE(IsSystemHealthy());
        EXPECT_TRUE(GetSystemStatus().isClear());
    });
}

TEST(HealthRegistry, DumpGoldens)
{
    withFixedClock([] {
        EXPECT_EQ(DumpSystemHealth(), "===============System Health===================\nNo health history\n\n");

        // One record, healthy again: the last failure stays on show.
        SetSubSystemHealth(SUBSYS_HOSTAUTH, KerberosException(0, "Cannot contact any KDC", __FILE__, __LINE__),
                           "Host authenticate");
        g_now += 3600;
        ResetSubSystemHealth(SUBSYS_HOSTAUTH);
        const std::string hostAuth =
            "\tHealthStatus:\tHealthy\n"
            "\tSubSystem:\tHostAuth\n"
            "\tErrCount:\t1\n"
            "\tLastSet:\tTue Nov 14 22:13:20 2023\n"
            "\tLastReset:\tTue Nov 14 23:13:20 2023\n"
            "\tLastCode:\t-1\n"
            "\tLastReason:\tCannot contact any KDC\n"
            "\tLastOperation:\tHost authenticate\n"
            "\n";
        EXPECT_EQ(DumpSystemHealth(), "===============System Health===================\n" + hostAuth);

        // Two records in name order; one never reset.
        g_now += 60;
        SetSubSystemHealth(SUBSYS_SMB, SMBException(__FILE__, __LINE__, "Logon failure", 0xC000006D),
                           "Open NetLogon Secure Channel");
        SetSubSystemHealth(SUBSYS_SMB, SMBException(__FILE__, __LINE__, "Logon failure", 0xC000006D),
                           "Open NetLogon Secure Channel");
        const std::string smb =
            "\tHealthStatus:\tUnhealthy\n"
            "\tSubSystem:\tSMB\n"
            "\tErrCount:\t2\n"
            "\tLastSet:\tTue Nov 14 23:14:20 2023\n"
            "\tLastReset:\tNever\n"
            "\tLastCode:\t-1073741715\n"
            "\tLastReason:\tLogon failure\n"
            "\tLastOperation:\tOpen NetLogon Secure Channel\n"
            "\n";
        EXPECT_EQ(DumpSystemHealth(), "===============System Health===================\n" + hostAuth + smb);
    });
}

}  // namespace
}  // namespace vexo::test
