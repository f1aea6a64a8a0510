// A program that includes sandboxed_program.h runs wholly in its own
// sandbox: an empty /var/tolvenor of its own from the first test on, and
// nothing it writes there reaches the host (seen through pid 1's root,
// which stays in the host's mount namespace).
#include "tests/support/sandboxed_program.h"

#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::string& marker()
{
    static const std::string path = "/var/tolvenor/sandboxed-selftest-" + std::to_string(::getpid());
    return path;
}

// A fixture member made before the test's body: it already sees the
// sandbox's tree.
class WholeProgramSandbox : public ::testing::Test {
protected:
    bool emptyAtConstruction = std::filesystem::is_empty("/var/tolvenor");
};

TEST_F(WholeProgramSandbox, TheDataTreeIsEmptyAndPrivate)
{
    EXPECT_TRUE(emptyAtConstruction);
    std::ofstream(marker()) << "inside\n";
    struct stat st {};
    ASSERT_EQ(::stat(marker().c_str(), &st), 0);
    EXPECT_NE(::stat(("/proc/1/root" + marker()).c_str(), &st), 0) << "the file reached the host";
}

// A program's own output, its skip marks defused: shown in this test's
// failure, they would have CTest take the failure for a skip.
std::string defused(std::string output)
{
    const std::string mark = "[  SKIPPED ]";
    for (auto at = output.find(mark); at != std::string::npos; at = output.find(mark, at))
        output.replace(at, mark.size(), "[  skipped ]");
    return output;
}

// A program whose checkout lies in a product tree is refused before its
// sandbox is laid: laid first, the sandbox would bind the checkout back
// under its own /var and empty it with the product's trees. The program
// starts itself as if its checkout stood in this sandbox's /var/vorantis.
TEST(SandboxedProgram, CheckoutInAProductTreeIsRefusedAndLeftWhole)
{
    const std::string checkout = "/var/vorantis/co";
    std::filesystem::create_directories(checkout);
    std::ofstream(checkout + "/fixture") << "whole\n";
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    ASSERT_FALSE(ec) << ec.message();
    const auto said = vexo::test::runTool({"env", "VEXO_TEST_SOURCE_DIR=" + checkout, "timeout", "60", self,
                                           "--gtest_filter=WholeProgramSandbox.TheDataTreeIsEmptyAndPrivate"});
    EXPECT_EQ(said.exitCode, 1) << defused(said.output);
    EXPECT_NE(said.output.find("sandbox: refused, nothing laid: the checkout's tree " + checkout +
                               " lies in /var/vorantis, which every sandbox empties"),
              std::string::npos)
        << defused(said.output);
    std::ifstream in(checkout + "/fixture");
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), "whole\n") << checkout << " was not left whole";
    std::filesystem::remove_all(checkout, ec);
}

}  // namespace
