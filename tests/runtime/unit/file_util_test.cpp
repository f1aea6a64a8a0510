#include "runtime/file_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/runtime/unit/expect_message.h"
#include "tests/runtime/unit/file_probe.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/unit/temp_dir.h"
#include "runtime/error_util.h"

using namespace vexo;
using vexo::test::messageOf;
using vexo::test::modeOf;
using vexo::test::pathExists;
using vexo::test::RecordCapture;
using vexo::test::ScratchDir;
using vexo::test::slurp;

TEST(FileUtil, TempFiles)
{
    ScratchDir dir;
    std::string bad = dir.path() + "/noX";
    errno = 0;
    EXPECT_EQ(makeTempFile(bad), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(bad, dir.path() + "/noX");

    std::string templ = dir.path() + "/t.XXXXXX";
    const int fd = makeTempFile(templ);
    ASSERT_GE(fd, 0);
    EXPECT_NE(templ, dir.path() + "/t.XXXXXX");
    EXPECT_EQ(modeOf(templ), 0600u);
    close(fd);

    std::string secure = dir.path() + "/s.XXXXXX";
    const int sfd = makeSecureTempFile(secure, 0640, getuid(), getgid());
    ASSERT_GE(sfd, 0);
    EXPECT_EQ(modeOf(secure), 0640u);
    close(sfd);

    std::string stream = dir.path() + "/o.XXXXXX";
    std::ofstream out;
    openTempStream(stream.data(), 0604, out);
    ASSERT_TRUE(out.is_open());
    out << "hello";
    out.close();
    EXPECT_EQ(slurp(stream), "hello");
    EXPECT_EQ(modeOf(stream), 0604u);

    char broken[] = "/nonexistent-dir/o.XXXXXX";
    std::ofstream none;
    EXPECT_EQ(messageOf<SystemException>([&] { openTempStream(broken, 0600, none); }),
              "OS call failed: No such file or directory");
}

TEST(FileUtil, RenameAndMove)
{
    ScratchDir dir;
    EXPECT_EQ(renameFile(dir.path() + "/a", dir.path() + "/a"), 0);

    // A failed rename writes the text to standard error whatever the level.
    fflush(stderr);
    const int saved = dup(2);
    const std::string errPath = dir.path() + "/stderr";
    const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(errFd, 2);
    RecordCapture capture("util.file");
    const int rc = renameFile("a", "b");
    const int err = errno;
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(errFd);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(slurp(errPath), "Unable to rename \"a\" to \"b\".\n");
    EXPECT_EQ(RecordCapture::count("INFO  util.file Unable to rename \"a\" to \"b\"."), 1u);

    std::ofstream(dir.path() + "/m") << "x";
    EXPECT_EQ(moveFile(dir.path() + "/m", dir.path() + "/n"), 0);
    EXPECT_TRUE(pathExists(dir.path() + "/n"));
    EXPECT_EQ(messageOf<IOException>([&] { moveFile(dir.path() + "/m", dir.path() + "/n"); }),
              "Move " + dir.path() + "/m to " + dir.path() + "/n failed: No such file or directory");
}

// The durable rename's calls as strace records them, in order: the new
// file's data synced, the rename, the directory synced. The program runs
// itself under strace for the rename alone (the disabled test below).
TEST(FileUtil, DurableRenameSyncsTheFileThenRenamesThenSyncsItsDirectory)
{
    ScratchDir dir;
    const std::string from = dir.path() + "/new";
    const std::string to = dir.path() + "/live";
    std::ofstream(from) << "x";
    std::ofstream(to) << "old";
    const std::string log = dir.path() + "/calls";
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    // LeakSanitizer cannot work under ptrace.
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 VEXO_DURABLE_FROM='" + from + "' VEXO_DURABLE_TO='" + to +
                                "' strace -f -qq -y -o '" + log +
                                "' -e trace=fsync,rename,renameat,renameat2 '" + self +
                                "' --gtest_also_run_disabled_tests "
                                "--gtest_filter=FileUtilDurable.DISABLED_RenameOnly >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << slurp(log);
    EXPECT_EQ(slurp(to), "x");
    std::vector<std::string> calls;
    std::istringstream lines(slurp(log));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("fsync(") != std::string::npos && line.find(dir.path()) != std::string::npos)
            calls.push_back(line.find(from) != std::string::npos ? "fsync file" : "fsync directory");
        else if (line.find("rename") != std::string::npos && line.find(to) != std::string::npos)
            calls.push_back("rename");
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"fsync file", "rename", "fsync directory"})) << slurp(log);
}

