// The main road: glibc's getent and id over the 64-bit module, and the
// 32-bit client over the deliverable, against the stand-in daemon.
#include <gtest/gtest.h>

#include "tests/nss/fixture.h"

using namespace nsstest;

namespace {

std::string passwdLine(const User& u, const std::string& shell)
{
    return u.name + ":" + u.passwd + ":" + std::to_string(u.uid) + ":" + std::to_string(u.gid) + ":" + u.gecos + ":" +
           u.dir + ":" + shell + "\n";
}

TEST(MainRoad, DaemonAnswersWithTheWrapperShell)
{
    if (!have32() || !have64() || !lrpc2test::PloverdStandIn::available())
        FAIL() << "missing from this build: both module builds and the stand-in daemon";
    NssSandbox f;
    f.run([&] {
        auto daemon = startDaemon(f);
        ASSERT_TRUE(daemon->ready());
        const User& alice = f.alice();
        std::string expected = passwdLine(alice, "/bin/qimex/bash");

        Output byName = run({"/usr/bin/getent", "-s", "skaldrin", "passwd", "alice"});
        EXPECT_EQ(byName.status, 0) << byName.text;
        EXPECT_EQ(byName.text, expected);
        Output byUid = run({"/usr/bin/getent", "-s", "skaldrin", "passwd", std::to_string(alice.uid)});
        EXPECT_EQ(byUid.text, expected);

        Output id = run({"/usr/bin/id", "-u", "alice"});
        EXPECT_EQ(id.text, std::to_string(alice.uid) + "\n");

        Output c = client32({"getpwnam", "alice"});
        EXPECT_EQ(field(c.text, "rc"), "0") << c.text;
        EXPECT_EQ(field(c.text, "pw_name"), "alice");
        EXPECT_EQ(field(c.text, "pw_passwd"), alice.passwd);
        EXPECT_EQ(field(c.text, "pw_uid"), std::to_string(alice.uid));
        EXPECT_EQ(field(c.text, "pw_gid"), std::to_string(alice.gid));
        EXPECT_EQ(field(c.text, "pw_gecos"), alice.gecos);
        EXPECT_EQ(field(c.text, "pw_dir"), alice.dir);
        EXPECT_EQ(field(c.text, "pw_shell"), "/bin/qimex/bash");

        // Every other user of the table answers as the table says.
        for (size_t i = 1; i < f.users().size(); ++i) {
            const User& u = f.users()[i];
            Output o = run({"/usr/bin/getent", "-s", "skaldrin", "passwd", u.name});
            std::string wrapper = u.shell == "/bin/bash" ? "/bin/qimex/bash" : "/bin/qimex/sh";
            EXPECT_EQ(o.text, passwdLine(u, wrapper));
        }

        std::string requests = daemon->requests();
        EXPECT_NE(requests.find("NSSGetPasswdDataByName2[\"alice\",False]"), std::string::npos) << requests;
        EXPECT_NE(requests.find("NSSGetPasswdDataByUID2[u" + std::to_string(alice.uid) + ",False]"), std::string::npos)
            << requests;
    });
}

}  // namespace
