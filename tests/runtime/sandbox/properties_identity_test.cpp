// Configuration text from the environment is taken only when the process
// runs with its caller's own ids: a tool running with the user's real uid and
// effective uid 0 must not let the user's environment shape its settings.
#include "tests/support/child.h"
#include "runtime/properties.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace vexo {
namespace {

std::string loadedValue()
{
    Properties props;
    std::istringstream in("k: $VEXO_IDENTITY_TEST_HOME/tolvenor\n");
    props.load(in, true);
    return props.get("k", "?");
}

struct IdentityCase {
    const char* name;
    uid_t realUid;
    gid_t realGid;
    const char* expected;
};

TEST(PropertiesIdentity, EnvironmentOnlyWithTheCallersOwnIds)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const IdentityCase cases[] = {
        {"root throughout", 0, 0, "/home/alice/tolvenor"},
        {"real uid 65534, effective 0", 65534, 0, "/tolvenor"},
        {"real gid 65534, effective 0", 0, 65534, "/tolvenor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInChild([&] {
            ASSERT_EQ(0, ::setenv("VEXO_IDENTITY_TEST_HOME", "/home/alice", 1));
            ASSERT_EQ(0, ::setresgid(c.realGid, 0, 0));
            ASSERT_EQ(0, ::setresuid(c.realUid, 0, 0));
            EXPECT_EQ(c.expected, loadedValue());
        });
    }
}

}  // namespace
}  // namespace vexo
