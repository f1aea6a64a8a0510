// logbeacon with hostile content and a long user: the syslog datagram holds
// the whole record, cut by the audit layer and not by the logger, and bytes
// outside UTF-8 arrive escaped.
#include "audit/audit_escape.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using vexo::test::Sandbox;

namespace {

struct Ran {
    int status = -1;
    std::string err;
};

// Runs logbeacon -t tkt_id -i content with ELEVO_USER=user, standard output
// and error into files of the sandbox's /tmp.
Ran sendTicket(const std::string& content, const std::string& user)
{
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/tmp/logbeacon.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, "/tmp/logbeacon.err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string userVariable = "ELEVO_USER=" + user;
    const char* argv[] = {"logbeacon", "-t", "tkt_id", "-i", content.c_str(), nullptr};
    char* envp[] = {userVariable.data(), nullptr};
    pid_t pid = -1;
    Ran ran;
    const int failed =
        posix_spawn(&pid, LOGBEACON_PATH, &files, nullptr, const_cast<char* const*>(argv), envp);
    posix_spawn_file_actions_destroy(&files);
    EXPECT_EQ(failed, 0);
    if (failed != 0)
        return ran;
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
    std::ifstream in("/tmp/logbeacon.err", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    ran.err = text.str();
    return ran;
}

// The record of each audit datagram: the text after the syslog header.
std::vector<std::string> auditRecords(std::vector<std::string>* debugLines = nullptr)
{
    std::vector<std::string> records;
    for (const std::string& datagram : Sandbox::syslog().drain()) {
        const std::size_t at = datagram.find("]: ");
        const std::string message = at == std::string::npos ? datagram : datagram.substr(at + 3);
        if (message.starts_with("INFO  AUDIT_TRAIL|"))
            records.push_back(message);
        else if (debugLines != nullptr)
            debugLines->push_back(message);
    }
    return records;
}

std::string repeat(const std::string& piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

struct LimitRow {
    const char* name;
    std::string content;
    std::string user;
    std::string ticket;  // the escaped ticket text the record ends with
    bool cut;            // the ticket ends with the "..." mark
};

const std::string kUser300 = std::string(296, 'u') + "-end";
constexpr std::size_t kRecordLimit = 1023;

}  // namespace

TEST(LogbeaconRecordLimit, Table)
{
    const std::vector<LimitRow> rows{
        // 444 control bytes, 1,776 characters escaped: the ticket gives way
        // a whole escape at a time.
        {"ControlBytes", std::string(444, '\x01'), kUser300, "\\x01", true},
        {"FieldCharacters", std::string(444, '|'), kUser300, "\\|", true},
        {"TwoByteCharacters", repeat("\xc3\xa9", 222), std::string(450, 'u'), "\xc3\xa9", true},
        {"NotUtf8", "caf\xe9 \xff\xfe ok \xc3\xa9 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80", "alice",
         "caf\\xE9 \\xFF\\xFE ok \xc3\xa9 \\xC0\\xAF \\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80", false},
        {"PlainAtTheLimit", std::string(444, 'x'), kUser300, std::string(444, 'x'), false},
    };
    Sandbox sandbox;
    sandbox.hostname("host1").seed("/etc/tolvenor/tolvenor.conf", "log.audittrail.plugin: DEBUG\n");
    sandbox.run([&] {
        for (const LimitRow& row : rows) {
            SCOPED_TRACE(row.name);
            const Ran ran = sendTicket(row.content, row.user);
            EXPECT_EQ(ran.status, 0);
            EXPECT_EQ(ran.err, "");
            std::vector<std::string> debugLines;
            const std::vector<std::string> records = auditRecords(&debugLines);
            ASSERT_EQ(records.size(), 1u);
            const std::string& record = records.front();
            EXPECT_LE(record.size(), kRecordLimit) << record;

            // Every field before the ticket is there, the user whole.
            const std::string fields = "|elevo|1.0|2|Trouble ticket entered|5|user=" + vexo::auditEscape(row.user.c_str()) +
                                       " pid=";
            EXPECT_NE(record.find(fields), std::string::npos) << record;
            EXPECT_NE(record.find(" vorantisEventID=30002 ZQSessID=N/A ZQInst=N/A status=SUCCESS ticket="),
                      std::string::npos)
                << record;
            const std::size_t at = record.find(" ticket=");
            ASSERT_NE(at, std::string::npos) << record;
            std::string ticket = record.substr(at + 8);

            if (!row.cut) {
                EXPECT_EQ(ticket, row.ticket);
            } else {
                // As much as fits is kept, in whole units, and marked.
                ASSERT_TRUE(ticket.ends_with("...")) << record;
                EXPECT_GT(record.size() + row.ticket.size(), kRecordLimit) << record;
                ticket.resize(ticket.size() - 3);
                EXPECT_EQ(ticket, repeat(row.ticket, ticket.size() / row.ticket.size())) << record;
            }
            std::string back;
            EXPECT_TRUE(vexo::auditUnescape(ticket, back)) << record;
            EXPECT_EQ(row.content.compare(0, back.size(), back), 0) << record;

            bool cutLine = false;
            for (const std::string& line : debugLines)
                cutLine = cutLine || line.find("The audit trail record is cut from") != std::string::npos;
            EXPECT_EQ(cutLine, row.cut);
        }
    });
}
