#include "tests/support/namespace_root.h"
#include "tests/support/netenv.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using vexo::test::ScratchDir;

TEST(NamespaceRoot, BodyIsRootAndWhatItMakesIsTheCallers)
{
    ScratchDir dir("nsroot");
    const std::string file = dir.path() + "/made";
    const uid_t caller = ::geteuid();
    const gid_t callerGroup = ::getegid();
    vexo::test::runAsNamespaceRoot([&] {
        EXPECT_EQ(::geteuid(), 0u);
        EXPECT_EQ(::getegid(), 0u);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        // Root's own powers over the caller's file: a new owner (root here).
        EXPECT_EQ(::chown(file.c_str(), 0, 0), 0) << errno;
    });
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, caller);
    EXPECT_EQ(st.st_gid, callerGroup);
}

// Another user's files stay out of reach: the namespace maps nobody else.
TEST(NamespaceRoot, NoOtherOwnerCanBeGiven)
{
    ScratchDir dir("nsroot");
    vexo::test::runAsNamespaceRoot([&] {
        EXPECT_NE(::chown(dir.path().c_str(), 1000, 1000), 0);
        EXPECT_EQ(errno, EINVAL);
    });
}

TEST(NamespaceRoot, FailureInTheBodyFailsTheTest)
{
    EXPECT_NONFATAL_FAILURE(vexo::test::runAsNamespaceRoot([] { ADD_FAILURE() << "boom"; }), "namespace root failed");
}

}  // namespace
