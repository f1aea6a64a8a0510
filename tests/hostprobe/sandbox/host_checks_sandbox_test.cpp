// SPACECHK over private mounts of /var, /usr and /tmp, and HOSTNAME under a
// private host name with a seeded /etc/hosts.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "hostprobe/check_options.h"
#include "hostprobe/host_tests.h"
#include "hostprobe/test_result.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::Sandbox;

// Fresh settings whose tests print nothing.
void freshSettings(const std::string& checkSpace = "") {
    vexo::settings = new vexo::CheckOptions();
    vexo::settings->deferOutput = true;
    vexo::settings->checkSpace = checkSpace;
    // Results are kept in a global list, so it is emptied here for the tests to find exactly one
    // entry.
    vexo::keptResults.clear();
}

// The size is a tmpfs mount option such as "150m". A directory that already exists is fine, and
// one that could not be made shows up as a failed mount.
void mountTmpfs(const std::string& dir, const std::string& size) {
    ::mkdir(dir.c_str(), 0755);
    ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()), 0) << dir;
}

// One tmpfs of `size` bound over /var, /usr and /tmp, so all three share
// one device; then the check.
void spaceCheckOnOneDevice(const std::string& size, const std::string& checkSpace,
                           vexo::TestStatus status, const std::vector<std::string>& comments) {
    Sandbox sandbox;
    sandbox.run([&] {
        mountTmpfs("/run/hp_space", size);
        for (const char* dir : {"/var", "/usr", "/tmp"}) {
            // A bind mount shows the same filesystem, so the three paths report one device and
            // their space needs have to be added up.
            ASSERT_EQ(::mount("/run/hp_space", dir, nullptr, MS_BIND, nullptr), 0) << dir;
        }
        freshSettings(checkSpace);
        int problems = vexo::checkDiskSpace();
        ASSERT_EQ(vexo::keptResults.size(), 1u);
        const vexo::Test& test = vexo::keptResults.front();
        EXPECT_EQ(test.id, "SPACECHK");
        EXPECT_EQ(test.description, "Check if there is enough disk space in /var /usr /tmp");
        EXPECT_EQ(test.status, status);
        EXPECT_EQ(test.comments, comments);
        // The return value counts the problems, one per comment, and is 0 for a pass.
        EXPECT_EQ(problems, static_cast<int>(comments.size()));
    });
}

TEST(DiskSpace, SharedDeviceShortOfSpace) {
    // An empty setting leaves the defaults in force, which add up to 160 MB for the three
    // directories: 150 MB is 10 short, while the 170 MB of the next test is enough.
    spaceCheckOnOneDevice("150m", "", vexo::Failed,
                          {"Additional 10 MB required for directory /var /usr /tmp .\n"});
}

TEST(DiskSpace, SharedDeviceWithEnoughSpace) {
    spaceCheckOnOneDevice("170m", "", vexo::Pass, {});
}

// Were the empty field read as 0, the sum would be 220 and fit into 300 MB, so the failure proves
// that the default is used.
TEST(DiskSpace, CheckSpaceValueWithEmptyField) {
    // 200 + 100 (default) + 20 = 320 of 300.
    spaceCheckOnOneDevice("300m", "200::20", vexo::Failed,
                          {"Additional 20 MB required for directory /var /usr /tmp .\n"});
}

TEST(DiskSpace, MissingUsrStillExaminesTheOthers) {
    Sandbox sandbox;
    sandbox.run([&] {
        // The new root is itself the tmpfs, and var and tmp are made on it after the mount, so
        // they share its 100 MB. Leaving out usr is what makes that directory missing after the
        // chroot.
        mountTmpfs("/run/hp_root", "100m");
        ::mkdir("/run/hp_root/var", 0755);
        ::mkdir("/run/hp_root/tmp", 01777);
        ASSERT_EQ(::chroot("/run/hp_root"), 0);
        // chroot does not move the working directory, which would otherwise stay outside the new
        // root.
        ASSERT_EQ(::chdir("/"), 0);
        freshSettings("90:1:20");
        // Only the directories found are added up: 90 for /var and 20 for /tmp make 110 of 100 MB,
        // 10 short. Counting the 1 for /usr as well would give 11.
        int problems = vexo::checkDiskSpace();
        ASSERT_EQ(vexo::keptResults.size(), 1u);
        const vexo::Test& test = vexo::keptResults.front();
        EXPECT_EQ(test.status, vexo::Failed);
        // Error 2 is ENOENT. The access problem comes before the space problem, and /usr is left
        // out of the directory list.
        std::vector<std::string> expected = {"Cannot access /usr: 2.\n",
                                             "Additional 10 MB required for directory /var /tmp .\n"};
        EXPECT_EQ(test.comments, expected);
        EXPECT_EQ(problems, 2);
        // Two problems within one test still count as a single failure.
        EXPECT_EQ(vexo::settings->failures, 1);
    });
}

struct HostRow {
    const char* name;
    const char* hostname;
    const char* hosts;
    // True expects a Warning with the full advice, false a Pass without comments.
    bool warns;
};

// Shown in test names and failure messages instead of the bytes.
void PrintTo(const HostRow& row, std::ostream* os) {
    *os << '"' << row.name << '"';
}

// The second row has the harmless short name build and warns only because /etc/hosts gives it the
// full name build.localdomain. The third shows that a name merely beginning with localhost is
// accepted.
const HostRow HOST_ROWS[] = {
    {"LocalHostAnyCase", "LocalHost", "127.0.0.1 localhost\n", true},
    {"LocalDomainFullName", "build", "127.0.0.1 localhost\n127.0.1.1 build.localdomain build\n", true},
    {"LocalhostTwo", "localhost2", "127.0.0.1 localhost\n127.0.1.1 localhost2.example.test localhost2\n", false},
    {"OrdinaryName", "build", "127.0.1.1 build.example.test build\n", false},
};

class Hostname : public ::testing::TestWithParam<HostRow> {};

TEST_P(Hostname, Row) {
    const HostRow& row = GetParam();
    Sandbox sandbox;
    // With "hosts: files" the C library looks names up in the seeded /etc/hosts alone, so no DNS
    // server can influence the full name.
    sandbox.hostname(row.hostname).seed("/etc/hosts", row.hosts).seed("/etc/nsswitch.conf", "hosts: files\n");
    sandbox.run([&] {
        freshSettings();
        vexo::checkHostname();
        ASSERT_EQ(vexo::keptResults.size(), 1u);
        const vexo::Test& test = vexo::keptResults.front();
        EXPECT_EQ(test.id, "HOSTNAME");
        EXPECT_EQ(test.description, "Verify hostname setting");
        if (row.warns) {
            EXPECT_EQ(test.status, vexo::Warning);
            // The advice is one sentence pair split over four comments, which, unlike those of the
            // space check, carry no line end.
            std::vector<std::string> expected = {"Computer name should not be localhost or",
                                                 "localhost.localdomain. You may edit /etc/hosts or your",
                                                 "DNS server to set your hostname correctly or you must",
                                                 "use the --name option when running domlink."};
            EXPECT_EQ(test.comments, expected);
        } else {
            EXPECT_EQ(test.status, vexo::Pass);
            EXPECT_TRUE(test.comments.empty());
        }
    });
}

INSTANTIATE_TEST_SUITE_P(HostChecks, Hostname, ::testing::ValuesIn(HOST_ROWS),
                         [](const ::testing::TestParamInfo<HostRow>& info) { return info.param.name; });

}  // namespace