TEST(FileUtilDurable, DISABLED_RenameOnly)
{
    const char* from = std::getenv("VEXO_DURABLE_FROM");
    const char* to = std::getenv("VEXO_DURABLE_TO");
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    EXPECT_EQ(renameFileDurably(from, to), 0);
}

TEST(FileUtil, ModeSizeAndFreeSpace)
{
    ScratchDir dir;
    const std::string f = dir.path() + "/f";
    std::ofstream(f) << "12345";
    chmod(f.c_str(), 04751);
    EXPECT_EQ(fileMode(f), 0751);
    EXPECT_EQ(fileSize(f.c_str()), 5);
    EXPECT_THROW(fileMode(dir.path() + "/missing"), SystemException);
    EXPECT_THROW(fileSize(dir.path() + "/missing"), SystemException);

    uint64_t space = 77;
    RecordCapture capture("util.file");
    EXPECT_EQ(GetFreeSpaceSize(dir.path() + "/missing", space), -1);
    EXPECT_EQ(space, 77u);
    EXPECT_EQ(RecordCapture::count("statfs return (-1). Cannot detect free disk space.: No such file or directory"),
              1u);
    EXPECT_EQ(GetFreeSpaceSize(dir.path(), space), 0);
    EXPECT_EQ(space % 512, 0u);
}

