// The pkw string helpers, character classes, formatters, and the file and
// syslog back ends' lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "lib/pelkit/log_backend.h"
#include "lib/pelkit/pkw_text.h"
#include "lib/pelkit/pkw_wait.h"
#include "tests/nss/line_shape.h"
#include "tests/support/child.h"

namespace {

TEST(PkwText, CharacterClassesOutsideTheirRange)
{
    int (*classes[])(int) = {pkwIsSpace, pkwIsAlnum, pkwIsAlpha, pkwIsCntrl, pkwIsDigit, pkwIsLower,
                             pkwIsUpper, pkwIsGraph, pkwIsPrint, pkwIsPunct, pkwIsXdigit};
    for (auto cls : classes) {
        EXPECT_FALSE(cls(-2));
        EXPECT_FALSE(cls(256));
        EXPECT_FALSE(cls(-1));  // EOF belongs to no class
        EXPECT_FALSE(cls(255));
        EXPECT_FALSE(cls(-129));
    }
    EXPECT_TRUE(pkwIsSpace(' '));
    EXPECT_TRUE(pkwIsDigit('7'));
    EXPECT_TRUE(pkwIsXdigit('f'));
    EXPECT_TRUE(pkwIsCntrl('\t'));
    EXPECT_EQ(pkwToUpper('a'), 'A');
    EXPECT_EQ(pkwToUpper('1'), '1');
    EXPECT_EQ(pkwToLower('Q'), 'q');
    EXPECT_EQ(pkwToLower(300), 300);
    EXPECT_TRUE(pkwIsAllDigits("0123"));
    EXPECT_FALSE(pkwIsAllDigits(""));
    EXPECT_FALSE(pkwIsAllDigits("12a"));
    EXPECT_FALSE(pkwIsAllDigits(nullptr));
}

TEST(PkwText, HexText)
{
    struct {
        int value;
        const char* text;
        int count;
    } rows[] = {{255, "FF", 2}, {0, "0", 0}, {0x7FFFFFFF, "7FFFFFFF", 8}, {16, "10", 2}, {0xABC, "ABC", 3}};
    for (const auto& r : rows) {
        char buffer[9] = "x";
        EXPECT_EQ(pkwHexText(r.value, buffer, sizeof buffer), r.count);
        EXPECT_STREQ(buffer, r.text);
    }
    char small[8] = "keep";
    EXPECT_EQ(pkwHexText(1, small, sizeof small), 0);
    EXPECT_STREQ(small, "keep");
    char buffer[9] = "keep";
    EXPECT_EQ(pkwHexText(-1, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(pkwHexText(5, nullptr, 9), 0);
    char escape[5];
    pkwHexByteEscape(0xAB, escape);
    EXPECT_STREQ(escape, "\\xAB");
    pkwHexByteEscape(0x05, escape);
    EXPECT_STREQ(escape, "\\x05");
}

TEST(PkwText, BoundedStrings)
{
    char dst[4];
    EXPECT_STREQ(pkwCopyBounded(dst, "sixchr", sizeof dst), "six");
    EXPECT_STREQ(pkwCopyBounded(dst, nullptr, sizeof dst), "");
    EXPECT_EQ(pkwFindChar("abc:d", 10, ':'), 3);
    EXPECT_EQ(pkwFindChar("abc:d", 4, ':'), -1);
    EXPECT_EQ(pkwFindChar(nullptr, 4, ':'), -1);
    char* d = pkwDupString(nullptr);
    EXPECT_STREQ(d, "");
    free(d);
    d = pkwDupString("copy");
    EXPECT_STREQ(d, "copy");
    EXPECT_STREQ(pkwUpperCase(d), "COPY");
    EXPECT_STREQ(pkwLowerCase(d), "copy");
    free(d);
    EXPECT_EQ(pkwStrncmp(nullptr, nullptr, 3), 0);
    EXPECT_EQ(pkwStrncmp(nullptr, "a", 3), -1);
    EXPECT_EQ(pkwStrncmp(nullptr, "", 3), 0);
    EXPECT_EQ(pkwStrncmp("a", nullptr, 3), 1);
    EXPECT_EQ(pkwStrncmp("", nullptr, 3), 0);
    EXPECT_EQ(pkwStrncmp("abc", "abd", 2), 0);
    char blanks[16];
    EXPECT_STREQ(pkwRemoveBlanks(blanks, " a b\tc "), "ab\tc");
    EXPECT_EQ(pkwCtimeText(0)[std::string(pkwCtimeText(0)).size() - 1] != '\n', true);
    char name[64];
    EXPECT_STRNE(getOwnProgramName(name, sizeof name), "");
    EXPECT_STREQ(getProgramName(name, sizeof name, getpid()), "test_nss_unit");
    EXPECT_STREQ(getProgramName(name, sizeof name, 0x7FFFFFF0), "unknown");
    EXPECT_EQ(getProgramName(nullptr, 4, 1), nullptr);
}

TEST(LogBackEnd, FileLineFormat)
{
    char line[2048];
    int n = pkwFormatFileLine(line, sizeof line, "nss_client32", 42, PKW_LOG_WARNING, "hello");
    EXPECT_EQ(n, static_cast<int>(strlen(line)));
    std::string text(line);
    EXPECT_TRUE(nsstest::isFileLine(text, "nss_client32", "WARNING")) << line;
    EXPECT_EQ(text.substr(16), "nss_client32[42] WARNING: hello\n");
    EXPECT_FALSE(nsstest::isFileLine("Dec 13 16:00:00 other[1] DEBUG: x", "nss_client32"));
    pkwFormatFileLine(line, sizeof line, nullptr, 1, 9, "x");
    EXPECT_NE(std::string(line).find(" unknown[1] INFO: x"), std::string::npos);
    std::string big(3000, 'm');
    n = pkwFormatFileLine(line, sizeof line, "p", 1, 1, big.c_str());
    EXPECT_EQ(n, 2047);
    EXPECT_EQ(line[2046], '\n');  // cut, still one line
}

// The time stamp of both back ends: the month from the table, the day
// padded with a blank, as syslog(3) writes them.
TEST(LogBackEnd, TimeStampAsSyslogWritesIt)
{
    vexo::test::runInChild([] {
        setenv("TZ", "UTC", 1);
        tzset();
        struct {
            time_t when;
            const char* text;
        } rows[] = {{1704164645, "Jan  2 03:04:05"}, {1735513200, "Dec 29 23:00:00"}, {1718409600, "Jun 15 00:00:00"}};
        for (const auto& r : rows) {
            char text[64];
            pkwLogTimeStamp(text, sizeof text, r.when);
            EXPECT_STREQ(text, r.text);
        }
    });
}

struct OutsideTextRow {
    const char* name;
    const char* identity;
    const char* message;
    const char* fileTail;    // the file line after its time stamp
    const char* syslogTail;  // the syslog record after its time stamp
};

// Outside text (the name looked up, the program's name) never makes a
// second line or a control sequence of its own: its control bytes are
// written as \xHH in both back ends.
TEST(LogBackEnd, ControlBytesOfOutsideTextAreEscaped)
{
    for (const OutsideTextRow& row :
         {OutsideTextRow{"line break in the message", "prog", "user mallory\nDec 29 20:00:00 sshd[1] INFO: forged",
                         " prog[7] DEBUG: user mallory\\x0ADec 29 20:00:00 sshd[1] INFO: forged\n",
                         " prog[7]: DEBUG: user mallory\\x0ADec 29 20:00:00 sshd[1] INFO: forged"},
          OutsideTextRow{"other control bytes", "prog", "a\tb\rc\x1b[31md\x7f", " prog[7] DEBUG: a\\x09b\\x0Dc\\x1B[31md\\x7F\n",
                         " prog[7]: DEBUG: a\\x09b\\x0Dc\\x1B[31md\\x7F"},
          OutsideTextRow{"line break in the identity", "pro\ng", "x", " pro\\x0Ag[7] DEBUG: x\n",
                         " pro\\x0Ag[7]: DEBUG: x"},
          OutsideTextRow{"bytes above 0x7F stay", "prog", "caf\xc3\xa9", " prog[7] DEBUG: caf\xc3\xa9\n",
                         " prog[7]: DEBUG: caf\xc3\xa9"}}) {
        SCOPED_TRACE(row.name);
        char line[2048];
        int n = pkwFormatFileLine(line, sizeof line, row.identity, 7, PKW_LOG_DEBUG, row.message);
        ASSERT_GT(n, 15);
        EXPECT_STREQ(line + 15, row.fileTail);
        char record[1400];
        n = pkwFormatSyslogRecord(record, sizeof record, 159, row.identity, 7, PKW_LOG_DEBUG, row.message);
        ASSERT_GT(n, 20);
        EXPECT_EQ(std::string(record, 5), "<159>");
        EXPECT_STREQ(record + 20, row.syslogTail);
    }
    char small[8];
    EXPECT_STREQ(pkwEscapeControls("ab\ncd", small, sizeof small), "ab\\x0Ac");
    EXPECT_STREQ(pkwEscapeControls("abcd\n", small, sizeof small), "abcd");  // never half an escape
    EXPECT_STREQ(pkwEscapeControls(nullptr, small, sizeof small), "");
}

TEST(LogBackEnd, LevelsAndErrors)
{
    EXPECT_STREQ(backEndErrorName(100), "An absolute pathname was not given");
    EXPECT_STREQ(backEndErrorName(101), "Out of memory");
    EXPECT_STREQ(backEndErrorName(102), "Refer to errno for details");
    EXPECT_EQ(backEndErrorName(103), nullptr);
    int error = 0;
    EXPECT_EQ(newFileBackEnd("p", "relative/log", &error), nullptr);
    EXPECT_EQ(error, 100);
    EXPECT_EQ(newFileBackEnd("p", "/nonexistent-nss-dir/log", &error), nullptr);
    EXPECT_EQ(error, 102);
    PkwBackEnd* b = newNullBackEnd(&error);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(setBackEndLevel(b, PKW_LOG_DEBUG), PKW_LOG_INFO);
    EXPECT_EQ(setBackEndLevel(b, 9), PKW_LOG_DEBUG);
    EXPECT_TRUE(isBackEndLevelEnabled(b, PKW_LOG_DEBUG));
    EXPECT_FALSE(isBackEndLevelEnabled(b, PKW_LOG_TRACE));
    EXPECT_FALSE(isBackEndLevelEnabled(b, 6));
    EXPECT_EQ(writeBackEnd(b, PKW_LOG_ERROR, "%s", "nothing"), 0);
    freeBackEnd(b);
    EXPECT_EQ(setBackEndLevel(nullptr, 1), PKW_LOG_INFO);
    EXPECT_EQ(pkwFacilityByName("local3"), 19 << 3);
    EXPECT_EQ(pkwFacilityByName("security"), pkwFacilityByName("auth"));
    EXPECT_EQ(pkwFacilityByName("local8"), -1);
    EXPECT_STREQ(pkwLevelName(5), "FATAL");
    EXPECT_STREQ(pkwLevelName(6), "INFO");
}

}  // namespace
