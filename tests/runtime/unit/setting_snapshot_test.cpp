/*
 * Tests copying, loading and saving of setting files, recognised by their "kset." name prefix,
 * between scratch directories. Each test creates real files, runs a SettingsSnapshot built on one
 * directory and then looks at the names, contents and permissions on disk. A snapshot is filled by
 * load() and written back by save(), which empties it, whereas the copy calls work from directory
 * to directory without a prior load().
 */
#include "runtime/setting_snapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "tests/runtime/unit/file_probe.h"
#include "tests/runtime/unit/temp_dir.h"
#include "runtime/error_util.h"

using namespace vexo;
using vexo::test::ScratchDir;
using vexo::test::slurp;

namespace {

// The temporary stream is closed at the end of its statement, so the content is on disk before the
// mode is set. Setting it with chmod keeps the umask out of the result.
void put(const std::string& path, const std::string& content, mode_t mode = 0644)
{
    std::ofstream(path) << content;
    ::chmod(path.c_str(), mode);
}

std::set<std::string> names(const std::string& dir)
{
    std::set<std::string> out;
    // Only these names are probed. A file with another name goes unnoticed, so a test that uses a
    // new one must add it here.
    for (const char* n : {"kset.domain", "kset.dc.x", "KSET.DC.Y", "kset.host", "kset.other", "notes", "kset.extra",
                          "kset.dcx"}) {
        if (::access((dir + "/" + n).c_str(), F_OK) == 0) {
            out.insert(n);
        }
    }
    return out;
}

int statPerms(const std::string& path)
{
    struct stat st;
    // -1 cannot be a masked mode, so a missing file does not pass as one with some permissions.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace

TEST(SettingsSnapshot, FileNames)
{
    EXPECT_TRUE(SettingsSnapshot::isSettingFile("kset.domain"));
    EXPECT_TRUE(SettingsSnapshot::isSettingFile("KSET.Domain"));
    // The prefix matches in any letter case but needs its dot and must start the name.
    EXPECT_FALSE(SettingsSnapshot::isSettingFile("kset"));
    EXPECT_FALSE(SettingsSnapshot::isSettingFile(".kset.domain"));
    EXPECT_TRUE(SettingsSnapshot::isDcSettingFile("kset.dc.x"));
    EXPECT_TRUE(SettingsSnapshot::isDcSettingFile("KSET.DC.Y"));
    EXPECT_FALSE(SettingsSnapshot::isDcSettingFile("kset.dcx"));
}

TEST(SettingsSnapshot, Copies)
{
    ScratchDir src;
    ScratchDir dst;
    // 0600 differs from the helper's default mode, so the check below shows that the copy takes
    // over the source's permissions.
    put(src.path() + "/kset.dc.x", "dc1\n", 0600);
    put(src.path() + "/KSET.DC.Y", "dc2\n");
    put(src.path() + "/kset.dcx", "no\n");
    put(src.path() + "/kset.domain", "example.com\n");
    put(src.path() + "/notes", "not a setting\n");

    SettingsSnapshot snapshot(src.path());
    snapshot.copyDcSettings(dst.path(), src.path());
    EXPECT_EQ(names(dst.path()), (std::set<std::string>{"kset.dc.x", "KSET.DC.Y"}));
    EXPECT_EQ(slurp(dst.path() + "/kset.dc.x"), "dc1\n");
    EXPECT_EQ(statPerms(dst.path() + "/kset.dc.x"), 0600);

    // A setting that does not exist in the source is no error and changes nothing.
    snapshot.copyOne(dst.path(), src.path(), "missing");
    EXPECT_EQ(names(dst.path()), (std::set<std::string>{"kset.dc.x", "KSET.DC.Y"}));
    // The setting is named without its "kset." prefix.
    snapshot.copyOne(dst.path(), "", "domain");  // "" is the default directory
    EXPECT_EQ(slurp(dst.path() + "/kset.domain"), "example.com\n");

    snapshot.copyAll(dst.path(), src.path());
    EXPECT_EQ(names(dst.path()), (std::set<std::string>{"kset.dc.x", "KSET.DC.Y", "kset.dcx", "kset.domain"}));
}

TEST(SettingsSnapshot, UnreadableSourceLeavesTargetAlone)
{
    ScratchDir src;
    ScratchDir dst;
    // A dangling link is listed in the directory but cannot be opened, which gives a read failure
    // that does not depend on the user's permissions.
    ASSERT_EQ(::symlink((src.path() + "/nowhere").c_str(), (src.path() + "/kset.domain").c_str()), 0);
    put(dst.path() + "/kset.domain", "example.com\n");
    SettingsSnapshot snapshot(src.path());
    EXPECT_THROW(snapshot.copyOne(dst.path(), src.path(), "domain"), IOException);
    EXPECT_THROW(snapshot.copyAll(dst.path(), src.path()), IOException);
    EXPECT_EQ(slurp(dst.path() + "/kset.domain"), "example.com\n");
    EXPECT_THROW(snapshot.load(src.path()), IOException);
}

TEST(SettingsSnapshot, SaveMakesTheDirectoryHoldTheSnapshot)
{
    ScratchDir dir;
    put(dir.path() + "/kset.domain", "example.com\n", 0640);
    put(dir.path() + "/kset.host", "h1\n");
    SettingsSnapshot snapshot(dir.path());
    snapshot.load("");
    ASSERT_EQ(snapshot.entries().size(), 2u);

    // The three writes cover the cases of save(): a changed setting is restored, one unknown to
    // the snapshot is removed, and a file that is no setting stays.
    put(dir.path() + "/kset.host", "changed\n");
    put(dir.path() + "/kset.extra", "new\n");
    put(dir.path() + "/notes", "stays\n");
    snapshot.save(dir.path());
    EXPECT_TRUE(snapshot.entries().empty());
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"kset.domain", "kset.host", "notes"}));
    EXPECT_EQ(slurp(dir.path() + "/kset.host"), "h1\n");
    EXPECT_EQ(statPerms(dir.path() + "/kset.domain"), 0640);
    EXPECT_THROW(snapshot.load(dir.path() + "/missing"), NotFoundException);
}
