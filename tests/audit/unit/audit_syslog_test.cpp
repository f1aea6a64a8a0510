/*
 * Sends audit events through SetAuditTrailEvent_Syslog and checks the return code together with
 * the text that reaches the log. A test builds the parameter list with ParamBuilder, makes the
 * call, then reads the written records back from its AuditTestEnv. These bodies run in child
 * processes, so loaded libraries, properties and thread tags do not carry over from one case to
 * the next. The last test calls formatAuditEventText directly and needs neither environment nor
 * child.
 */
#include "audit/audit_trail_plugin.h"
#include "tests/support/audit_test_env.h"
#include "tests/support/child.h"

#include "runtime/log.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace vexo;
using vexo::test::AuditTestEnv;
using vexo::test::ParamBuilder;
using vexo::test::runInChild;

namespace {

// Pins the time, the module "m" and pid 4242, so tests vary only what they assert on. The user SID
// pointer is null here, and a null session is rendered as N/A. The list is passed by address, so
// the builder has to outlive the call.
int syslogEvent(const char* category, uint32_t id, ParamBuilder& params, const char* user = "alice",
                const char* session = nullptr, const char* product = "Vorantis Suite")
{
    struct timeval when {};
    when.tv_sec = 1700000000;
    when.tv_usec = 123456;
    return SetAuditTrailEvent_Syslog(product, category, id, &when, "m", user, nullptr, session, 4242,
                                     &params.list());
}

// The start of a record as the log shows it, including the two blanks after INFO. Finding it
// intact shows that nothing was inserted between the level and the product name.
const std::string kHead = "INFO  AUDIT_TRAIL|Vorantis Suite|";

}  // namespace

TEST(AuditSyslog, GoldenRecord)
{
    runInChild([] {
        AuditTestEnv env;
        ParamBuilder p;
        p.text("sshd").text("pts/0").text("10.0.0.5").text("a=b|c\\d");
        int userSid = 7;
        struct timeval when {};
        when.tv_sec = 1700000000;
        // The record carries milliseconds: 1700000000 s and 123456 us become utc=1700000000123,
        // with the last three digits cut off.
        when.tv_usec = 123456;
        // The product passed is "X", yet the record is expected to name Vorantis Suite; the later
        // search for "|X|" confirms that the argument does not reach the header.
        EXPECT_EQ(SetAuditTrailEvent_Syslog("X", "PAM", 101, &when, "m", "alice", &userSid,
                                            "0123ABCD-4567-89AB-CDEF-0123456789AB", 4242, &p.list()),
                  0);
        auto records = env.records();
        ASSERT_EQ(records.size(), 1u);
        // Only values are escaped, not the separators of the record itself. The reason a=b|c\d is
        // written as a\=b\|c\\d, so a reader can still split on bare bars and equal signs.
        const std::string expected =
            "INFO  AUDIT_TRAIL|Vorantis Suite|PAM|1.0|101|PAM authentication denied|5|user=alice pid=4242 "
            "utc=1700000000123 vorantisEventID=24101 ZQSessID=0123ABCD-4567-89AB-CDEF-0123456789AB ZQInst=N/A "
            "status=DENIED service=sshd tty=pts/0 client=10.0.0.5 reason=a\\=b\\|c\\\\d";
        // Comparing the end leaves whatever the logger writes before the level out of the test.
        EXPECT_TRUE(vexo::test::endsWith(records[0], expected)) << records[0];
        EXPECT_EQ(records[0].find("|X|"), std::string::npos);
        // No library was placed in this environment, which is also why the record says ZQInst=N/A.
        // The notice must appear exactly once.
        EXPECT_EQ(env.logMatching("ZQ audit trail library is unavailable").size(), 1u);
    });
}

