#include "audit/audit_trail.h"
#include "tests/support/audit_test_env.h"
#include "tests/support/child.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

using vexo::test::AuditTestEnv;
using vexo::test::runInChild;

namespace {

const char* const kProduct = "Vorantis Suite";
const char* const kGuid = "0123ABCD-4567-89AB-CDEF-0123456789AB";

struct timeval at(long long seconds, long long microseconds)
{
    struct timeval tv {};
    tv.tv_sec = seconds;
    tv.tv_usec = microseconds;
    return tv;
}

int ticket(const char* user = "alice", uint64_t pid = 4242, const char* session = nullptr, const char* text = "T-1")
{
    struct timeval when = at(1700000000, 0);
    return SetAuditTrailEvent(kProduct, "elevo", 2, &when, "m", user, nullptr, session, pid, AUDIT_PARAM_UTF8STRING,
                              text, AUDIT_PARAM_END);
}

}  // namespace

TEST(AuditEventApi, RequiredNames)
{
    runInChild([] {
        AuditTestEnv env;
        env.placeLibrary();
        struct timeval when = at(1, 0);
        EXPECT_EQ(SetAuditTrailEvent("", "elevo", 2, &when, "m", "alice", nullptr, nullptr, 1, AUDIT_PARAM_END), 2);
        EXPECT_EQ(SetAuditTrailEvent(nullptr, "elevo", 2, &when, "m", "alice", nullptr, nullptr, 1, AUDIT_PARAM_END),
                  2);
        EXPECT_EQ(SetAuditTrailEvent(kProduct, "", 2, &when, "m", "alice", nullptr, nullptr, 1, AUDIT_PARAM_END), 2);
        EXPECT_EQ(SetAuditTrailEvent(kProduct, nullptr, 2, &when, "m", "alice", nullptr, nullptr, 1, AUDIT_PARAM_END),
                  2);
        EXPECT_EQ(env.logMatching("Invalid value for productName.").size(), 2u);
        EXPECT_EQ(env.logMatching("Invalid value for categoryName.").size(), 2u);
        EXPECT_TRUE(env.callLines().empty());
        EXPECT_EQ(ticket(nullptr), 2);
        EXPECT_EQ(ticket(""), 2);
        EXPECT_EQ(env.logMatching("Invalid value for userName.").size(), 2u);
        EXPECT_TRUE(env.records().empty());
    });
}

TEST(AuditEventApi, NoTargetsExaminesNothing)
{
    runInChild([] {
        AuditTestEnv env({{"audittrail.targets", "0"}});
        EXPECT_EQ(SetAuditTrailEvent(kProduct, "elevo", 2, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 16), 0);
        EXPECT_EQ(env.logMatching("No targets are specified, do nothing and return.").size(), 1u);
        EXPECT_TRUE(env.logMatching("Unknown parameter type").empty());
    });
}

TEST(AuditEventApi, MalformedLists)
{
    runInChild([] {
        AuditTestEnv env;
        struct timeval when = at(1, 0);
        int wide = 0;
        EXPECT_EQ(SetAuditTrailEvent(kProduct, "elevo", 2, &when, "m", "alice", nullptr, nullptr, 1,
                                     AUDIT_PARAM_UTF8STRING, "first", AUDIT_PARAM_WSTRING, &wide,
                                     AUDIT_PARAM_UTF8STRING, "last\nline", AUDIT_PARAM_END),
                  3);
        EXPECT_EQ(env.logMatching("UTF8STRING: first").size(), 1u);
        EXPECT_EQ(env.logMatching("WSTRING: <parameter type is not supported>").size(), 1u);
        EXPECT_EQ(env.logMatching("UTF8STRING: last\\nline").size(), 1u);

        EXPECT_EQ(SetAuditTrailEvent(kProduct, "elevo", 2, &when, "m", "alice", nullptr, nullptr, 1,
                                     AUDIT_PARAM_UTF8STRING, "before", 16, "after", AUDIT_PARAM_UTF8STRING, "unread",
                                     AUDIT_PARAM_END),
                  4);
        EXPECT_EQ(env.logMatching("UTF8STRING: before").size(), 1u);
        EXPECT_EQ(env.logMatching("Unknown parameter type 16, parameter list is malformed.").size(), 1u);
        EXPECT_TRUE(env.logMatching("unread").empty());
        EXPECT_TRUE(env.records().empty());
    });
}

