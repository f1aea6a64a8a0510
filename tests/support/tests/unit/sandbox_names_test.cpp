// The list of names the sandboxes make, as every sandbox reads it.
#include "tests/support/netenv.h"
#include "tests/support/sandbox_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(SandboxNames, LinesAreGlobsAndRunsOfXAreRandom)
{
    vexo::test::ScratchDir dir("names");
    const std::string list = dir.path() + "/sandbox-names";
    std::ofstream(list) << "# a comment /tmp/commented\n"
                           "/tmp/work\n"
                           "  /run/rc.*   # a glob, with spaces around\n"
                           "/tmp/hp_capture_XXXXXX\n"
                           "/tmp/tmp.XXXXXXXXXX\n"
                           "/tmp/short.XXXXX\n";
    const struct {
        const char* made;
        bool listed;
    } cases[] = {
        {"/tmp/work", true},          {"/tmp/workshop", false},    {"/tmp/commented", false},
        {"/run/rc.slapd", true},      {"/run/rc", false},          {"/tmp/hp_capture_aZ9_0q", true},
        {"/tmp/hp_capture_aZ9", false}, {"/tmp/hp_capture_a.b-cd", false}, {"/tmp/tmp.QvH8hLfGAb", true},
        {"/tmp/tmp.QvH8hL", false},   {"/tmp/short.XXXXX", true},  {"/tmp/short.abcde", false},
    };
    for (const auto& c : cases) {
        const auto unlisted = vexo::test::unlistedNames({c.made}, vexo::test::readNameList(list));
        EXPECT_EQ(unlisted.empty(), c.listed) << c.made;
    }
}

}  // namespace
