// Audit records that would pass the logger's record limit are cut by the
// syslog target itself: texts give way a whole escape or character at a
// time, marked with "...", and every field of the record stays.
#include "audit/audit_escape.h"
#include "audit/audit_record_fit.h"
#include "audit/audit_trail_plugin.h"
#include "tests/support/audit_test_env.h"
#include "tests/support/child.h"

#include "runtime/log.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace vexo;
using vexo::test::AuditTestEnv;
using vexo::test::ParamBuilder;
using vexo::test::runInChild;

namespace {

// The record as the logger made it (the log file's own time stamp left out).
std::string recordOf(const std::string& line)
{
    const std::size_t at = line.find("INFO  ");
    return at == std::string::npos ? std::string() : line.substr(at);
}

// Writes one event through the syslog target and returns its record.
std::string writeEvent(AuditTestEnv& env, const char* category, uint32_t id, ParamBuilder& params,
                       const std::string& user, const char* session = nullptr)
{
    struct timeval when {};
    when.tv_sec = 1700000000;
    EXPECT_EQ(SetAuditTrailEvent_Syslog("Vorantis Suite", category, id, &when, "m", user.c_str(), nullptr, session,
                                        4242, &params.list()),
              0);
    std::vector<std::string> records = env.records();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? std::string() : recordOf(records.front());
}

// The value of "key=" in a record: up to the next " word=" or the end.
std::string valueOf(const std::string& record, const std::string& key, const std::string& next)
{
    const std::size_t start = record.find(key);
    if (start == std::string::npos)
        return "<absent>";
    const std::size_t from = start + key.size();
    const std::size_t end = next.empty() ? record.size() : record.find(next, from);
    return record.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

std::string repeat(const std::string& piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// An escaped text cut with a mark reads back as a prefix of the original.
void expectCutPrefix(const std::string& cut, const std::string& original)
{
    ASSERT_TRUE(cut.ends_with("...")) << cut;
    std::string back;
    ASSERT_TRUE(auditUnescape(cut.substr(0, cut.size() - 3), back)) << cut;
    EXPECT_EQ(original.compare(0, back.size(), back), 0) << cut;
}

}  // namespace

TEST(AuditRecordFit, EscapeOfBytesOutsideUtf8)
{
    const std::pair<std::string, std::string> rows[] = {
        {"caf\xe9", "caf\\xE9"},
        {"\xff\xfe", "\\xFF\\xFE"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"\xc0\xaf", "\\xC0\\xAF"},                      // overlong '/'
        {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},             // overlong, three bytes
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},             // a surrogate
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},    // above U+10FFFF
        {"\xc3", "\\xC3"},                               // cut at the end
        {"\xe2\x82=", "\\xE2\\x82\\="},                  // cut before a field character
        {"\x80x", "\\x80x"},                             // a lone continuation byte
    };
    for (const auto& [in, out] : rows) {
        EXPECT_EQ(auditEscape(in.c_str()), out);
        std::string back;
        ASSERT_TRUE(auditUnescape(out, back)) << out;
        EXPECT_EQ(back, in);
    }
    EXPECT_EQ(auditEscapeControls("a=caf\xe9"), "a=caf\\xE9");
    // A bounded buffer keeps a character whole or leaves it out.
    char buf[4];
    EXPECT_EQ(auditEscape(buf, sizeof buf, "ab\xe2\x82\xac"), nullptr);
    EXPECT_STREQ(buf, "ab");
}

TEST(AuditRecordFit, CutKeepsWholeUnits)
{
    struct Row {
        std::string text;
        std::size_t limit;
        std::string cut;
    } rows[] = {
        {"abcdef", 6, "abcdef"},
        {"abcdef", 5, "ab..."},
        {"abcdef", 3, "..."},
        {"abcdef", 2, ""},
        {"\\x01\\x01", 7, "\\x01..."},
        {"\\x01\\x01", 6, "..."},
        {"a\\=bcd", 5, "a..."},
        {"\\\\x41yz", 6, "\\\\x..."},  // an escaped backslash before an "x"
        {"a\xc3\xa9\xe2\x82\xac" "b", 6, "a\xc3\xa9..."},
        {"a\xc3\xa9\xe2\x82\xac" "b", 5, "a..."},
    };
    for (const Row& row : rows)
        EXPECT_EQ(cutEscapedText(row.text, row.limit), row.cut) << row.text << " " << row.limit;
}

TEST(AuditRecordFit, LongestTextsGiveWayFirst)
{
    std::string longer(40, 'a');
    std::string middle(20, 'b');
    std::string shorter(5, 'c');
    EXPECT_FALSE(fitEscapedTexts({&longer, &middle, &shorter}, 65));
    EXPECT_EQ(longer.size(), 40u);
    EXPECT_TRUE(fitEscapedTexts({&longer, &middle, &shorter}, 35));
    EXPECT_EQ(shorter, "ccccc");
    EXPECT_EQ(longer, std::string(12, 'a') + "...");
    EXPECT_EQ(middle, std::string(12, 'b') + "...");
    std::string a(10, 'a');
    std::string b(10, 'b');
    EXPECT_TRUE(fitEscapedTexts({&a, &b}, 0));
    EXPECT_EQ(a + b, "");
}

