#include "runtime/tempdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "tests/support/sandbox.h"

using vexo::test::Sandbox;

namespace {

struct Status {
    bool exists;
    bool dir;
    bool link;
    mode_t mode;
    uid_t uid;
    gid_t gid;
};

Status statusOf(const char* path)
{
    struct stat st;
    if (lstat(path, &st) != 0) {
        return {false, false, false, 0, 0, 0};
    }
    return {true, S_ISDIR(st.st_mode), S_ISLNK(st.st_mode), st.st_mode & 07777, st.st_uid, st.st_gid};
}

void expectRepaired(const char* path)
{
    const Status s = statusOf(path);
    EXPECT_TRUE(s.dir) << path;
    EXPECT_EQ(s.mode, 0755u) << path;
    EXPECT_EQ(s.uid, 0u) << path;
    EXPECT_EQ(s.gid, 0u) << path;
}

// The overlay shows whatever the host has at /var/vorantis: start from none.
void removeVorantis()
{
    ASSERT_EQ(system("rm -rf /var/vorantis"), 0);
}

}  // namespace

TEST(TempDir, RootBuffersAndCreation)
{
    Sandbox().run([] {
        removeVorantis();
        char buf[18];
        memset(buf, 'x', sizeof(buf));
        errno = 0;
        EXPECT_EQ(getTempDirFor(0, nullptr, 256), -1);
        EXPECT_EQ(errno, EFAULT);
        EXPECT_FALSE(statusOf("/var/vorantis").exists);  // nothing created

        EXPECT_EQ(getTempDirFor(0, buf, 17), -1);
        EXPECT_EQ(errno, ERANGE);
        expectRepaired("/var/vorantis/tmp");  // created all the same

        EXPECT_EQ(getTempDirFor(0, buf, 18), 0);
        EXPECT_STREQ(buf, "/var/vorantis/tmp");

        char big[64];
        memset(big, 'x', sizeof(big));
        EXPECT_EQ(getTempDir(big, sizeof(big)), 0);
        EXPECT_STREQ(big, "/var/vorantis/tmp");
        for (size_t i = strlen(big); i < sizeof(big); ++i) {
            EXPECT_EQ(big[i], '\0');
        }
    });
}

TEST(TempDir, OrdinaryUserGetsTmp)
{
    Sandbox().runAsNobody().run([] {
        const Status before = statusOf("/var/vorantis");
        char buf[5];
        EXPECT_EQ(getTempDir(buf, 5), 0);
        EXPECT_STREQ(buf, "/tmp");
        EXPECT_EQ(getTempDir(buf, 4), -1);
        EXPECT_EQ(errno, ERANGE);
        EXPECT_EQ(getTempDirFor(65534, buf, 5), 0);
        const Status after = statusOf("/var/vorantis");
        EXPECT_EQ(after.exists, before.exists);
        EXPECT_EQ(after.mode, before.mode);
    });
}

TEST(TempDir, LinkIsReplacedAndTargetUntouched)
{
    Sandbox().run([] {
        removeVorantis();
        ASSERT_EQ(mkdir("/var/elsewhere", 0700), 0);
        ASSERT_EQ(chown("/var/elsewhere", 1000, 1000), 0);
        ASSERT_EQ(mkdir("/var/elsewhere/tmp", 0755), 0);
        ASSERT_EQ(system("echo keep > /var/elsewhere/tmp/file"), 0);
        ASSERT_EQ(symlink("/var/elsewhere", "/var/vorantis"), 0);
        const mode_t before = umask(027);
        EXPECT_EQ(createPrivateTempDir(), 0);
        EXPECT_EQ(umask(before), 027u);
        EXPECT_FALSE(statusOf("/var/vorantis").link);
        expectRepaired("/var/vorantis");
        expectRepaired("/var/vorantis/tmp");
        const Status target = statusOf("/var/elsewhere");
        EXPECT_EQ(target.mode, 0700u);
        EXPECT_EQ(target.uid, 1000u);
        EXPECT_TRUE(statusOf("/var/elsewhere/tmp/file").exists);
    });
}

// Two runs started together on a host without the tree: whichever makes a
// component second finds it made and goes on.
TEST(TempDir, RunsStartedTogetherAllSucceed)
{
    Sandbox().run([] {
        constexpr int ROUNDS = 40;
        constexpr int RUNS = 12;
        for (int round = 0; round < ROUNDS; ++round) {
            removeVorantis();
            int gate[2];
            ASSERT_EQ(pipe(gate), 0);
            std::vector<pid_t> runs;
            for (int i = 0; i < RUNS; ++i) {
                const pid_t pid = fork();
                ASSERT_GE(pid, 0);
                if (pid == 0) {
                    close(gate[1]);
                    char go;
                    (void)!read(gate[0], &go, 1);  // returns at the close below
                    _exit(createPrivateTempDir() == 0 ? 0 : 1);
                }
                runs.push_back(pid);
            }
            close(gate[0]);
            close(gate[1]);
            int failed = 0;
            for (const pid_t pid : runs) {
                int status = 0;
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
                failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
            ASSERT_EQ(failed, 0) << "round " << round;
            expectRepaired("/var/vorantis/tmp");
        }
    });
}

TEST(TempDir, RepairsComponents)
{
    struct Case {
        const char* what;
        mode_t mode;
        uid_t uid;
        mode_t expectedMode;
        bool file;
    } cases[] = {
        {"file in place of tmp", 0644, 0, 0755, true},
        {"mode 0700", 0700, 0, 0755, false},
        {"wrong owner", 0755, 1000, 0755, false},
        {"sticky kept", 01755, 0, 01755, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox().run([&] {
            removeVorantis();
            ASSERT_EQ(mkdir("/var/vorantis", 0755), 0);
            if (c.file) {
                ASSERT_EQ(system("echo x > /var/vorantis/tmp"), 0);
            } else {
                ASSERT_EQ(mkdir("/var/vorantis/tmp", 0700), 0);
            }
            ASSERT_EQ(chmod("/var/vorantis/tmp", c.mode), 0);
            ASSERT_EQ(chown("/var/vorantis/tmp", c.uid, c.uid), 0);
            const mode_t before = umask(077);
            EXPECT_EQ(createPrivateTempDir(), 0);
            EXPECT_EQ(umask(before), 077u);
            const Status s = statusOf("/var/vorantis/tmp");
            EXPECT_TRUE(s.dir);
            EXPECT_EQ(s.mode, c.expectedMode);
            EXPECT_EQ(s.uid, 0u);
            EXPECT_EQ(s.gid, 0u);
        });
    }
}

TEST(TempDir, OrdinaryUserCannotRepairRootsDirectory)
{
    Sandbox().runAsNobody().seedDir("/var/vorantis", 0700).run([] {
        const mode_t before = umask(022);
        char buf[64];
        EXPECT_EQ(getTempDirFor(0, buf, sizeof(buf)), -1);
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(umask(before), 022u);
    });
}