TEST(AuditEventApi, DumpLines)
{
    runInChild([] {
        AuditTestEnv env({{"audittrail.targets", "1"}});
        struct timeval when = at(1700000000, 42);
        struct timeval stamp = at(5, 6);
        EXPECT_EQ(SetAuditTrailEvent(kProduct, "Kerberos", 1, &when, "m\x01", "alice", nullptr, nullptr, 9,
                                     AUDIT_PARAM_UINT16, 65535, AUDIT_PARAM_UINT32, 4000000000u, AUDIT_PARAM_UINT64,
                                     18446744073709551615ull, AUDIT_PARAM_INT16, -2, AUDIT_PARAM_INT32, -3,
                                     AUDIT_PARAM_INT64, -4ll, AUDIT_PARAM_FLOAT, 2.5, AUDIT_PARAM_BYTE, 0xAB,
                                     AUDIT_PARAM_WCHAR, 0x263A, AUDIT_PARAM_EPOCHTIME, &stamp, AUDIT_PARAM_EPOCHTIME,
                                     nullptr, AUDIT_PARAM_UTF8STRING, nullptr, AUDIT_PARAM_END),
                  1);
        for (const char* line :
             {"AuditTrailEvent: Vorantis Suite Kerberos 1 1700000000.42 m\\x01 alice <userSid> (null) 9",
              "UINT16: 65535", "UINT32: 4000000000", "UINT64: 18446744073709551615", "INT16: -2", "INT32: -3",
              "INT64: -4", "FLOAT: 2.500000", "BYTE: 0xab", "WCHAR: 0x263a", "EPOCHTIME: tv_sec=5, tv_usec=6",
              "EPOCHTIME: (null)", "UTF8STRING: (null)"})
            EXPECT_EQ(env.logMatching(line).size(), 1u) << line;
    });
}

TEST(AuditEventApi, SessionFromTheEnvironment)
{
    struct Row {
        const char* value;
        bool taken;
    } rows[] = {{kGuid, true}, {"0123abcd-4567-89ab-cdef-0123456789ab", true}, {"not-a-guid", false}, {nullptr, false}};
    for (const Row& row : rows) {
        runInChild([&] {
            AuditTestEnv env({{"audittrail.targets", "3"}});
            env.placeLibrary();
            if (row.value != nullptr)
                setenv("ZQ_SESSION_ID", row.value, 1);
            else
                unsetenv("ZQ_SESSION_ID");
            EXPECT_EQ(ticket(), 0);
            auto records = env.records();
            ASSERT_EQ(records.size(), 1u);
            auto sends = env.callsMatching("Send 0");
            ASSERT_EQ(sends.size(), 1u);
            if (row.taken) {
                EXPECT_NE(records[0].find(std::string("ZQSessID=") + row.value + " "), std::string::npos);
                EXPECT_NE(sends[0].find(std::string("session=\"") + row.value + "\""), std::string::npos);
            } else {
                EXPECT_NE(records[0].find("ZQSessID=N/A "), std::string::npos);
                EXPECT_NE(sends[0].find("session=(null)"), std::string::npos);
                EXPECT_EQ(env.logMatching("No session ID provided. Read a string suppose to be session ID").size(), 1u);
            }
            // A session the caller passes wins.
            EXPECT_EQ(ticket("alice", 1, "given"), 0);
            EXPECT_NE(env.records().back().find("ZQSessID=given "), std::string::npos);
        });
    }
}

TEST(AuditEventApi, ProcessIdDefaultsToTheCaller)
{
    runInChild([] {
        AuditTestEnv env;
        EXPECT_EQ(ticket("alice", 0), 0);
        auto records = env.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].find(" pid=" + std::to_string(getpid()) + " "), std::string::npos) << records[0];
        EXPECT_EQ(env.logMatching("No processID provided, getting process ID.").size(), 1u);
    });
}

TEST(AuditEventApi, AdvancedMonitoringOverrides)
{
    runInChild([] {
        AuditTestEnv env({{"audittrail.targets", "3"}});
        env.placeLibrary();
        struct timeval stamp = at(1600000000, 5000);
        struct timeval when = at(1700000000, 0);
        EXPECT_EQ(SetAuditTrailEvent(kProduct, "Vashtrel Advanced Monitoring", 200, &when, "m", "root", nullptr,
                                     nullptr, 1, AUDIT_PARAM_UTF8STRING, "execve", AUDIT_PARAM_UTF8STRING, "0",
                                     AUDIT_PARAM_EPOCHTIME, &stamp, AUDIT_PARAM_UTF8STRING, "alice@corp.example",
                                     AUDIT_PARAM_UTF8STRING, "1000", AUDIT_PARAM_UINT64, 7777ull,
                                     AUDIT_PARAM_UTF8STRING, "1", AUDIT_PARAM_UTF8STRING, "1000",
                                     AUDIT_PARAM_UTF8STRING, "1000", AUDIT_PARAM_UTF8STRING, "/",
                                     AUDIT_PARAM_UTF8STRING, "/bin/true", AUDIT_PARAM_UTF8STRING, "1",
                                     AUDIT_PARAM_UTF8STRING, "true", AUDIT_PARAM_END),
                  0);
        auto sends = env.callsMatching("Send 0");
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_NE(sends[0].find("time=1600000000.005000"), std::string::npos) << sends[0];
        EXPECT_NE(sends[0].find("pid=7777 "), std::string::npos) << sends[0];
        EXPECT_NE(sends[0].find("8:\"alice@corp.example\""), std::string::npos) << sends[0];
        auto records = env.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].find("pid=7777 utc=1600000000005 "), std::string::npos) << records[0];
        EXPECT_NE(records[0].find("timestamp=1600000000.005 auid=alice uid=1000 procid=7777 "), std::string::npos)
            << records[0];
    });
}

