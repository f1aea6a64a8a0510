// Lookup outcomes: ignored programs, a missing agent, the daemon's "not
// found", absent, stale, stalled and broken daemons, small buffers, the
// override suffix and the bypass list.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/nss/fixture.h"
#include "tests/support/build_paths.h"

using namespace nsstest;

namespace {

size_t occurrencesOf(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

class Outcomes : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have32() || !lrpc2test::PloverdStandIn::available())
            FAIL() << "missing from this build: the 32-bit module and the stand-in daemon";
        const User& alice = f.alice();
        local = "alice:x:" + std::to_string(alice.uid) + ":" + std::to_string(alice.gid) +
                ":Alice Local:/home/alice:/bin/bash\n";
        f.passwd(local);
    }
    NssSandbox f;
    std::string local;
};

TEST_F(Outcomes, IgnoredProgramAsksNobody)
{
    f.seed("/usr/local/bin/useradd", readFile(std::string(NSS_I386_DIR) + "/tests/nss/nss_client32"), 0755);
    f.run([&] {
        auto daemon = startDaemon(f);
        ASSERT_TRUE(daemon->ready());
        Output o = client32({"--direct", "getpwnam", "alice", "getpwuid", "0"}, {}, "/usr/local/bin/useradd");
        EXPECT_EQ(occurrencesOf(o.text, "status=NOTFOUND errno=0"), 2u) << o.text;
        EXPECT_EQ(daemon->requests(), "");
    });
}

TEST_F(Outcomes, WithoutTheAgentNothingIsFound)
{
    f.run([&] {
        unlink("/usr/sbin/agentrix");
        auto daemon = startDaemon(f);
        Output o = client32({"--direct", "getpwnam", "alice", "getpwuid", std::to_string(f.alice().uid), "getpwuid",
                             "0"});
        EXPECT_EQ(occurrencesOf(o.text, "status=NOTFOUND errno=0"), 3u) << o.text;
    });
}

TEST_F(Outcomes, DaemonNotFoundHasNoLocalFallback)
{
    f.passwd(local + "zed:x:4242:4242::/home/zed:/bin/bash\n");
    f.run([&] {
        auto daemon = startDaemon(f);
        Output o = client32({"--direct", "getpwnam", "zed", "getpwuid", "4242"});
        EXPECT_EQ(occurrencesOf(o.text, "status=NOTFOUND errno=ENOENT"), 2u) << o.text;
    });
}

TEST_F(Outcomes, MissingOrStaleSocketGivesTheLocalEntry)
{
    f.conf("nss.alt.zone.auditlevel: no_audit\n");
    f.run([&] {
        Output missing = client32({"--direct", "getpwnam", "alice"});
        EXPECT_EQ(field(missing.text, "status"), "SUCCESS") << missing.text;
        EXPECT_EQ(field(missing.text, "pw_gecos"), "Alice Local");
        EXPECT_EQ(field(missing.text, "pw_passwd"), "x");

        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, "/var/skaldrin/audit");
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(fd);  // the file stays, nobody listens
        Output stale = client32({"--direct", "getpwuid", std::to_string(f.alice().uid)});
        EXPECT_EQ(field(stale.text, "status"), "SUCCESS") << stale.text;
        EXPECT_EQ(field(stale.text, "pw_gecos"), "Alice Local");
        EXPECT_EQ(field(stale.text, "pw_shell"), "/bin/bash");
    });
}

TEST_F(Outcomes, StalledDaemonTimesOutToTheLocalEntry)
{
    f.conf("nss.alt.zone.auditlevel: no_audit\n");
    f.run([&] {
        auto daemon = startDaemon(f, {"--stall-after-hello"});
        ASSERT_TRUE(daemon->ready());
        Output o = client32({"--direct", "getpwnam", "alice"});
        EXPECT_EQ(field(o.text, "status"), "SUCCESS") << o.text;
        EXPECT_EQ(field(o.text, "pw_gecos"), "Alice Local");
    });
}

