// The work area pieces: path checks, payload files, removal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "hostprobe/payload.h"
#include "hostprobe/work_area.h"
#include "tests/hostprobe/support/run_child.h"
#include "tests/support/build_paths.h"

namespace {

using vexo::test::readFile;
using vexo::test::shell;
using vexo::test::writeFile;

class WorkArea : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/hp_work_XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
        m_umask = ::umask(022);
    }
    void TearDown() override {
        ::umask(m_umask);
        shell("rm -rf '" + m_dir + "'");
    }
    mode_t m_umask = 022;
    std::string m_dir;
};

TEST_F(WorkArea, SecurePathNeedsRootOwnedDirectories) {
    EXPECT_TRUE(vexo::isSecurePath("/usr/bin"));
    EXPECT_TRUE(vexo::isSecurePath("/usr/bin/"));
    EXPECT_FALSE(vexo::isSecurePath("/usr/nonexistent-dir"));
    EXPECT_FALSE(vexo::isSecurePath("/etc/passwd"));  // not a directory
    EXPECT_FALSE(vexo::isSecurePath("/tmp"));         // writable by others
    ASSERT_EQ(::symlink("/usr", (m_dir + "/link").c_str()), 0);
    EXPECT_FALSE(vexo::isSecurePath(m_dir + "/link/bin"));
    ASSERT_EQ(::mkdir((m_dir + "/sub").c_str(), 0755), 0);
    // Below a world-writable /tmp nothing is secure, whoever owns it.
    EXPECT_FALSE(vexo::isSecurePath(m_dir + "/sub"));
    // The refusal names the first directory at fault and why.
    EXPECT_EQ(vexo::unsafePathFault("/usr/bin"), "");
    EXPECT_EQ(vexo::unsafePathFault("/usr/nonexistent-dir/x"), "/usr/nonexistent-dir: No such file or directory");
    EXPECT_EQ(vexo::unsafePathFault("/etc/passwd"), "/etc/passwd: not a directory");
    EXPECT_EQ(vexo::unsafePathFault(m_dir + "/sub"), "/tmp: writable by others");
}

TEST_F(WorkArea, TrimmedRootLosesOneSlash) {
    EXPECT_EQ(vexo::trimmedRoot("/a/b/"), "/a/b");
    EXPECT_EQ(vexo::trimmedRoot("/a/b"), "/a/b");
    EXPECT_EQ(vexo::trimmedRoot("/a//"), "/a/");
}

TEST_F(WorkArea, PrivateDirectoryRule) {
    std::string dir = m_dir + "/own";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    EXPECT_TRUE(vexo::isPrivateDirectory(dir));
    ASSERT_EQ(::chmod(dir.c_str(), 0775), 0);
    EXPECT_FALSE(vexo::isPrivateDirectory(dir));
    ASSERT_EQ(::chmod(dir.c_str(), 0757), 0);
    EXPECT_FALSE(vexo::isPrivateDirectory(dir));
    ASSERT_EQ(::symlink(m_dir.c_str(), (m_dir + "/link").c_str()), 0);
    EXPECT_FALSE(vexo::isPrivateDirectory(m_dir + "/link"));
    ASSERT_EQ(::symlink(dir.c_str(), (m_dir + "/ownlink").c_str()), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    EXPECT_TRUE(vexo::isPrivateDirectory(dir + "/"));
    EXPECT_FALSE(vexo::isPrivateDirectory(m_dir + "/ownlink/"));
    EXPECT_FALSE(vexo::isPrivateDirectory(m_dir + "/missing"));
    EXPECT_EQ(vexo::privateDirectoryFault(m_dir + "/ownlink/"), "a symbolic link");
    EXPECT_EQ(vexo::privateDirectoryFault(m_dir + "/missing"), "No such file or directory");
    ASSERT_EQ(::chmod(dir.c_str(), 0775), 0);
    EXPECT_EQ(vexo::privateDirectoryFault(dir), "writable by other users");
}

TEST_F(WorkArea, PayloadFilesAreTheCarriedScripts) {
    std::string dir = m_dir + "/";
    // A stale link and a stale file under script names are replaced.
    writeFile(m_dir + "/outside", "untouched");
    ASSERT_EQ(::symlink((m_dir + "/outside").c_str(), (dir + "perlcheck.sh").c_str()), 0);
    writeFile(dir + "nscdcheck.sh", "old");
    vexo::createPayloadFile(dir);
    for (std::size_t i = 0; i < vexo::PAYLOAD_COUNT; ++i) {
        std::string path = dir + vexo::payloadNames[i];
        struct stat st;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << path;
        EXPECT_EQ(readFile(path), readFile(std::string(HOSTPROBE_SOURCE_DIR) + "/scripts/" + vexo::payloadNames[i]))
            << path;
    }
    EXPECT_EQ(readFile(m_dir + "/outside"), "untouched");
}

TEST_F(WorkArea, PayloadFailureNamesTheFile) {
    try {
        vexo::createPayloadFile(m_dir + "/missing/");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file " + m_dir + "/missing/perlcheck.sh: No such file or directory");
    }
}

// The clean-up removes the run's own files of its work directory, links
// themselves and never their targets, and the directory only once nothing
// else is in it; what is already gone is no error.
TEST_F(WorkArea, CleanupRemovesOnlyTheRunsOwnFiles) {
    std::string outside = m_dir + "/outside";
    std::string work = m_dir + "/work/";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    writeFile(outside + "/keep.txt", "keep");
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    vexo::createPayloadFile(work);
    writeFile(work + "stderr", "");
    ASSERT_EQ(::symlink((outside + "/keep.txt").c_str(), (work + "log").c_str()), 0);
    writeFile(work + "someone-elses", "x");
    vexo::ownWorkDir(work);
    vexo::cleanupWorkDir();
    EXPECT_EQ(shell("test \"$(ls -A '" + work + "')\" = someone-elses"), 0);
    EXPECT_EQ(readFile(outside + "/keep.txt"), "keep");

    ASSERT_EQ(::unlink((work + "someone-elses").c_str()), 0);
    vexo::ownWorkDir(work);
    vexo::cleanupWorkDir();
    EXPECT_NE(::access(work.c_str(), F_OK), 0);
    vexo::ownWorkDir(work);
    vexo::cleanupWorkDir();  // missing: no error
}

}  // namespace
