/*
 * Exercises path parsing and the file operations built on it, mostly inside scratch directories.
 * Parsing splits a text into directory components and a final name, and the later operations rest
 * on that split. Failures are checked by exception type and exact message, so the wording is part
 * of what callers get. Several tests change process-wide state, the umask or the current
 * directory, and put it back before they go on.
 */
#include "runtime/path.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "tests/runtime/unit/file_probe.h"
#include "tests/runtime/unit/temp_dir.h"
#include "tests/runtime/unit/expect_message.h"
#include "runtime/error_util.h"

using namespace vexo;
using vexo::test::messageOf;
using vexo::test::modeOf;
using vexo::test::pathExists;
using vexo::test::slurp;

namespace {


}  // namespace

TEST(Path, ParseAndRender)
{
    // Repeated slashes collapse, and a trailing slash means an empty name with everything in the
    // components. A backslash separates like a slash but does not make a path absolute: "\a" is
    // the relative name "a". "." and ".." are kept as written, not resolved.
    struct Case {
        const char* text;
        bool absolute;
        std::vector<std::string> components;
        const char* name;
        const char* rendered;
    } cases[] = {
        {"/", true, {}, "", "/"},
        {"", false, {}, "", ""},
        {"//usr//lib//", true, {"usr", "lib"}, "", "/usr/lib"},
        {"/usr/lib/x.so", true, {"usr", "lib"}, "x.so", "/usr/lib/x.so"},
        {"a\\b\\c", false, {"a", "b"}, "c", "a/b/c"},
        {"\\a", false, {}, "a", "a"},
        {"./a/../b", false, {".", "a", ".."}, "b", "./a/../b"},
        {"name", false, {}, "name", "name"},
    };
    for (const auto& c : cases) {
        Path p(c.text);
        EXPECT_EQ(p.isAbsolute(), c.absolute) << c.text;
        EXPECT_EQ(p.components(), c.components) << c.text;
        EXPECT_EQ(p.name(), c.name) << c.text;
        EXPECT_EQ(p.toString(), c.rendered) << c.text;
    }
    EXPECT_TRUE(Path("").empty());
    // With false as second argument, blanks are written as underscores.
    EXPECT_EQ(Path("/a b/c d").toString('/', false), "/a_b/c_d");
    // The leading slash stays; only the separators after it become backslashes.
    EXPECT_EQ(Path("/a/b").toWindowsString(), "/a\\b");
    EXPECT_EQ(Path("/a/b/").toWindowsString(), "/a\\b");
    std::ostringstream os;
    os << Path("/x//y");
    EXPECT_EQ(os.str(), "/x/y");
    EXPECT_TRUE(Path("/a") < Path("/b"));
    EXPECT_FALSE(Path("/b") < Path("/a"));
}

TEST(Path, Append)
{
    // The left path ends in a slash, so its name is empty and "x" simply fills it.
    EXPECT_EQ((Path("/usr/lib/") / Path("x")).toString(), "/usr/lib/x");
    EXPECT_EQ((Path("/usr/lib/") / Path("x")).components(), (std::vector<std::string>{"usr", "lib"}));
    // Here "lib" is a name at first and has to become a directory component before "a" and "b"
    // follow.
    EXPECT_EQ((Path("/usr/lib") / Path("a/b")).toString(), "/usr/lib/a/b");
    EXPECT_EQ(messageOf<BadDataException>([] { Path("/a").append(Path("/b")); }), "Attempt to append root path");
}

TEST(Path, EmptyPathFailures)
{
    const Path empty;
    EXPECT_FALSE(empty.exists());
    EXPECT_EQ(messageOf<BadDataException>([&] { empty.stat(); }), "Empty path");
    EXPECT_EQ(messageOf<BadDataException>([&] { empty.remove(true); }), "Empty path");
    EXPECT_EQ(messageOf<BadDataException>([&] { empty.createDirectory(0755); }), "Empty path");
    EXPECT_EQ(messageOf<BadDataException>([&] { empty.rename(Path("/x")); }), "Empty path");
    // A relative single name has the empty path as parent.
    EXPECT_EQ(messageOf<BadDataException>([] { Path("single").createDirectory(0755); }), "Empty path");
}

TEST(Path, OperationsAndMessages)
{
    test::ScratchDir dir;
    const std::string base = dir.path();
    const Path missing(base + "/nope");
    EXPECT_FALSE(missing.exists());
    EXPECT_EQ(messageOf<NotFoundException>([&] { missing.stat(); }),
              "Cannot stat " + base + "/nope: No such file or directory");
    // The mode appears in hexadecimal: 0644 is 420, or 1a4.
    EXPECT_EQ(messageOf<IOException>([&] { missing.chmod(0644); }),
              "can't change permissions of " + base + "/nope to 1a4: No such file or directory");
    EXPECT_EQ(messageOf<IOException>([&] { missing.chdir(); }),
              "can't change current dir to " + base + "/nope: No such file or directory");
    EXPECT_EQ(messageOf<IOException>([&] { missing.rename(Path(base + "/x")); }),
              "Cannot rename " + base + "/nope to " + base + "/x: No such file or directory");
    // Removing something that does not exist counts as done, not as an error.
    EXPECT_NO_THROW(missing.remove(true));

    // A "%" in a path is plain text.
    const Path percent(base + "/100%s%n");
    EXPECT_EQ(messageOf<NotFoundException>([&] { percent.stat(); }),
              "Cannot stat " + base + "/100%s%n: No such file or directory");
    // Messages are cut to 511 bytes.
    const Path longPath(base + "/" + std::string(600, 'q'));
    EXPECT_EQ(messageOf<NotFoundException>([&] { longPath.stat(); }).size(), 511u);

    Path(base + "/d").createDirectory(0755);
    // stat returns true for a directory and false for a plain file; absence is reported by an
    // exception.
    EXPECT_TRUE(Path(base + "/d").stat());
    std::ofstream(base + "/d/f") << "x";
    EXPECT_FALSE(Path(base + "/d/f").stat());
    EXPECT_EQ(messageOf<IOException>([&] { Path(base + "/d").createDirectory(0700); }),
              "Cannot create directory " + base + "/d: File exists");
    EXPECT_EQ(modeOf(base + "/d"), 0755u);  // an existing directory keeps its mode
    // Without the recursive flag a directory must be empty to be removed.
    EXPECT_EQ(messageOf<IOException>([&] { Path(base + "/d").remove(false); }),
              "Cannot remove directory " + base + "/d: Directory not empty");
    Path(base + "/d/f").rename(Path(base + "/d/g"));
    EXPECT_TRUE(Path(base + "/d/g").exists());
    Path(base + "/d").remove(true);
    EXPECT_FALSE(Path(base + "/d").exists());
}

