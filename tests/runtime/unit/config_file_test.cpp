// The bounded reader of configuration and system files: only regular files,
// never blocking on a FIFO, never more than the limit.
#include "runtime/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "runtime/unique_fd.h"
#include "temp_dir.h"

namespace vexo {
namespace {

void writeFile(const std::string& path, const std::string& content)
{
    // Binary mode keeps the byte count equal to the string's length, on which the limit cases
    // depend. The stream is closed on return, so the content is there when the reader opens the
    // file.
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// A sparse file of exactly size bytes.
void sizedFile(const std::string& path, off_t size)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // A failed ASSERT leaves only this helper; the calling test goes on and would then fail on its
    // own checks.
    ASSERT_GE(fd.get(), 0);
    // Growing a file this way writes no data blocks, and the gap reads back as zero bytes.
    ASSERT_EQ(::ftruncate(fd.get(), size), 0);
}

struct Case {
    const char* name;
    // Called inside the test with that test's own scratch directory, so nothing is created when
    // the table is built. Rows for existing system files ignore the directory.
    std::function<std::string(const std::string& dir)> make;  // returns the path
    // In bytes and inclusive: with 10, ten bytes are read and eleven are refused.
    std::size_t limit;
    ConfigFileStatus status;
    const char* content;  // checked when OK and not null
    // Every row with a status other than OK must set this, because it is then compared as text.
    const char* reason;   // checked when not OK
};

class ConfigFileCases : public ::testing::TestWithParam<Case> {};

TEST_P(ConfigFileCases, ReadsOrRefuses)
{
    test::ScratchDir dir;
    const Case& c = GetParam();
    const std::string path = c.make(dir.path());
    const ConfigFileText file = readConfigFile(path, 0, c.limit);
    EXPECT_EQ(file.status, c.status);
    if (c.status == ConfigFileStatus::OK) {
        if (c.content != nullptr) {
            EXPECT_EQ(file.content, c.content);
        }
        EXPECT_EQ(file.reason(), "");
    } else {
        // A refusal must hand over no partial text: for eleven bytes against a limit of 10, the
        // first ten are not returned either.
        EXPECT_EQ(file.content, "");
        EXPECT_EQ(file.reason(), c.reason);
    }
}

// The largest size accepted by default. The rows below pin it from both sides: 16 << 20 = 16777216
// bytes pass and 16777217 do not.
const std::size_t kDefault = MAX_CONFIG_FILE_SIZE;

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigFileCases,
    ::testing::Values(
        Case{"Regular", [](const std::string& d) { writeFile(d + "/f", "a: b\nc\n"); return d + "/f"; }, kDefault,
             ConfigFileStatus::OK, "a: b\nc\n", nullptr},
        Case{"Empty", [](const std::string& d) { writeFile(d + "/f", ""); return d + "/f"; }, kDefault,
             ConfigFileStatus::OK, "", nullptr},
        Case{"ExactlyTheLimit", [](const std::string& d) { writeFile(d + "/f", "0123456789"); return d + "/f"; },
             10, ConfigFileStatus::OK, "0123456789", nullptr},
        Case{"OneBeyondTheLimit", [](const std::string& d) { writeFile(d + "/f", "0123456789X"); return d + "/f"; },
             10, ConfigFileStatus::TOO_LARGE, nullptr, "too large"},
        // The real limit in its costliest form: 16 MiB pass, one byte more not.
        Case{"SixteenMiB", [](const std::string& d) { sizedFile(d + "/f", 16 << 20); return d + "/f"; }, kDefault,
             ConfigFileStatus::OK, nullptr, nullptr},
        Case{"SixteenMiBAndOne", [](const std::string& d) { sizedFile(d + "/f", (16 << 20) + 1); return d + "/f"; },
             kDefault, ConfigFileStatus::TOO_LARGE, nullptr, "too large"},
        Case{"TwentyMiB", [](const std::string& d) { sizedFile(d + "/f", 20 << 20); return d + "/f"; }, kDefault,
             ConfigFileStatus::TOO_LARGE, nullptr, "too large"},
        // Without O_NONBLOCK this open would wait for a writer for ever.
        Case{"FifoWithoutWriter", [](const std::string& d) { ::mkfifo((d + "/p").c_str(), 0600); return d + "/p"; },
             kDefault, ConfigFileStatus::NOT_REGULAR, nullptr, "not a regular file"},
        Case{"EndlessDevice", [](const std::string&) { return std::string("/dev/zero"); }, kDefault,
             ConfigFileStatus::NOT_REGULAR, nullptr, "not a regular file"},
        Case{"Directory", [](const std::string& d) { return d; }, kDefault, ConfigFileStatus::NOT_REGULAR, nullptr,
             "not a regular file"},
        Case{"Missing", [](const std::string& d) { return d + "/none"; }, kDefault, ConfigFileStatus::FAILED,
             nullptr, "No such file or directory"},
        // Size 0 in its status, content when read: the limit still holds.
        Case{"ProcFileWithinLimit", [](const std::string&) { return std::string("/proc/self/status"); }, kDefault,
             ConfigFileStatus::OK, nullptr, nullptr},
        Case{"ProcFileBeyondLimit", [](const std::string&) { return std::string("/proc/self/status"); }, 16,
             ConfigFileStatus::TOO_LARGE, nullptr, "too large"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ConfigFile, SixteenMiBAreReadWhole)
{
    test::ScratchDir dir;
    const std::string path = dir.path() + "/big";
    // The sparse rows check only the status. Here the whole text is compared, and the differing
    // last byte would show a lost or repeated end.
    std::string content(MAX_CONFIG_FILE_SIZE, 'x');
    content.back() = '\n';
    writeFile(path, content);
    // Flags and limit are left out to exercise the defaults, with a file of exactly the largest
    // size.
    const ConfigFileText file = readConfigFile(path);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file.content, content);
}

TEST(ConfigFile, ExtraOpenFlagsApply)
{
    test::ScratchDir dir;
    writeFile(dir.path() + "/target", "x");
    ASSERT_EQ(::symlink((dir.path() + "/target").c_str(), (dir.path() + "/link").c_str()), 0);
    // The same link is readable without extra flags, so the refusal below is due to the flag
    // alone.
    EXPECT_TRUE(readConfigFile(dir.path() + "/link").ok());
    const ConfigFileText refused = readConfigFile(dir.path() + "/link", O_NOFOLLOW);
    EXPECT_EQ(refused.status, ConfigFileStatus::FAILED);
    // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a symbolic link. The
    // error number is kept beside the status, so callers can tell this from other failures.
    EXPECT_EQ(refused.error, ELOOP);
}

TEST(ConfigFile, DescriptorIsReadFromItsOffsetAndKept)
{
    test::ScratchDir dir;
    writeFile(dir.path() + "/f", "skip:rest");
    UniqueFd fd(::open((dir.path() + "/f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    // "skip:" is five bytes long, so reading must begin at "rest". A reader that went back to the
    // start would return the whole text.
    ASSERT_EQ(::lseek(fd.get(), 5, SEEK_SET), 5);
    const ConfigFileText file = readConfigFd(fd.get());
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file.content, "rest");
    // F_GETFD gives -1 for a closed descriptor. The reader must leave it open, since the UniqueFd
    // here still owns it and closes it at the end.
    EXPECT_NE(::fcntl(fd.get(), F_GETFD), -1);  // still the caller's
}

}  // namespace
}  // namespace vexo