TEST(AuditEventApi, FirstFailingTargetWins)
{
    runInChild([] {
        AuditTestEnv env({{"audittrail.targets", "3"}});
        env.placeLibrary("zuriveriz", "result.Send=5\nresult.Connect=7\n");
        EXPECT_EQ(ticket(), 7);
        EXPECT_EQ(env.records().size(), 1u);
    });
    runInChild([] {
        AuditTestEnv env({{"audittrail.targets", "3"}});
        env.placeLibrary();
        struct timeval when = at(1, 0);
        EXPECT_EQ(SetAuditTrailEvent(kProduct, "elevo", 3, &when, "m", "alice", nullptr, nullptr, 1, AUDIT_PARAM_END),
                  6);
        EXPECT_EQ(env.callsMatching("Send 0").size(), 1u);
    });
}

TEST(AuditEventApi, TrustedPathOnAnUnjoinedMachineSkipsTheLibrary)
{
    runInChild([] {
        AuditTestEnv env({{"audittrail.targets", "3"}});
        env.placeLibrary();
        struct timeval when = at(1, 0);
        EXPECT_EQ(SetAuditTrailEvent(kProduct, "Trusted Path", 2700, &when, "m", "alice", nullptr, nullptr, 1,
                                     AUDIT_PARAM_UTF8STRING, "dc1", AUDIT_PARAM_END),
                  0);
        EXPECT_EQ(env.records().size(), 1u);
        EXPECT_TRUE(env.callsMatching("Send").empty());
    });
    runInChild([] {
        AuditTestEnv env({{"audittrail.targets", "3"},
                          {"audittrail.Vorantis_Suite.Trusted_Path.machinecred.skipzq", "No"}});
        env.placeLibrary();
        struct timeval when = at(1, 0);
        EXPECT_EQ(SetAuditTrailEvent(kProduct, "Trusted Path", 2700, &when, "m", "alice", nullptr, nullptr, 1,
                                     AUDIT_PARAM_UTF8STRING, "dc1", AUDIT_PARAM_END),
                  0);
        EXPECT_EQ(env.callsMatching("Send 0").size(), 1u);
    });
}

TEST(AuditEventApi, AdvancedMonitoringRulesNeedTheExpectedParameters)
{
    runInChild([] {
        AuditTestEnv env({{"audittrail.targets", "3"}});
        env.placeLibrary();
        struct timeval when = at(1700000000, 0);
        EXPECT_EQ(SetAuditTrailEvent(kProduct, "Vashtrel Advanced Monitoring", 200, &when, "m", "root", nullptr,
                                     nullptr, 11, AUDIT_PARAM_UTF8STRING, "execve", AUDIT_PARAM_UTF8STRING, "0",
                                     AUDIT_PARAM_EPOCHTIME, nullptr, AUDIT_PARAM_UTF8STRING, nullptr,
                                     AUDIT_PARAM_UTF8STRING, "1000", AUDIT_PARAM_UTF8STRING, "7777",
                                     AUDIT_PARAM_UTF8STRING, "1", AUDIT_PARAM_UTF8STRING, "1000",
                                     AUDIT_PARAM_UTF8STRING, "1000", AUDIT_PARAM_UTF8STRING, "/",
                                     AUDIT_PARAM_UTF8STRING, "/bin/true", AUDIT_PARAM_UTF8STRING, "1",
                                     AUDIT_PARAM_UTF8STRING, "a@b", AUDIT_PARAM_END),
                  0);
        auto sends = env.callsMatching("Send 0");
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_NE(sends[0].find("time=1700000000.000000 "), std::string::npos) << sends[0];
        EXPECT_NE(sends[0].find("pid=11 "), std::string::npos) << sends[0];
        auto records = env.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].find("pid=11 utc=1700000000000 "), std::string::npos) << records[0];
        EXPECT_NE(records[0].find("timestamp= auid= uid=1000 procid=7777 "), std::string::npos) << records[0];
        EXPECT_TRUE(vexo::test::endsWith(records[0], "args=a@b")) << records[0];
    });
}
