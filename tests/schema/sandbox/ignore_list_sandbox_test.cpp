// Ignore lists kept in files: read only when the file passes the checks
// of the configuration's list files, and read again once it changed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "runtime/properties.h"
#include "schema/kivschema.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

const char* const CONF = "nss.user.ignore: file:/etc/tolvenor/user.ignore\n";

bool ignored(const char* name)
{
    TestHelperAgent agent(nullptr);
    agent.daemon = true;
    KIVSchema schema(6, "Dynamic_Schema_2_0", "", 1);
    return schema.ignoreUnixName(name, DS_USER);
}

TEST(IgnoreListFiles, OnlyFilesThatPassTheChecks)
{
    struct Row {
        const char* what;
        mode_t mode;
        uid_t owner;
        bool ignores;
    };
    const Row rows[] = {
        {"root, 0644", 0644, 0, true},
        // The file checks take owners below uid 5 as the system's own.
        {"owned by uid 1000", 0644, 1000, false},
        {"world-writable", 0666, 0, false},
    };
    for (const Row& row : rows) {
        Sandbox()
            .seed("/etc/tolvenor/tolvenor.conf", CONF)
            .seed("/etc/tolvenor/user.ignore", "alice\n", row.mode, row.owner, 0)
            .run([&] { EXPECT_EQ(ignored("alice"), row.ignores) << row.what; });
    }
    Sandbox()
        .seed("/etc/tolvenor/tolvenor.conf", CONF)
        .seed("/etc/real.ignore", "alice\n")
        .seedLink("/etc/tolvenor/user.ignore", "/etc/real.ignore")
        .run([] { EXPECT_FALSE(ignored("alice")) << "a link"; });
}

TEST(IgnoreListFiles, AChangedFileIsReadAgain)
{
    Sandbox()
        .seed("/etc/tolvenor/tolvenor.conf", CONF)
        .seed("/etc/tolvenor/user.ignore", "alice\n")
        .run([] {
            EXPECT_TRUE(ignored("alice"));
            EXPECT_FALSE(ignored("bob"));
            {
                std::ofstream out("/etc/tolvenor/user.ignore", std::ios::trunc);
                out << "bob\n";
            }
            EXPECT_FALSE(ignored("alice"));
            EXPECT_TRUE(ignored("bob"));
            // Given away: no longer read.
            ASSERT_EQ(::chown("/etc/tolvenor/user.ignore", 1000, 0), 0);
            EXPECT_FALSE(ignored("bob"));
        });
}

}  // namespace
}  // namespace vexo::test
