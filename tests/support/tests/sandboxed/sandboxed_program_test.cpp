// A program that includes sandboxed_program.h runs wholly in its own
// sandbox: an empty /var/tolvenor of its own from the first test on, and
// nothing it writes there reaches the host (seen through pid 1's root,
// which stays in the host's mount namespace).
#include "tests/support/sandboxed_program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

}  // namespace