TEST(AuditSyslog, Refusals)
{
    struct Row {
        const char* category;
        uint32_t id;
        // The count has to equal what the event defines: PAM 100 defines three parameters, so two
        // give result 7.
        int params;  // texts, or -1 for PAM 103 with a FLOAT
        int result;
        std::vector<std::string> lines;
    } rows[] = {
        {"PAM", 100, 2, 7,
         {"Invalid number of parameters for the event ID 100: 3 parameter(s) is defined but the event is set "
          "with 2 parameter(s)."}},
        {"Pam", 100, 3, 5, {"Invalid category Pam", "Failed to get category ID for Pam"}},
        {"elevo", 3, 1, 6, {"Invalid event ID 3"}},
        {"PAM", 103, -1, 9, {"Parameter type 7 not supported"}},
    };
    for (const Row& row : rows) {
        runInChild([&] {
            AuditTestEnv env;
            ParamBuilder p;
            // The FLOAT sits third among six parameters, so the count is accepted and the type is
            // what gets refused. The loop below then adds nothing, because 0 < -1 is false.
            if (row.params < 0)
                p.text("a").text("b").real(1.5).text("d").text("e").text("f");
            for (int i = 0; i < row.params; ++i)
                p.text("v");
            EXPECT_EQ(syslogEvent(row.category, row.id, p), row.result) << row.category << " " << row.id;
            // Each message must be logged exactly once. "Pam" yields two different messages, and
            // its refusal shows that category names are case-sensitive.
            for (const std::string& line : row.lines)
                EXPECT_EQ(env.logMatching(line).size(), 1u) << line;
            EXPECT_TRUE(env.records().empty());
        });
    }
}

TEST(AuditSyslog, Renderings)
{
    // The value under test is the second parameter of elevo 101, which is the last field of the
    // record, so comparing the end of the line is enough. A null string or time leaves the field
    // empty but keeps its name, and 999999 us is cut to .999 instead of being rounded up to the
    // next second.
    struct Row {
        std::function<void(ParamBuilder&)> add;
        std::string text;
    } rows[] = {
        {[](ParamBuilder& p) { p.i32(-5); }, "exitcode=-5"},
        {[](ParamBuilder& p) { p.u32(4294967295u); }, "exitcode=4294967295"},
        {[](ParamBuilder& p) { p.u64(18446744073709551615ull); }, "exitcode=18446744073709551615"},
        {[](ParamBuilder& p) { p.i64(-5); }, "exitcode=-5"},
        {[](ParamBuilder& p) { p.i64(INT64_MIN); }, "exitcode=-9223372036854775808"},
        {[](ParamBuilder& p) { p.time(1700000000, 999999); }, "exitcode=1700000000.999"},
        {[](ParamBuilder& p) { p.nullOf(AUDIT_PARAM_UTF8STRING); }, "command=x exitcode="},
        {[](ParamBuilder& p) { p.nullOf(AUDIT_PARAM_EPOCHTIME); }, "command=x exitcode="},
    };
    for (const Row& row : rows) {
        runInChild([&] {
            AuditTestEnv env;
            ParamBuilder p;
            p.text("x");
            row.add(p);
            EXPECT_EQ(syslogEvent("elevo", 101, p), 0);
            auto records = env.records();
            ASSERT_EQ(records.size(), 1u);
            EXPECT_TRUE(vexo::test::endsWith(records[0], row.text)) << records[0];
        });
    }
}

TEST(AuditSyslog, EventWithoutParametersWritesItsFormat)
{
    runInChild([] {
        AuditTestEnv env;
        ParamBuilder p;
        // This event takes no parameters, so an empty list is valid and its fixed text ends the
        // record unchanged.
        EXPECT_EQ(syslogEvent("Felstrand UNIX Agent", 2000, p), 0);
        auto records = env.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(vexo::test::endsWith(records[0], "ZQSessID=N/A ZQInst=N/A status=SUCCESS service=agentrix"))
            << records[0];
    });
}

TEST(AuditSyslog, InfoDisabledWritesNothing)
{
    runInChild([] {
        AuditTestEnv env({{"log.client.audittrail", "WARN"}});
        ParamBuilder p;
        p.text("T-1");
        // A result of 0 does not prove that a record was written: with the level at WARN the INFO
        // record is dropped and the call still succeeds.
        EXPECT_EQ(syslogEvent("elevo", 2, p), 0);
        EXPECT_TRUE(env.records().empty());
    });
}

