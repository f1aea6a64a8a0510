// Trees kept in reach under a covering mount, and a private directory
// beside the host's entries; in a mount namespace of a user namespace's
// root, so any user runs them.
#include "tests/support/kept_trees.h"
#include "tests/support/namespace_root.h"
#include "tests/support/netenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using vexo::test::KeptTrees;
using vexo::test::ScratchDir;

std::string textOf(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool present(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The body with mounts of its own, none of them seen by the caller.
void withPrivateMounts(const std::function<void()>& body)
{
    vexo::test::runAsNamespaceRoot([&] {
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        body();
    });
}

void cover(const std::string& dir)
{
    ASSERT_EQ(::mount("cover", dir.c_str(), "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
}

// A checkout two directories down a covered tree: it stays the host's (what
// the body writes there is seen outside), the directories along it keep
// their modes, and its siblings stay hidden.
TEST(KeptTrees, TreeInsideTheCoveredDirectoryStaysTheHosts)
{
    ScratchDir dir("kept");
    const std::string checkout = dir.path() + "/home/clone";
    ASSERT_EQ(::mkdir((dir.path() + "/home").c_str(), 0711), 0);
    ASSERT_EQ(::mkdir(checkout.c_str(), 0755), 0);
    std::ofstream(checkout + "/fixture") << "seed\n";
    std::ofstream(dir.path() + "/home/sibling") << "hidden\n";
    std::ofstream(dir.path() + "/other") << "hidden\n";
    ::chmod((dir.path() + "/home").c_str(), 0711);
    withPrivateMounts([&] {
        KeptTrees kept(dir.path(), {checkout});
        cover(dir.path());
        ASSERT_EQ(kept.restore(), "");
        EXPECT_EQ(textOf(checkout + "/fixture"), "seed\n");
        EXPECT_EQ(modeOf(dir.path() + "/home"), 0711u);
        EXPECT_FALSE(present(dir.path() + "/home/sibling"));
        EXPECT_FALSE(present(dir.path() + "/other"));
        std::ofstream(checkout + "/written") << "from inside\n";
    });
    EXPECT_EQ(textOf(checkout + "/written"), "from inside\n");
    EXPECT_EQ(textOf(dir.path() + "/other"), "hidden\n");
}

// The covered directory itself, one holding it, one outside it and one
// inside a kept tree need nothing of their own; a missing one is skipped.
TEST(KeptTrees, OnlyTreesStrictlyInsideAreKept)
{
    ScratchDir dir("kept");
    const std::string covered = dir.path() + "/covered";
    ASSERT_EQ(::mkdir(covered.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((covered + "/a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((covered + "/a/b").c_str(), 0755), 0);
    withPrivateMounts([&] {
        KeptTrees kept(covered + "/", {covered, dir.path(), "/usr", covered + "/a/b", covered + "/a",
                                       covered + "/missing"});
        EXPECT_EQ(kept.paths(), std::vector<std::string>{covered + "/a"});
        cover(covered);
        EXPECT_EQ(kept.restore(), "");
        EXPECT_TRUE(present(covered + "/a/b"));
    });
}

// A path that reaches the tree through a link inside the covered directory
// keeps the link, and the tree it leads to when that is covered too.
TEST(KeptTrees, LinkAlongThePathComesBackWithItsTarget)
{
    ScratchDir dir("kept");
    ASSERT_EQ(::mkdir((dir.path() + "/real").c_str(), 0750), 0);
    std::ofstream(dir.path() + "/real/fixture") << "through the link\n";
    ASSERT_EQ(::symlink("real", (dir.path() + "/link").c_str()), 0);
    withPrivateMounts([&] {
        KeptTrees kept(dir.path(), {dir.path() + "/link"});
        cover(dir.path());
        ASSERT_EQ(kept.restore(), "");
        char target[64] = {};
        ASSERT_GT(::readlink((dir.path() + "/link").c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "real");
        EXPECT_EQ(textOf(dir.path() + "/link/fixture"), "through the link\n");
        EXPECT_EQ(modeOf(dir.path() + "/real"), 0750u);
    });
}

// A tree named through a link outside the covered directory (a clone in a
// home reached by a link into /tmp), and one under a covered directory that
// is itself a link (the mount lands where it leads): each is kept where it
// really lies, and reached by the path written.
TEST(KeptTrees, TreeIsKeptByItsResolvedPath)
{
    ScratchDir dir("kept");
    const std::string covered = dir.path() + "/covered";
    ASSERT_EQ(::mkdir(covered.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((covered + "/clone").c_str(), 0755), 0);
    std::ofstream(covered + "/clone/fixture") << "kept\n";
    ASSERT_EQ(::symlink((covered + "/clone").c_str(), (dir.path() + "/home-link").c_str()), 0);
    ASSERT_EQ(::symlink("covered", (dir.path() + "/covered-link").c_str()), 0);
    const struct {
        const char* name;
        std::string coveredAs;
        std::string tree;
    } cases[] = {
        {"link from outside", covered, dir.path() + "/home-link"},
        {"covered directory a link", dir.path() + "/covered-link", dir.path() + "/covered-link/clone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        withPrivateMounts([&] {
            KeptTrees kept(c.coveredAs, {c.tree});
            EXPECT_EQ(kept.paths(), std::vector<std::string>{covered + "/clone"});
            cover(c.coveredAs);
            ASSERT_EQ(kept.restore(), "");
            EXPECT_EQ(textOf(c.tree + "/fixture"), "kept\n");
            std::ofstream(c.tree + "/written") << "out\n";
        });
        EXPECT_EQ(textOf(covered + "/clone/written"), "out\n");
    }
}

// A directory the host lacks: made in this namespace alone, empty, with
// every other entry of its parent (directory, file, link) where it was.
TEST(MakePrivateDirectory, MissingDirectoryBesideTheHostsEntries)
{
    ScratchDir dir("private");
    ASSERT_EQ(::mkdir((dir.path() + "/tmp").c_str(), 01777), 0);
    ::chmod((dir.path() + "/tmp").c_str(), 01777);
    std::ofstream(dir.path() + "/tmp/corpus") << "seed\n";
    std::ofstream(dir.path() + "/file") << "file\n";
    ASSERT_EQ(::symlink("/run", (dir.path() + "/run").c_str()), 0);
    const std::string made = dir.path() + "/product";
    withPrivateMounts([&] {
        ASSERT_EQ(vexo::test::makePrivateDirectory(made), "");
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        std::ofstream(made + "/kset.domain") << "example.test";
        EXPECT_EQ(textOf(dir.path() + "/tmp/corpus"), "seed\n");
        EXPECT_EQ(modeOf(dir.path() + "/tmp"), 01777u);
        EXPECT_EQ(textOf(dir.path() + "/file"), "file\n");
        char target[16] = {};
        ASSERT_GT(::readlink((dir.path() + "/run").c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "/run");
        std::ofstream(dir.path() + "/tmp/written") << "reaches the host\n";
    });
    EXPECT_FALSE(present(made)) << "the private directory was left on the host";
    EXPECT_EQ(textOf(dir.path() + "/tmp/written"), "reaches the host\n");
}

// A directory the host has: covered, its contents untouched.
TEST(MakePrivateDirectory, ExistingDirectoryIsCoveredNotChanged)
{
    ScratchDir dir("private");
    const std::string made = dir.path() + "/product";
    ASSERT_EQ(::mkdir(made.c_str(), 0755), 0);
    std::ofstream(made + "/kset.domain") << "host.test";
    withPrivateMounts([&] {
        ASSERT_EQ(vexo::test::makePrivateDirectory(made), "");
        EXPECT_FALSE(present(made + "/kset.domain"));
        std::ofstream(made + "/kset.domain") << "example.test";
    });
    EXPECT_EQ(textOf(made + "/kset.domain"), "host.test");
}

TEST(LiesWithin, PathsTakenAsWritten)
{
    struct Case {
        const char* path;
        const char* dir;
        bool within;
    };
    const Case cases[] = {
        {"/tmp/co", "/tmp/co", true},        {"/tmp/co/build/x", "/tmp/co", true},
        {"/tmp/co/", "/tmp/co", true},       {"/tmp/co/x", "/tmp/co/", true},
        {"/tmp/co/./x/..", "/tmp/co", true}, {"/tmp/cop", "/tmp/co", false},
        {"/tmp", "/tmp/co", false},          {"/tmp/co/../other", "/tmp/co", false},
        {"/anything", "/", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vexo::test::liesWithin(c.path, c.dir), c.within) << c.path << " in " << c.dir;
}

// Every link along the path followed, one whose target does not exist yet
// included; the rest normalised.
TEST(ResolvedPath, LinksAlongThePathAreFollowed)
{
    ScratchDir dir("resolved");
    ASSERT_EQ(::mkdir((dir.path() + "/real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("real", (dir.path() + "/relative").c_str()), 0);
    ASSERT_EQ(::symlink("/var/tolvenor/kept", (dir.path() + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (dir.path() + "/loop").c_str()), 0);
    ASSERT_EQ(::mkdir((dir.path() + "/real/sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("real/sub", (dir.path() + "/up").c_str()), 0);
    const std::string real = vexo::test::resolvedPath(dir.path());
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    const struct {
        std::string path;
        std::string resolved;
    } cases[] = {
        {dir.path() + "/relative/x", real + "/real/x"},
        {dir.path() + "//relative/./y/../z", real + "/real/z"},
        {dir.path() + "/dangling/more", "/var/tolvenor/kept/more"},
        {"/var//tolvenor/", "/var/tolvenor"},
        {dir.path() + "/loop/x", real + "/loop/x"},
        // ".." after a link: the parent of where it leads, as the kernel
        // (and realpath) takes it.
        {dir.path() + "/up/..", real + "/real"},
        {dir.path() + "/up/../../x", real + "/x"},
        {"relative-name", vexo::test::resolvedPath(cwd) + "/relative-name"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vexo::test::resolvedPath(c.path), c.resolved) << c.path;
    char kernel[PATH_MAX];
    ASSERT_NE(::realpath((dir.path() + "/up/..").c_str(), kernel), nullptr);
    EXPECT_EQ(vexo::test::resolvedPath(dir.path() + "/up/.."), kernel);
}

// As written, but for a "..": up to the last one the path is read as the
// kernel reads it, so a tree named "in" a directory by a link and ".." is
// where the mounts find it, not the directory written.
TEST(NormalPath, DotDotIsTakenWhereTheLinkBeforeItLeads)
{
    ScratchDir dir("normal");
    ASSERT_EQ(::mkdir((dir.path() + "/real").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir.path() + "/real/sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("real/sub", (dir.path() + "/up").c_str()), 0);
    ASSERT_EQ(::symlink("real", (dir.path() + "/link").c_str()), 0);
    const std::string real = vexo::test::resolvedPath(dir.path());
    const struct {
        std::string path;
        std::string normal;
    } cases[] = {
        {dir.path() + "/up/..", real + "/real"},
        {dir.path() + "/up/../x/./y/", real + "/real/x/y"},
        {dir.path() + "//link/./x/", dir.path() + "/link/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vexo::test::normalPath(c.path), c.normal) << c.path;
    EXPECT_FALSE(vexo::test::liesWithin(dir.path() + "/up/..", dir.path() + "/up"));
    EXPECT_TRUE(vexo::test::liesWithin(dir.path() + "/up/../sub", real + "/real"));
}

}  // namespace