TEST(Path, CreateDirectoryGivesExactModeUnderAnyUmask)
{
    test::ScratchDir dir;
    // Under this umask a plain mkdir with 0755 would give 0700. The old mask is put back before
    // the checks, since it applies to the whole process.
    const mode_t old = umask(077);
    Path(dir.path() + "/a/b/c").createDirectory(0755);
    umask(old);
    EXPECT_EQ(modeOf(dir.path() + "/a"), 0755u);
    EXPECT_EQ(modeOf(dir.path() + "/a/b"), 0755u);
    EXPECT_EQ(modeOf(dir.path() + "/a/b/c"), 0755u);
}

TEST(Path, RemoveDoesNotEnterLinks)
{
    test::ScratchDir dir;
    const std::string outside = dir.path() + "/outside";
    Path(outside).createDirectory(0755);
    // This file lies outside the tree and can be reached only through the links made below.
    std::ofstream(outside + "/precious") << "keep";
    Path(dir.path() + "/tree/sub").createDirectory(0755);
    ASSERT_EQ(symlink(outside.c_str(), (dir.path() + "/tree/sub/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/precious").c_str(), (dir.path() + "/tree/filelink").c_str()), 0);
    // A backslash is legal in a file name, yet the parser would split there. Removal must use the
    // name as the directory lists it, or this file would stay and keep its directory from going.
    std::ofstream(dir.path() + "/tree/sub/back\\slash") << "y";

    Path(dir.path() + "/tree").remove(true);
    EXPECT_FALSE(Path(dir.path() + "/tree").exists());
    EXPECT_TRUE(Path(outside + "/precious").exists());
}

TEST(Path, DirectoryIterator)
{
    test::ScratchDir dir;
    // The entries "." and ".." are never delivered, so an empty directory is at its end straight
    // away.
    EXPECT_TRUE(DirectoryIterator(Path(dir.path())) == DirectoryIterator::end());
    std::ofstream(dir.path() + "/a") << "";
    std::ofstream(dir.path() + "/b") << "";
    // A set, because directories are read in no particular order.
    std::set<std::string> seen;
    // The trailing slash must not lead to a double slash in the entries.
    for (DirectoryIterator it(Path(dir.path() + "/")); it != DirectoryIterator::end(); ++it) {
        seen.insert(it->toString());
    }
    EXPECT_EQ(seen, (std::set<std::string>{dir.path() + "/a", dir.path() + "/b"}));
    EXPECT_EQ(messageOf<NotFoundException>([&] { DirectoryIterator it(Path(dir.path() + "/zz")); }),
              dir.path() + "/zz: No such directory");
    EXPECT_EQ(&DirectoryIterator::end(), &DirectoryIterator::end());

    // The caller owns the returned handle and has to close it.
    DIR* handle = openDirectory(dir.path());
    ASSERT_NE(handle, nullptr);
    closedir(handle);
    EXPECT_EQ(messageOf<NotFoundException>([&] { openDirectory(dir.path() + "/zz"); }),
              "Cannot open directory " + dir.path() + "/zz: No such file or directory");
}

TEST(Path, ChdirInPiecesBeyond4096Bytes)
{
    test::ScratchDir dir;
    std::string deep = dir.path();
    const std::string segment(200, 'd');
    // Grows by 201 bytes a round and stops at 4300 or more, past the 4096-byte limit for one path.
    while (deep.size() < 4300) {
        deep += "/" + segment;
    }
    // Built one relative step at a time: a single call would hit PATH_MAX.
    const int home = open(".", O_RDONLY | O_DIRECTORY);
    // Holding the starting directory open allows a return by descriptor, however deep the process
    // has gone.
    ASSERT_GE(home, 0);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // Counts the same 201 bytes a step as the loop above, so it makes exactly as many directories
    // as deep names.
    for (size_t made = dir.path().size(); made < deep.size(); made += segment.size() + 1) {
        ASSERT_EQ(mkdir(segment.c_str(), 0755), 0);
        ASSERT_EQ(chdir(segment.c_str()), 0);
    }
    // Back to the start first, so that reaching the deepest directory is the work of Path::chdir
    // and not left over from the loop.
    ASSERT_EQ(fchdir(home), 0);
    Path(deep).chdir();
    struct stat here;
    // Must be read before the return home, while "." is still the deepest directory.
    ASSERT_EQ(stat(".", &here), 0);
    ASSERT_EQ(fchdir(home), 0);
    close(home);
    // The deepest directory is the only empty one: two links.
    EXPECT_EQ(here.st_nlink, 2u);
}
