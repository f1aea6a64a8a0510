#include "tests/support/sandbox.h"

#include "tests/support/build_paths.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

TEST(Sandbox, RunAsTakesTheGivenIdsWithoutGroups)
{
    Sandbox().seed("/tmp/mine", "m", 0600, 1000, 1000).runAs(1000, 1000).run([] {
        EXPECT_EQ(::getuid(), 1000u);
        EXPECT_EQ(::geteuid(), 1000u);
        EXPECT_EQ(::getgid(), 1000u);
        EXPECT_EQ(::getegid(), 1000u);
        EXPECT_EQ(::getgroups(0, nullptr), 0);
        EXPECT_EQ(::access("/tmp/mine", R_OK | W_OK), 0);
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

// More records than a default datagram queue holds must not block the body,
// with or without a network of its own; the host's limit stays as it was.
TEST(Sandbox, ManyRecordsBeforeReadingDoNotBlock)
{
    std::ifstream hostLimit("/proc/sys/net/unix/max_dgram_qlen");
    std::string before;
    hostLimit >> before;
    for (bool own : {false, true}) {
        vexo::test::Sandbox sb;
        if (own)
            sb.privateNetwork();
        sb.run([] {
            ::alarm(20);  // a blocked syslog() ends the child instead of the run
            for (int i = 0; i < 200; ++i)
                ::syslog(LOG_INFO, "record %d", i);
            ::alarm(0);
            EXPECT_EQ(vexo::test::Sandbox::syslog().drain().size(), 200u);
        });
    }
    std::ifstream after("/proc/sys/net/unix/max_dgram_qlen");
    std::string now;
    after >> now;
    EXPECT_EQ(now, before);
}

TEST(Sandbox, PrivateNetworkHasOnlyLoopbackUp)
{
    vexo::test::Sandbox sb;
    sb.privateNetwork().run([] {
        struct if_nameindex* names = ::if_nameindex();
        ASSERT_NE(names, nullptr);
        std::vector<std::string> seen;
        for (auto* n = names; n->if_index != 0; ++n)
            seen.emplace_back(n->if_name);
        ::if_freenameindex(names);
        EXPECT_EQ(seen, std::vector<std::string>{"lo"});

        // Any 127.0.0.0/8 address is local: a listener on .9 takes a
        // connection, which needs lo to be up.
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(4321);
        ::inet_pton(AF_INET, "127.0.0.9", &addr.sin_addr);
        ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(server, 1), 0);
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(client);
        ::close(server);
    });
}

// A checkout wherever it stands (under /tmp, /var/tmp or /run, which the
// sandbox covers) is the host's inside: its files are there, what the body
// writes reaches the host, and the rest of the covered tree stays private.
TEST(Sandbox, KeptTreeUnderEveryCoveredTreeIsTheHosts)
{
    if (!Sandbox::isRoot())
        GTEST_SKIP() << "needs root";
    for (const std::string base : {"/tmp", "/var/tmp", "/run"}) {
        SCOPED_TRACE(base);
        std::string pattern = base + "/vexo-kept-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << base;
        const std::string clone = pattern + "/clone";
        ASSERT_EQ(::mkdir(clone.c_str(), 0755), 0);
        std::ofstream(clone + "/fixture") << "seed\n";
        std::ofstream(pattern + "/beside") << "private\n";
        Sandbox().keep(clone).seed(pattern + "/seeded", "inside\n").run([&] {
            EXPECT_EQ(slurp(clone + "/fixture"), "seed\n");
            std::ofstream(clone + "/written") << "out\n";
            EXPECT_EQ(slurp(pattern + "/seeded"), "inside\n");
            if (base != "/var/tmp") {  // an overlay over /var shows the host's /var
                struct stat st{};
                EXPECT_NE(::stat((pattern + "/beside").c_str(), &st), 0);
            }
        });
        EXPECT_EQ(slurp(clone + "/written"), "out\n");
        struct stat st{};
        EXPECT_NE(::stat((pattern + "/seeded").c_str(), &st), 0) << "a seed leaked to the host";
        std::system(("rm -rf '" + pattern + "'").c_str());
    }
}

// The checkout and the build tree are always kept: a program of the build
// runs inside.
TEST(Sandbox, BuildTreeIsInReach)
{
    const std::string tree = vexo::test::buildPath(".");
    Sandbox().run([&] {
        struct stat st{};
        EXPECT_EQ(::stat(tree.c_str(), &st), 0) << tree;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    });
}

// The sandbox empties the product's trees: a tree to keep inside one is
// refused before anything runs there.
TEST(Sandbox, TreeInsideTheProductsTreesIsRefused)
{
    if (!Sandbox::isRoot())
        GTEST_SKIP() << "needs root";
    EXPECT_NONFATAL_FAILURE(Sandbox().keep("/var/vorantis/clone").run([] {}), "sandbox failed");
}

}  // namespace
