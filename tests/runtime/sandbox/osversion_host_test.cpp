// This host without /etc/os-release: the release files decide.

#include "runtime/osversion.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <vector>
#include <string>

namespace {

TEST(OsHostSandbox, DebianVersionFileWithoutOsRelease)
{
    std::string expected;
    {
        // The expected version is read from the host before the sandbox starts.
        std::ifstream in("/etc/debian_version");
        std::string line;
        std::getline(in, line);
        std::vector<std::string> groups;
        // Three groups are the whole match and two numbers: "12.5" gives "12" and "5". A line
        // without such a pair skips the test.
        if (MatchRegex(line, "([0-9]+)\\.([0-9]+)", groups) < 3)
            GTEST_SKIP() << "no numbered /etc/debian_version on this host";
        expected = groups[1] + "." + groups[2];
    }
    vexo::test::Sandbox sandbox;
    sandbox.run([&] {
        ::unlink("/etc/os-release"); // in the overlay only
        // If os-release were still there, it could supply the answer and the test would prove
        // nothing.
        ASSERT_NE(::access("/etc/os-release", F_OK), 0);
        std::string name, version;
        GetOSNameAndVersion(name, version);
        EXPECT_EQ(name, "Debian");
        EXPECT_EQ(version, expected);
    });
}

} // namespace