TEST(FileUtil, SymLinkPaths)
{
    ScratchDir dir;
    const std::string d = dir.path();
    std::ofstream(d + "/y") << "target";
    std::string real = "unchanged";
    EXPECT_TRUE(GetSymLinkPath((d + "/y").c_str(), real));
    EXPECT_EQ(real, d + "/y");
    ASSERT_EQ(symlink("y", (d + "/x").c_str()), 0);
    EXPECT_TRUE(GetSymLinkPath((d + "/x").c_str(), real));
    EXPECT_EQ(real, d + "/y");
    ASSERT_EQ(symlink((d + "/x").c_str(), (d + "/abs").c_str()), 0);
    EXPECT_TRUE(GetSymLinkPath((d + "/abs").c_str(), real));
    EXPECT_EQ(real, d + "/y");

    ASSERT_EQ(symlink("loop2", (d + "/loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", (d + "/loop2").c_str()), 0);
    real = "unchanged";
    {
        RecordCapture capture("util.file");
        EXPECT_FALSE(GetSymLinkPath((d + "/loop1").c_str(), real));
        EXPECT_EQ(RecordCapture::count("Detected a potential circular sym link in"), 1u);
    }
    EXPECT_EQ(real, "unchanged");
    ASSERT_EQ(symlink("gone", (d + "/dangling").c_str()), 0);
    {
        RecordCapture capture("util.file");
        EXPECT_FALSE(GetSymLinkPath((d + "/dangling").c_str(), real));
        EXPECT_EQ(RecordCapture::count("Path '" + d + "/gone' does not exist!"), 1u);
    }
    EXPECT_EQ(real, "unchanged");

    // A relative value in a path without any "/" is followed as it is.
    const int home = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(chdir(d.c_str()), 0);
    EXPECT_TRUE(GetSymLinkPath("x", real));
    EXPECT_EQ(real, "y");
    ASSERT_EQ(fchdir(home), 0);
    close(home);
}

TEST(FileUtil, WholeFiles)
{
    ScratchDir dir;
    const std::string f = dir.path() + "/w";
    const int mode = 0640;
    writeStringToFile(f, std::string("a\0b", 3), &mode);
    EXPECT_EQ(slurp(f), std::string("a\0b", 3));
    EXPECT_EQ(modeOf(f), 0640u);
    int st = 0;
    EXPECT_EQ(readFileToString(f, &st), std::string("a\0b", 3));
    EXPECT_TRUE(S_ISREG(st));
    EXPECT_EQ(st & 0777, 0640);

    EXPECT_EQ(readFileToString(dir.path() + "/missing"), "");
    EXPECT_EQ(messageOf<SystemException>([&] { readFileToString(dir.path() + "/missing", &st); }),
              "OS call failed: No such file or directory");
    EXPECT_EQ(messageOf<IOException>([&] { readFileToString(dir.path()); }),
              "Cannot read file " + dir.path() + ": Is a directory");
    EXPECT_EQ(messageOf<IOException>([&] { writeStringToFile(dir.path() + "/no/such", "x"); }),
              "Cannot write file " + dir.path() + "/no/such: No such file or directory");
}

TEST(FileUtil, CopyFile)
{
    ScratchDir dir;
    const std::string d = dir.path();
    std::ofstream(d + "/src") << "content";
    chmod((d + "/src").c_str(), 0751);
    std::ofstream(d + "/victim") << "victim";
    ASSERT_EQ(symlink((d + "/victim").c_str(), (d + "/dst").c_str()), 0);
    CopyFile(d + "/src", d + "/dst");
    struct stat st;
    ASSERT_EQ(lstat((d + "/dst").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(slurp(d + "/dst"), "content");
    EXPECT_EQ(slurp(d + "/victim"), "victim");
    EXPECT_EQ(modeOf(d + "/dst"), 0751u);

    // An existing target of another mode takes the source's mode.
    std::ofstream(d + "/other") << "old old old";
    chmod((d + "/other").c_str(), 0600);
    CopyFile(d + "/src", d + "/other");
    EXPECT_EQ(slurp(d + "/other"), "content");
    EXPECT_EQ(modeOf(d + "/other"), 0751u);

    // An unreadable source leaves the target byte for byte.
    mkdir((d + "/adir").c_str(), 0755);
    EXPECT_THROW(CopyFile(d + "/adir", d + "/other"), IOException);
    EXPECT_EQ(slurp(d + "/other"), "content");
    EXPECT_THROW(CopyFile(d + "/missing", d + "/other"), IOException);
    EXPECT_EQ(slurp(d + "/other"), "content");
}

TEST(FileUtil, CopyFiles)
{
    ScratchDir dir;
    const std::string from = dir.path() + "/from";
    const std::string to = dir.path() + "/to";
    mkdir(from.c_str(), 0755);
    mkdir(to.c_str(), 0755);
    for (const char* name : {"abc", "bac", "xyz"}) {
        std::ofstream(from + "/" + name) << name;
    }
    CopyFiles(from, to, "^a");
    EXPECT_FALSE(pathExists(to + "/abc"));
    CopyFiles(from, to, "a");
    EXPECT_EQ(slurp(to + "/abc"), "abc");
    EXPECT_EQ(slurp(to + "/bac"), "bac");
    EXPECT_FALSE(pathExists(to + "/xyz"));
    EXPECT_THROW(CopyFiles(from, to, "("), BadDataException);
    EXPECT_EQ(messageOf<NotFoundException>([&] { CopyFiles(dir.path() + "/none", to, "a"); }),
              "Cannot open directory " + dir.path() + "/none: No such file or directory");
}

TEST(FileUtil, NamesAndEscapes)
{
    EXPECT_EQ(withTrailingSlash(""), "");
    EXPECT_EQ(withTrailingSlash("/a"), "/a/");
    EXPECT_EQ(withTrailingSlash("/a/"), "/a/");
    EXPECT_EQ(baseName(""), ".");
    EXPECT_EQ(baseName("///"), "/");
    EXPECT_EQ(baseName("a"), "a");
    EXPECT_EQ(baseName("/usr/lib/"), "lib");

    struct Case {
        std::string plain;
        std::string escaped;
    } cases[] = {
        {"a/b:c", "a%2Fb%3Ac"},
        {"100%", "100%25"},
        {"\xe9", "%E9"},
        {std::string("\x1f "), std::string("\x1f ")},
        {"\"*<>?\\|", "%22%2A%3C%3E%3F%5C%7C"},
        {std::string("\x1e\x7f"), "%1E%7F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeFileName(c.plain), c.escaped);
        EXPECT_EQ(unescapeFileName(c.escaped), c.plain);
    }
    for (const char* bad : {"a%2", "%", "%zz", "%g0"}) {
        EXPECT_EQ(messageOf<BadDataException>([&] { unescapeFileName(bad); }), "Malformed escape sequence") << bad;
    }
    EXPECT_EQ(unescapeFileName("a%00b"), "ab");
    EXPECT_EQ(unescapeFileName("%2f"), "/");
    EXPECT_EQ(unescapeFileName(std::string("a\0b", 3)), "ab");
    EXPECT_EQ(unescapeFileName("a/b"), "a/b");
}
