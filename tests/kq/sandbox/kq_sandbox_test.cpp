// The store where fixed paths and other processes matter: a database locked
// by the sqlite3 tool, an "/etc/group" newer than the store, the live store.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kq/kqcache.h"
#include "kq/kqdatareader.h"
#include "tests/kq/doubles/local_groups_double.h"
#include "tests/kq/kq_store_rows.h"
#include "tests/kq/kq_test_support.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/program_streams.h"
#include "tests/support/sandbox.h"

namespace vexo {
namespace {

using sam::KQCache;
using sam::KQDataReader;
using test::Sandbox;

// The sqlite3 tool holding an exclusive transaction on a database until it
// is released.
class LockHolder {
public:
    explicit LockHolder(const std::string& path)
    {
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::execlp("sqlite3", "sqlite3", "-batch", path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
        const std::string sql = "BEGIN EXCLUSIVE;\nselect 'locked';\n";
        // A sqlite3 gone at once (not installed) leaves the database unlocked.
        if (!vexo::test::writeToPeer(m_in, sql))
            return;
        // Every wait has a deadline: ten seconds for the tool to answer.
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seen.find("locked\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char buffer[256];
                const ssize_t n = ::read(m_out, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                seen.append(buffer, static_cast<std::size_t>(n));
            }
        }
        m_locked = seen.find("locked\n") != std::string::npos;
    }
    ~LockHolder()
    {
        if (m_in >= 0)
            ::close(m_in);  // end of input: the tool ends, the lock goes
        if (m_out >= 0)
            ::close(m_out);
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    bool locked() const { return m_locked; }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    bool m_locked = false;
};

TEST(KQSandbox, ALockedDatabaseFailsTheStepAtOnce)
{
    Sandbox().run([] {
        const std::string path = "/tmp/locked.db";
        test::cliQuery(path, "create table t (v); insert into t values (1);");
        Sqlite::DB db(path, SQLITE_OPEN_READWRITE);
        auto query = db.prepare("select v from t;");
        LockHolder holder(path);
        ASSERT_TRUE(holder.locked());
        const auto started = std::chrono::steady_clock::now();
        try {
            query->step();
            FAIL() << "stepped through the lock";
        } catch (const Sqlite::DBException& e) {
            EXPECT_STREQ(e.what(), "Failed to step: database is locked\n");
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));  // no busy wait
        query->reset();
    });
}

// "/etc/group" changed after the store was loaded: a writing reader asks the
// local-account handler, a read-only one keeps to the member table.
TEST(KQSandbox, ANewerGroupFileIsReadOnlyByAWritingReader)
{
    Sandbox().seedDir("/var/tolvenor").run([] {
        struct timeval times[2] = {{2000000000, 0}, {2000000000, 0}};
        ASSERT_EQ(::utimes("/etc/group", times), 0);
        const std::string path = sam::kKQCachePath;
        test::writeStore(path, test::roleRow(1, 0x0b) + test::assignmentRow(1, 1, "%", "staff") +
                                   test::memberRow("#100", "staff") + test::statRow("groupstamp", 1000000000));
        for (bool readOnly : {true, false}) {
            SCOPED_TRACE(readOnly);
            test::resetLocalGroups();
            test::scriptLocalGroups("carol", {"staff"});
            KQDataReader reader(false, path, KQCache::READONLY, readOnly);
            reader.setLocalUser("carol", "1002", "100");
            test::RecordCapture capture("kq.datareader", Logger::TRACE);
            KQDataReader::Plan plan;
            reader.scheduleSqlForLocalGroup(plan, 3, 0, 2);
            ASSERT_EQ(plan.size(), 1u);
            EXPECT_EQ(test::RecordCapture::count("/etc/group is newer than kq.cache, need to read from LAH"), 1u);
            EXPECT_EQ(test::RecordCapture::count("Update local group info is disabled in read-only mode."),
                      readOnly ? 1u : 0u);
            EXPECT_EQ(test::localGroupsCalls().size(), readOnly ? 0u : 1u);
            EXPECT_EQ(plan[0]->query, readOnly ? 3 : 2);  // no statistics of local groups: islmember
            int rights = 0;
            bool visible = false;
            EXPECT_TRUE(reader.getSysRights(rights, visible, false));
            EXPECT_EQ(rights, 0x0b);
        }
    });
}

TEST(KQSandbox, TheLiveStoreOpensReadWriteWithoutAStamp)
{
    Sandbox().seedDir("/var/tolvenor").run([] {
        const std::string path = sam::kKQCachePath;
        test::writeStore(path, "");
        test::cliQuery(path, "delete from vorantis_sam_db_data where key='db_time';");
        {
            KQCache live;
            live.exec(test::roleRow(1, 7));
            EXPECT_EQ(test::cliQuery(path, "select count(*) from role;"), "0\n");
            EXPECT_TRUE(live.close());
        }
        EXPECT_EQ(test::cliQuery(path, "select count(*) from role;"
                                       "select count(*) from vorantis_sam_db_data where key='db_time';"),
                  "1\n0\n");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    });
}

}  // namespace
}  // namespace vexo