TEST_F(Outcomes, BrokenReplyIsNotFoundAndTheProcessLives)
{
    f.run([&] {
        auto daemon = startDaemon(f, {"--close-mid-reply"});
        ASSERT_TRUE(daemon->ready());
        Output o = client32({"--direct", "getpwnam", "alice"});
        EXPECT_EQ(o.status, 0) << o.text;
        EXPECT_EQ(field(o.text, "status"), "NOTFOUND") << o.text;
        EXPECT_EQ(field(o.text, "errno"), "ENOENT");
        EXPECT_EQ(field(o.text, "sigpipe"), "default");
    });
}

TEST_F(Outcomes, SmallBuffersGetErange)
{
    // name 4 + password 10 + gecos 22 + home 10 + shell 9 + 5 NULs = 60
    f.users().push_back(User{"erin", "pppppppppp", 3333, 3333, std::string(22, 'g'), "/home/erin", "/bin/bash"});
    f.conf("nss.alt.zone.auditlevel: no_audit\n");
    f.run([&] {
        auto daemon = startDaemon(f);
        Output o = client32({"--direct", "getpwnam", "erin", "59", "getpwnam", "erin", "40", "getpwnam", "erin", "60"});
        EXPECT_EQ(occurrencesOf(o.text, "status=TRYAGAIN errno=ERANGE"), 2u) << o.text;
        EXPECT_EQ(occurrencesOf(o.text, "status=SUCCESS errno=0"), 1u) << o.text;
        EXPECT_EQ(field(o.text, "pw_gecos"), std::string(22, 'g'));
        Output glibc = client32({"getpwnam", "erin", "40"});
        EXPECT_EQ(field(glibc.text, "rc"), "34") << glibc.text;  // ERANGE back to the caller
    });
}

TEST_F(Outcomes, OverrideModeAppendsTheSuffix)
{
    f.run([&] {
        auto daemon = startDaemon(f);
        std::string longName(502, 'n');
        Output o = client32({"--direct", "getpwnam", "alice", "getpwnam", "carol@localhost", "getpwnam", longName},
                            {"KIV_OVERRIDE_MODE=1"});
        std::string requests = daemon->requests();
        EXPECT_NE(requests.find("[\"alice@localhost\",False]"), std::string::npos) << requests;
        EXPECT_NE(requests.find("[\"carol@localhost\",False]"), std::string::npos) << requests;
        EXPECT_EQ(requests.find("carol@localhost@localhost"), std::string::npos);
        EXPECT_EQ(requests.find(longName), std::string::npos);
        EXPECT_NE(o.text.find("status=UNAVAIL errno=ENOBUFS"), std::string::npos) << o.text;
        Output plain = client32({"--direct", "getpwnam", "alice"}, {"KIV_OVERRIDE_MODE=yes"});
        EXPECT_NE(daemon->requests().find("[\"alice\",False]"), std::string::npos);
    });
}

TEST_F(Outcomes, BypassListUsesTheLocalEntry)
{
    f.seed("/etc/tolvenor/user.ignore", "alice\n");
    f.conf("nss.alt.zone.auditlevel: audit_if_possible\n");
    f.run([&] {
        auto daemon = startDaemon(f);
        Output o = client32({"--direct", "getpwnam", "alice"});
        EXPECT_EQ(field(o.text, "pw_gecos"), "Alice Local") << o.text;
        EXPECT_EQ(field(o.text, "pw_shell"), "/bin/qimex/bash");
        EXPECT_EQ(daemon->requests().find("NSSGetPasswdDataByName2"), std::string::npos);
    });
}

TEST_F(Outcomes, BypassListWithNoAudit)
{
    f.seed("/etc/tolvenor/user.ignore", "alice:no_audit\n");
    f.run([&] {
        auto daemon = startDaemon(f);
        Output o = client32({"--direct", "getpwnam", "alice"});
        EXPECT_EQ(field(o.text, "pw_gecos"), "Alice Local") << o.text;
        EXPECT_EQ(field(o.text, "pw_shell"), "/bin/bash");
        EXPECT_EQ(daemon->requests().find("NSSGetPasswdDataByName2"), std::string::npos);
    });
}

}  // namespace
