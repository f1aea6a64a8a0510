#include "audit/audit_trail_plugin.h"
#include "tests/support/audit_test_env.h"
#include "tests/support/child.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <stdexcept>
#include <string>
#include <vector>

using namespace vexo;
using vexo::test::AuditTestEnv;
using vexo::test::ParamBuilder;
using vexo::test::runInChild;

namespace {

int zqEvent(ParamBuilder& params, const char* session = nullptr, const void* sid = nullptr)
{
    struct timeval when {};
    when.tv_sec = 1700000000;
    when.tv_usec = 123456;
    return SetAuditTrailEvent_ZQ("Vorantis Suite", "PAM", 101, &when, "m", "alice", sid, session, 4242,
                                 &params.list());
}

// The command names of the call log, without the version calls.
std::vector<std::string> commands(const AuditTestEnv& env)
{
    std::vector<std::string> out;
    for (const std::string& line : env.callLines()) {
        for (const char* c : {"Send ", "Connect ", "Disconnect "}) {
            if (line.rfind(c, 0) == 0)
                out.push_back(std::string(c).substr(0, std::string(c).size() - 1));
        }
    }
    return out;
}

}  // namespace

TEST(AuditLibraryTarget, DecodedRecord)
{
    runInChild([] {
        AuditTestEnv env;
        env.placeLibrary();
        int sid = 99;
        ParamBuilder p;
        p.text("sshd\n2").u32(7).u64(18446744073709551615ull).i32(-5).i64(-6).real(1.5).time(1600000000, 5000);
        p.nullOf(AUDIT_PARAM_UTF8STRING);
        EXPECT_EQ(zqEvent(p, nullptr, &sid), 0);
        auto sends = env.callsMatching("Send ");
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_EQ(sends[0],
                  "Send 0 product=\"Vorantis Suite\" category=\"PAM\" eventId=101 time=1700000000.123456 "
                  "machine=\"m\" user=\"alice\" sid=0 session=(null) pid=4242 count=8 zero28=0 zero56=0 zero84=0 "
                  "zero100=0 params=[8:\"sshd\\n2\" 2:7 3:18446744073709551615 5:-5 6:-6 7:1.5 "
                  "12:1600000000.005000 8:(null)]");
        EXPECT_TRUE(env.callsMatching("Connect").empty());
        EXPECT_TRUE(env.callsMatching("Disconnect").empty());

        ParamBuilder none;
        EXPECT_EQ(zqEvent(none, "0123ABCD-4567-89AB-CDEF-0123456789AB"), 0);
        sends = env.callsMatching("Send ");
        ASSERT_EQ(sends.size(), 2u);
        EXPECT_NE(sends[1].find("session=\"0123ABCD-4567-89AB-CDEF-0123456789AB\" pid=4242 count=0 "),
                  std::string::npos)
            << sends[1];
    });
}

TEST(AuditLibraryTarget, Reconnect)
{
    struct Row {
        const char* control;
        int result;
        std::vector<std::string> sequence;
        std::string line;
    } rows[] = {
        {"result.Send=5\nerrno.Send=42\nresult.Connect=7\nerrno.Connect=3\n", 7, {"Send", "Disconnect", "Connect"},
         "Fail to send audit trail events to PLOVERD rc=5 (atapiErrno=42). Try to connect to PLOVERD again .... "},
        {"result.Send=5\nresult.Connect=7\nerrno.Connect=3\n", 7, {"Send", "Disconnect", "Connect"},
         "Failed to connect to PLOVERD rc=7 (atapiErrno=3). Skip sending current audit trail event to PLOVERD. "},
        {"result.Send=5,0\n", 0, {"Send", "Disconnect", "Connect", "Send"}, ""},
        {"result.Send=5,9\nerrno.Send=4\n", 9, {"Send", "Disconnect", "Connect", "Send"},
         "INFO  audittrail.plugin Fail to send audit trail events to PLOVERD rc=9 (atapiErrno:4). Skip sending "
         "current audit trail event to PLOVERD."},
    };
    for (const Row& row : rows) {
        runInChild([&] {
            AuditTestEnv env;
            env.placeLibrary("zuriveriz", row.control);
            ParamBuilder p;
            p.text("x");
            EXPECT_EQ(zqEvent(p), row.result) << row.control;
            EXPECT_EQ(commands(env), row.sequence) << row.control;
            if (!row.line.empty()) {
                EXPECT_EQ(env.logMatching(row.line).size(), 1u) << row.line;
            }
        });
    }
}

TEST(AuditLibraryTarget, AbsentLibrary)
{
    runInChild([] {
        AuditTestEnv env;
        EXPECT_EQ(FindZQAuditTrailLib(), 1);
        ParamBuilder p;
        EXPECT_EQ(zqEvent(p), 1);
        EXPECT_EQ(env.logMatching("ZQ audit trail library is unavailable").size(), 2u);
    });
}

TEST(AuditLibraryTarget, ExceptionReachesTheCallerAndTheNextEventIsSent)
{
    runInChild([] {
        AuditTestEnv env({{"audittrail.targets", "3"}});
        env.placeLibrary("zuriveriz", "throw.Send=std\n");
        struct timeval when {};
        try {
            SetAuditTrailEvent("Vorantis Suite", "elevo", 2, &when, "m", "alice", nullptr, nullptr, 1,
                               AUDIT_PARAM_UTF8STRING, "T-1", AUDIT_PARAM_END);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "zuriveriz stand-in: scripted exception");
        }
        EXPECT_TRUE(env.records().empty());
        EXPECT_EQ(SetAuditTrailEvent("Vorantis Suite", "elevo", 2, &when, "m", "alice", nullptr, nullptr, 1,
                                     AUDIT_PARAM_UTF8STRING, "T-2", AUDIT_PARAM_END),
                  0);
        EXPECT_EQ(env.callsMatching("Send 0").size(), 1u);
        EXPECT_EQ(env.records().size(), 1u);
#if defined(__SANITIZE_ADDRESS__)
        // The list of the event that threw was released.
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
    });
}
