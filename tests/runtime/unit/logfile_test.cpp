/*
 * Checks the buffered log writer against a real file, and the line prefix by its shape. The cache
 * tests hand an open FILE to a LogCache and compare what has reached the disk before and after
 * each step, so the moment of a flush matters as much as the text. The caller keeps ownership of
 * the FILE: the tests close it themselves after the last flush.
 */
#include "runtime/logfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/runtime/unit/file_probe.h"
#include "tests/runtime/unit/line_shape.h"
#include "tests/runtime/unit/temp_dir.h"

using namespace vexo;
using vexo::test::modeOf;
using vexo::test::pathExists;
using vexo::test::slurp;

namespace {
}  // namespace

TEST(LogCache, KeepsOneByteFreeAndFlushesWhenFull)
{
    test::ScratchDir dir;
    const std::string path = dir.path() + "/cache.log";
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    LogCache cache;
    ASSERT_EQ(cache.init(8), 0);
    cache.setFile(f);
    cache.putString("abcdefg");  // exactly fills the seven usable bytes
    EXPECT_EQ(slurp(path), "");
    // With init(8), seven bytes are usable, so this eighth character pushes out "abcdefg" and
    // stays in the buffer itself.
    cache.putChar('h');  // full: flushes first
    EXPECT_EQ(slurp(path), "abcdefg");
    // Ten bytes exceed the whole buffer, yet they must land after the pending 'h' and lose
    // nothing.
    cache.putString("0123456789");
    cache.flush();
    EXPECT_EQ(slurp(path), "abcdefgh0123456789");
    fclose(f);
}

TEST(LogCache, TextIsCutAndNoFileDiscards)
{
    test::ScratchDir dir;
    const std::string path = dir.path() + "/cut.log";
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    LogCache cache;
    ASSERT_EQ(cache.init(4096), 0);
    cache.setFile(f);
    const std::string big(2000, 'x');
    // putText limits one text to 1023 bytes, so 976 of these 2000 are dropped.
    cache.putText(big.c_str());
    cache.flush();
    EXPECT_EQ(slurp(path).size(), 1023u);

    // A flush without a file empties the buffer; otherwise "lost" would appear once f is set
    // again.
    cache.setFile(nullptr);
    cache.putString("lost");
    cache.flush();
    cache.setFile(f);
    cache.flush();
    EXPECT_EQ(slurp(path).size(), 1023u);
    fclose(f);

    LogCache none;
    EXPECT_EQ(none.init(0), 0);
    EXPECT_FALSE(none.hasBuffer());
    none.putString("ignored");
    none.flush();
}

TEST(LogFile, LinePrefix)
{
    char buf[512];
    const int n = logLinePrefix(buf, sizeof(buf), "");
    EXPECT_EQ(n, static_cast<int>(strlen(buf)));
    const std::string text(buf);
    const std::string& date = vexo::test::datePrefixShape();
    ASSERT_GT(text.size(), date.size()) << text;
    EXPECT_TRUE(vexo::test::matchesShape(text.substr(0, date.size()), date)) << text;
    const std::string tail = "[" + std::to_string(getpid()) + "]: ";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    const std::string middle = text.substr(date.size(), text.size() - date.size() - tail.size());
    const size_t blank = middle.find(' ');
    ASSERT_NE(blank, std::string::npos) << text;
    EXPECT_EQ(middle.substr(0, blank).find('.'), std::string::npos);  // host cut at its first dot
    char small[8];
    // With a buffer too small for the prefix, the result is the buffer size, 8.
    EXPECT_EQ(logLinePrefix(small, sizeof(small), "lead"), 8);
    EXPECT_EQ(strncmp(small, "lead", 4), 0);
}