// 444 control bytes escape to 1,776 characters; with a 300-byte user the
// ticket gives way and the record still ends with it, within the limit.
TEST(AuditRecordFit, TicketGivesWayAndTheRecordStaysWhole)
{
    runInChild([] {
        AuditTestEnv env;
        const std::string content(444, '\x01');
        const std::string user = std::string(296, 'u') + "-end";
        ParamBuilder p;
        p.text(content.c_str());
        const std::string record = writeEvent(env, "elevo", 2, p, user);
        EXPECT_LE(record.size(), Logger::MAX_RECORD_LENGTH);
        // As much as fits: one more escape would pass the limit.
        EXPECT_GT(record.size() + 4, Logger::MAX_RECORD_LENGTH) << record;
        EXPECT_NE(record.find("|user=" + user + " pid=4242 utc=1700000000000 vorantisEventID=30002 "
                              "ZQSessID=N/A ZQInst=N/A status=SUCCESS ticket=\\x01"),
                  std::string::npos)
            << record;
        expectCutPrefix(valueOf(record, " ticket=", ""), content);
        EXPECT_EQ(env.logMatching("The audit trail record is cut from").size(), 1u);
    });
}

// Every field of an event with several texts keeps its key; the texts
// share the room.
TEST(AuditRecordFit, EveryFieldKeepsItsKey)
{
    runInChild([] {
        AuditTestEnv env;
        const std::string command = repeat("|", 400);
        const std::string runas(600, 'r');
        const std::string reason = "short";
        ParamBuilder p;
        p.text(command.c_str()).text(runas.c_str()).text(reason.c_str());
        const std::string record = writeEvent(env, "elevo", 1, p, "alice");
        EXPECT_LE(record.size(), Logger::MAX_RECORD_LENGTH);
        const std::string commandText = valueOf(record, " command=", " runas=");
        const std::string runasText = valueOf(record, " runas=", " reason=");
        expectCutPrefix(commandText, command);
        expectCutPrefix(runasText, runas);
        EXPECT_LE(commandText.size() > runasText.size() ? commandText.size() - runasText.size()
                                                        : runasText.size() - commandText.size(),
                  2u);
        EXPECT_TRUE(record.ends_with(" reason=short")) << record;
        EXPECT_NE(record.find("user=alice pid=4242 "), std::string::npos) << record;
    });
}

// A user too long for any room: the texts are down to their marks and the
// user gives way too; the record still has all its fields.
TEST(AuditRecordFit, HugeUserGivesWayLast)
{
    runInChild([] {
        AuditTestEnv env;
        const std::string user(3000, 'u');
        ParamBuilder p;
        p.text(std::string(444, '\x7f').c_str());
        const std::string record = writeEvent(env, "elevo", 2, p, user);
        EXPECT_LE(record.size(), Logger::MAX_RECORD_LENGTH);
        EXPECT_GT(record.size() + 1, Logger::MAX_RECORD_LENGTH) << record;
        expectCutPrefix(valueOf(record, "|user=", " pid="), user);
        EXPECT_TRUE(record.ends_with(" pid=4242 utc=1700000000000 vorantisEventID=30002 ZQSessID=N/A ZQInst=N/A "
                                     "status=SUCCESS ticket=..."))
            << record;
    });
}

// The session part keeps to 511 characters and its closing blank.
TEST(AuditRecordFit, SessionPartKeepsItsShape)
{
    runInChild([] {
        AuditTestEnv env;
        const std::string session = repeat("\n", 600);
        ParamBuilder p;
        p.text("T-1");
        const std::string record = writeEvent(env, "elevo", 2, p, "alice", session.c_str());
        const std::string part = "ZQSessID=" + valueOf(record, "ZQSessID=", " ZQInst=") + " ZQInst=N/A ";
        EXPECT_LE(part.size(), 511u);
        EXPECT_GT(part.size() + 2, 511u);
        expectCutPrefix(valueOf(record, "ZQSessID=", " ZQInst="), session);
        EXPECT_TRUE(record.ends_with(" ZQInst=N/A status=SUCCESS ticket=T-1")) << record;
    });
}

// File, line and function shown before the text leave less room; the
// record is cut to what the logger keeps.
TEST(AuditRecordFit, RoomLeftByTheLoggersPrefix)
{
    runInChild([] {
        AuditTestEnv env({{"logger.showmore.client.audittrail", "7"}});
        ParamBuilder p;
        const std::string content(444, '\x02');
        p.text(content.c_str());
        const std::string record = writeEvent(env, "elevo", 2, p, std::string(300, 'u'));
        EXPECT_NE(record.find("INFO  \"audit_trail_plugin.cpp:"), std::string::npos) << record;
        EXPECT_LE(record.size(), Logger::MAX_RECORD_LENGTH);
        expectCutPrefix(valueOf(record, " ticket=", ""), content);
    });
}

// A record that fits is written as it is, without a mark or a cut line.
TEST(AuditRecordFit, RecordThatFitsIsLeftAlone)
{
    runInChild([] {
        AuditTestEnv env;
        const std::string content(444, 'x');
        ParamBuilder p;
        p.text(content.c_str());
        const std::string record = writeEvent(env, "elevo", 2, p, "alice");
        EXPECT_TRUE(record.ends_with(" ticket=" + content)) << record;
        EXPECT_TRUE(env.logMatching("The audit trail record is cut from").empty());
    });
}
