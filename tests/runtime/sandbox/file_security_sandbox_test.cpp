// The trust checks on real trees: a tmpfs over a root-owned 0755 directory in
// the sandbox's private mount namespace, so owners and modes are exact.
#include "runtime/file_security.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/sandbox.h"
#include "tests/runtime/record_capture.h"
#include "runtime/cmdexec.h"

using namespace vexo;
using vexo::test::RecordCapture;
using vexo::test::Sandbox;

namespace {

const std::string T = "/var/fsc";

void makeDir(const std::string& path, mode_t mode, uid_t uid = 0)
{
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), uid, 0), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void makeFile(const std::string& path, mode_t mode, uid_t uid = 0)
{
    FILE* f = ::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    ::fputs("#!/bin/sh\nexit 0\n", f);
    ::fclose(f);
    ASSERT_EQ(::chown(path.c_str(), uid, 0), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void makeLink(const std::string& path, const std::string& target, uid_t uid = 0)
{
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    ASSERT_EQ(::lchown(path.c_str(), uid, 0), 0) << path;
}

// The tree every case below judges.
void buildTree()
{
    ASSERT_EQ(::mkdir(T.c_str(), 0755), 0);
    ASSERT_EQ(::mount("tmpfs", T.c_str(), "tmpfs", 0, "mode=0755,uid=0,gid=0"), 0);
    makeDir(T + "/bin", 0755);
    makeFile(T + "/bin/tool", 0755);
    makeFile(T + "/bin/uid3", 0755, 3);
    makeFile(T + "/bin/uid5", 0755, 5);
    makeFile(T + "/bin/g775", 0775);
    makeFile(T + "/bin/r644", 0644);
    makeLink(T + "/bin/link", T + "/bin/tool");
    makeLink(T + "/bin/userlink", T + "/bin/tool", 1000);
    makeDir(T + "/userdir", 0755, 1000);
    makeLink(T + "/userdir/link", T + "/bin/tool");
    makeFile(T + "/userdir/tool", 0755);
    makeDir(T + "/wwdir", 01777);
    makeLink(T + "/wwdir/link", T + "/bin/tool");
    makeDir(T + "/grpdir", 0775);
    makeLink(T + "/grpdir/link", T + "/bin/tool");
    makeFile(T + "/grpdir/tool", 0755);
    makeFile("/tmp/tool", 0755);
}

struct Case {
    const char* name;
    std::string path;
    bool exec, trusted, follow;
    std::string expected;
    std::string record;  // a DEBUG text that must appear ("" for none)
};

}  // namespace

TEST(FileSecurityCheck, EveryCase)
{
    Sandbox().run([] {
        buildTree();
        const std::vector<Case> cases = {
            {"relative", "bin/tool", true, true, true, "",
             "DoFileSecChk bin/tool: The path specified must be an absolute path"},
            {"empty", "", true, true, true, "", "DoFileSecChk : The path specified must be an absolute path"},
            {"root 0755", T + "/bin/tool", true, true, true, T + "/bin/tool", ""},
            {"uid 3", T + "/bin/uid3", true, true, true, T + "/bin/uid3", ""},
            {"uid 5", T + "/bin/uid5", true, true, true, "", "DoFileSecChk " + T + "/bin/uid5: Owner must be root."},
            {"0775 trusted", T + "/bin/g775", true, true, true, "",
             "DoFileSecChk " + T + "/bin/g775: Must not be writable by group or other users."},
            {"0775 untrusted", T + "/bin/g775", true, false, true, T + "/bin/g775", ""},
            {"0644 exec", T + "/bin/r644", true, true, true, "",
             "DoFileSecChk " + T + "/bin/r644: Not a executable file."},
            {"0644 no exec", T + "/bin/r644", false, true, true, T + "/bin/r644", ""},
            {"under /tmp", "/tmp/tool", true, true, true, "",
             "DoFileSecChk /tmp/tool: The directory of the file must not be world writable."},
            {"link not followed", T + "/bin/link", true, false, false, "",
             "DoFileSecChk " + T + "/bin/link: Not a regular file."},
            {"link in root dir", T + "/bin/link", true, true, true, T + "/bin/link",
             "DoFileSecChk: the file[" + T + "/bin/link] is SymLink,  its real path:" + T + "/bin/tool"},
            {"link in user dir", T + "/userdir/link", true, true, true, T + "/bin/tool",
             "DoFileSecChk: the symlink directory is not owned by safe system account, return the realpath"},
            {"link in ww dir", T + "/wwdir/link", true, true, true, T + "/bin/tool",
             "DoFileSecChk: the symlink directory is under world writable directory, return the realpath"},
            {"user link", T + "/bin/userlink", true, true, true, "",
             "DoFileSecChk " + T + "/bin/userlink: Owner must be root."},
            {"missing", T + "/bin/none", true, true, true, "", "DoFileSecChk: Cannot check " + T + "/bin/none: "},
            // Directories an ordinary user could change refuse a trusted file.
            {"user dir trusted", T + "/userdir/tool", true, true, true, "",
             "DoFileSecChk " + T + "/userdir/tool: The directory " + T +
                 "/userdir must be owned by root and not writable by group or other users."},
            {"user dir untrusted", T + "/userdir/tool", true, false, true, T + "/userdir/tool", ""},
            {"group dir trusted", T + "/grpdir/tool", true, true, true, "",
             "DoFileSecChk " + T + "/grpdir/tool: The directory " + T +
                 "/grpdir must be owned by root and not writable by group or other users."},
            {"group dir untrusted", T + "/grpdir/tool", true, false, true, T + "/grpdir/tool", ""},
            {"link in group dir", T + "/grpdir/link", true, true, true, T + "/bin/tool",
             "DoFileSecChk: the symlink directory is not owned by safe system account, return the realpath"},
        };
        for (const auto& c : cases) {
            RecordCapture capture("util.file");
            EXPECT_EQ(DoFileSecChk(c.path, c.exec, c.trusted, c.follow), c.expected) << c.name;
            EXPECT_EQ(FileSecurityCheck(c.path, c.exec, c.trusted, c.follow), c.expected) << c.name;
            if (!c.record.empty()) {
                EXPECT_GE(RecordCapture::count(c.record), 1u) << c.name;
            }
        }
    });
}

TEST(FileSecurityCheck, RelativeAndEmptyPathsStatNothing)
{
    Sandbox().run([] {
        RecordCapture capture("util.file");
        EXPECT_EQ(DoFileSecChk("tool", true, true, true), "");
        EXPECT_EQ(RecordCapture::count("Cannot check"), 0u);
        EXPECT_EQ(RecordCapture::count("path["), 0u);
    });
}

TEST(WorldWritableCheck, WalksDirectoriesOnly)
{
    Sandbox().run([] {
        buildTree();
        ASSERT_EQ(::mkdir("/var/ww2", 0777), 0);
        ASSERT_EQ(::chmod("/var/ww2", 0777), 0);
        ASSERT_EQ(::mkdir("/var/ww2/sub", 0755), 0);
        makeFile("/var/ww2/sub/f", 0755);
        {
            RecordCapture capture("util.file");
            EXPECT_EQ(DoWorldWritableCheck("/"), 1);
            const auto records = RecordCapture::matching("path[");
            ASSERT_EQ(records.size(), 1u);
            EXPECT_NE(records[0].find("The  path[/.] is not world writable"), std::string::npos) << records[0];
        }
        {
            RecordCapture capture("util.file");
            EXPECT_EQ(WorldWritableCheck("/var/ww2/sub/f"), 0);
            EXPECT_EQ(RecordCapture::count("The check path[/var/ww2] is world writable"), 1u);
            EXPECT_EQ(RecordCapture::count("/var/ww2/sub"), 0u);
        }
        {
            RecordCapture capture("util.file");
            EXPECT_EQ(DoWorldWritableCheck(T + "/bin/tool"), 1);
            EXPECT_EQ(RecordCapture::count("The  path[" + T + "/bin] is not world writable"), 1u);
            EXPECT_EQ(RecordCapture::count("/bin/tool]"), 0u);
            // A directory is checked down to itself once more.
            EXPECT_EQ(DoWorldWritableCheck(T + "/bin"), 1);
            EXPECT_EQ(RecordCapture::count("The  path[" + T + "/bin/.] is not world writable"), 1u);
        }
        {
            RecordCapture capture("util.file");
            EXPECT_EQ(DoWorldWritableCheck(T + "/missing"), -1);
            EXPECT_EQ(DoWorldWritableCheck("var/fsc"), -1);
            EXPECT_EQ(RecordCapture::count("DoWorldWritableCheck: Error, Can't get the real path for var/fsc"), 1u);
        }
    });
}
