#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

using vexo::test::Sandbox;

std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Sandbox, WritesUnderEtcAndVarStayInside)
{
    const std::string marker = "/etc/tolvenor/sandbox-selftest-" + std::to_string(::getpid());
    Sandbox().seed(marker, "inside\n", 0600).run([&] {
        EXPECT_EQ(slurp(marker), "inside\n");
        std::ofstream("/var/tolvenor-selftest") << "x";
        struct stat st{};
        EXPECT_EQ(::stat("/var/tolvenor-selftest", &st), 0);
    });
    if (!Sandbox::isRoot())
        return;
    struct stat st{};
    EXPECT_NE(::stat(marker.c_str(), &st), 0) << "sandbox file leaked to the host";
    EXPECT_NE(::stat("/var/tolvenor-selftest", &st), 0);
}

TEST(Sandbox, SyslogArrivesAtCapture)
{
    Sandbox().run([] {
        ::openlog("selftest", LOG_PID, LOG_AUTH);
        ::syslog(LOG_INFO, "%s", "hello from the sandbox");
        ::closelog();
        auto dgram = Sandbox::syslog().next();
        ASSERT_TRUE(dgram.has_value());
        EXPECT_NE(dgram->find("hello from the sandbox"), std::string::npos) << *dgram;
        EXPECT_EQ(dgram->rfind("<38>", 0), 0u) << *dgram;  // auth.info
    });
}

TEST(Sandbox, NobodyOptionDropsPrivileges)
{
    Sandbox().runAsNobody().run([] {
        EXPECT_EQ(::getuid(), 65534u);
        EXPECT_EQ(::geteuid(), 65534u);
        EXPECT_EQ(::getgid(), 65534u);
        EXPECT_NE(::access("/etc/shadow", R_OK), 0);
    });
}

TEST(Sandbox, HostnameAndPrivateTmp)
{
    Sandbox().hostname("sbx-host").seed("/tmp/seeded", "s", 0640, 65534, 65534).run([] {
        char name[64] = {};
        ASSERT_EQ(::gethostname(name, sizeof(name)), 0);
        EXPECT_STREQ(name, "sbx-host");
        struct stat st{};
        ASSERT_EQ(::stat("/tmp/seeded", &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        ASSERT_EQ(::stat("/tmp", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 01777u);
        EXPECT_EQ(::access("/dev/null", W_OK), 0);
    });
}

}  // namespace
