// The loader's rows from the host's own files: local group members from
// "/etc/group", local users from "/etc/passwd", and the two stamps, each
// body in a sandbox with files of its own; the store is read back by the
// sqlite3 tool.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kq/samloader.h"
#include "tests/kq/kq_test_support.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

const char* const kGroupLines =
    "# local groups\n"
    "root:x:0:\n"
    "staff:x:50:ann, bob ,,ann,carl\n"
    "wheel:x:10\n"
    "broken:x\n"
    "other:x:60:zed\n";

int64_t mtimeOf(const char* path)
{
    struct stat info {};
    return ::stat(path, &info) == 0 ? static_cast<int64_t>(info.st_mtime) : 0;
}

// A new store at path filled by one loader step, closed.
template <typename Step>
void load(const std::string& path, Step step)
{
    sam::SamLoader loader;
    loader.db = sam::KQCache::Open(path, sam::KQCache::READWRITE | sam::KQCache::TRUNCATE);
    step(loader);
    ASSERT_TRUE(loader.db->close());
}

std::string stamp(const std::string& db, const std::string& name)
{
    return cliQuery(db, "select value from vorantis_sam_stat1 where key = '" + name + "';");
}

TEST(KqLocalRows, GroupMembersWithRefusedPairs)
{
    if (!Sandbox::isRoot())
        GTEST_SKIP() << "needs root";
    Sandbox().seed("/etc/group", kGroupLines).run([] {
        ScratchDir dir;
        const std::string db = dir.file("kq.cache");
        RecordCapture records("sam.loader", Logger::TRACE);
        load(db, [](sam::SamLoader& loader) { loader.expandLocalGroup({"staff", "wheel", "broken"}); });
        EXPECT_EQ(cliQuery(db, "select user, \"group\" from member order by rowid;"),
                  "#50|staff\nann|staff\nbob|staff\ncarl|staff\n#10|wheel\n");
        const auto refused = RecordCapture::matching("Failed to process entry 'staff:x:50:ann, bob ,,ann,carl'");
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_NE(refused[0].find("WARN"), std::string::npos) << refused[0];
        EXPECT_EQ(RecordCapture::count("Invalid group entry broken:x"), 1u);
        EXPECT_EQ(RecordCapture::count("# local groups"), 0u) << "the comment line is dropped";
        EXPECT_EQ(stamp(db, "groupstamp"), std::to_string(mtimeOf("/etc/group")) + "\n");
    });
}

TEST(KqLocalRows, NoNamedGroupStillStampsAndReads)
{
    if (!Sandbox::isRoot())
        GTEST_SKIP() << "needs root";
    Sandbox().seed("/etc/group", kGroupLines).run([] {
        ScratchDir dir;
        const std::string db = dir.file("kq.cache");
        load(db, [](sam::SamLoader& loader) { loader.expandLocalGroup({}); });
        EXPECT_EQ(cliQuery(db, "select count(*) from member;"), "0\n");
        EXPECT_EQ(stamp(db, "groupstamp"), std::to_string(mtimeOf("/etc/group")) + "\n");
    });
}

TEST(KqLocalRows, LocalUsersFirstUidKeptAndMarkersSkipped)
{
    if (!Sandbox::isRoot())
        GTEST_SKIP() << "needs root";
    const char* const passwd =
        "root:x:0:0:root:/root:/bin/sh\n"
        "toor:x:0:0:second root:/root:/bin/sh\n"
        "+nisuser::::::\n"
        "-blocked::::::\n"
        "ann:x:1001:50::/home/ann:/bin/sh\n";
    Sandbox().seed("/etc/passwd", passwd).run([] {
        ScratchDir dir;
        const std::string db = dir.file("kq.cache");
        RecordCapture records("sam.loader");
        load(db, [](sam::SamLoader& loader) { loader.loadLocalUsers(); });
        EXPECT_EQ(cliQuery(db, "select user, uid, gid from user_info order by uid;"), "root|0|0\nann|1001|50\n");
        const auto refused = RecordCapture::matching("Fail to insert local passwd 'toor:0' into KQ DB");
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_NE(refused[0].find("WARN"), std::string::npos) << refused[0];
        EXPECT_EQ(stamp(db, "passwdstamp"), std::to_string(mtimeOf("/etc/passwd")) + "\n");
    });
}

TEST(KqLocalRows, NoPasswdFileNoUsersStampZero)
{
    if (!Sandbox::isRoot())
        GTEST_SKIP() << "needs root";
    Sandbox().run([] {
        ASSERT_EQ(::unlink("/etc/passwd"), 0);
        ScratchDir dir;
        const std::string db = dir.file("kq.cache");
        RecordCapture records("sam.loader");
        load(db, [](sam::SamLoader& loader) { loader.loadLocalUsers(); });
        EXPECT_EQ(cliQuery(db, "select count(*) from user_info;"), "0\n");
        EXPECT_EQ(stamp(db, "passwdstamp"), "0\n");
        EXPECT_EQ(RecordCapture::count("Cannot stat /etc/passwd, no user will be loaded."), 1u);
    });
}

}  // namespace
}  // namespace vexo::test