TEST(AuditSyslog, ThreadTagIsLeftOutAndKept)
{
    runInChild([] {
        AuditTestEnv env;
        Logger::setThreadLogTag("t1");
        ParamBuilder p;
        p.text("T-1");
        EXPECT_EQ(syslogEvent("elevo", 2, p), 0);
        // The caller's tag must still be set after the call, although the record itself is written
        // without it.
        EXPECT_EQ(Logger::threadLogTag(), "t1");
        auto records = env.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].find("t1"), std::string::npos) << records[0];
        EXPECT_NE(records[0].find(kHead), std::string::npos);
    });
}

TEST(AuditSyslog, OutsideTextCannotForgeRecordsOrFields)
{
    runInChild([] {
        AuditTestEnv env;
        ParamBuilder p;
        p.text("T-1\nAUDIT_TRAIL|x");
        EXPECT_EQ(syslogEvent("elevo", 2, p), 0);
        ParamBuilder q;
        q.text("T-2");
        // The forged pid is escaped inside the user value as alice pid\=1\|x, so the only bare
        // pid= in the record is the real 4242.
        EXPECT_EQ(syslogEvent("elevo", 2, q, "alice pid=1|x"), 0);
        ParamBuilder r;
        // The escape byte becomes the visible text \x1B, while the two UTF-8 bytes of the accented
        // letter pass through unchanged.
        r.text("esc\x1b caf\xc3\xa9");
        EXPECT_EQ(syslogEvent("elevo", 2, r, "bob", "sess\nion"), 0);

        auto lines = env.logLines();
        auto records = env.records();
        ASSERT_EQ(records.size(), 3u);
        EXPECT_TRUE(vexo::test::endsWith(records[0], "ticket=T-1\\nAUDIT_TRAIL\\|x")) << records[0];
        EXPECT_NE(records[1].find("user=alice pid\\=1\\|x pid=4242"), std::string::npos) << records[1];
        EXPECT_TRUE(vexo::test::endsWith(records[2], "ticket=esc\\x1B caf\xc3\xa9")) << records[2];
        EXPECT_NE(records[2].find("ZQSessID=sess\\nion ZQInst"), std::string::npos) << records[2];
        // Looks at every log line, not just the recognised records, since a raw line feed would
        // put the forged text on a line of its own. The escaped form reads AUDIT_TRAIL\|x and does
        // not match.
        for (const std::string& line : lines)
            EXPECT_EQ(line.find("AUDIT_TRAIL|x"), std::string::npos) << line;
    });
}

TEST(AuditSyslog, InstallationNameIsEscaped)
{
    runInChild([] {
        AuditTestEnv env;
        // The installation name comes from the library, so the library is placed before the event
        // is sent. The blank in the name is kept and only the equal sign is escaped.
        env.placeLibrary("zuriveriz", "installation_name=Lab Audit=1\n");
        ParamBuilder p;
        p.text("T-1");
        EXPECT_EQ(syslogEvent("elevo", 2, p), 0);
        auto records = env.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].find("ZQInst=Lab Audit\\=1 status=SUCCESS"), std::string::npos) << records[0];
    });
}

TEST(AuditSyslog, FormattingWithTooFewRecordsFails)
{
    char out[64];
    AuditTrailParamList none;
    EXPECT_FALSE(formatAuditEventText(out, sizeof out, "a=%s", none));
    ParamBuilder p;
    p.text("1").text("2");
    // Surplus parameters are refused just like missing ones: one %s accepts exactly one.
    EXPECT_FALSE(formatAuditEventText(out, sizeof out, "a=%s", p.list()));
    ParamBuilder q;
    q.text("0123456789");
    // Truncation counts as success. Eight bytes hold "a=", five digits and the terminating null,
    // so 0123456789 is cut after the 4.
    EXPECT_TRUE(formatAuditEventText(out, 8, "a=%s", q.list()));
    EXPECT_STREQ(out, "a=01234");
}
