/*
 * Pins down the edge cases of the low-level helpers for C strings, character classes, escaping,
 * byte order, number and hex conversion, and polling. The tests are independent of each other and
 * compare against literals, with emphasis on null pointers, buffers that are too small and values
 * at the ends of a range. Output buffers are often filled beforehand, so that a result has to come
 * from the call itself.
 */
#include "runtime/safe_util.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sstream>

using namespace vexo;

TEST(SafeUtil, StrnchrAndStrncmp)
{
    EXPECT_EQ(safeStrnchr("hello", 10, 'l'), 2);
    EXPECT_EQ(safeStrnchr("hello", 3, 'l'), -1);  // only the first size-1 bytes
    // The terminator can be found too, at the index equal to the text's length.
    EXPECT_EQ(safeStrnchr("hello", 10, '\0'), 5);
    EXPECT_EQ(safeStrnchr(nullptr, 10, 'a'), -1);
    EXPECT_EQ(safeStrnchr("a", 1, 'a'), -1);

    EXPECT_LT(safeStrncmp("a", "b", 1), 0);
    EXPECT_EQ(safeStrncmp(nullptr, nullptr, 5), 0);
    // Null compares like an empty string: below "x" but equal to "".
    EXPECT_EQ(safeStrncmp(nullptr, "x", 5), -1);
    EXPECT_EQ(safeStrncmp(nullptr, "", 5), 0);
    EXPECT_EQ(safeStrncmp("x", nullptr, 5), 1);
    EXPECT_EQ(safeStrncmp("", nullptr, 5), 0);
}

TEST(SafeUtil, StrlcpyAndStrdup)
{
    char buf[8];
    // The filler holds no terminator, so the string comparisons below depend on the call writing
    // one.
    memset(buf, 'z', sizeof(buf));
    // The size counts the terminator: 4 leaves room for "abc".
    EXPECT_EQ(safeStrlcpy(buf, "abcdef", 4), buf);
    EXPECT_STREQ(buf, "abc");
    memset(buf, 'z', sizeof(buf));
    safeStrlcpy(buf, nullptr, 8);
    EXPECT_STREQ(buf, "");
    memset(buf, 'z', sizeof(buf));
    safeStrlcpy(buf, "abc", 1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(safeStrlcpy(nullptr, "abc", 4), nullptr);

    // Even for null the result is an allocated string, which the caller releases with free.
    char* copy = safeStrdup(nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "");
    free(copy);
}

TEST(SafeUtil, ClassesAreThePosixLocalesAndSafeOutsideTheTable)
{
    EXPECT_FALSE(safeIsdigit(-2));
    EXPECT_FALSE(safeIsdigit(256));
    EXPECT_TRUE(safeIsdigit('7'));
    EXPECT_FALSE(safeIsalpha(0xE9));
    EXPECT_FALSE(safeIsprint(0x80));
    // Where char is signed this arrives as -61, a value outside what the standard character
    // functions accept.
    EXPECT_FALSE(safeIsprint(static_cast<char>(0xC3)));
    EXPECT_TRUE(safeIsprint(' '));
    EXPECT_FALSE(safeIsgraph(' '));
    EXPECT_TRUE(safeIspunct('!'));
    EXPECT_TRUE(safeIscntrl(0x7F));
    EXPECT_TRUE(safeIsspace('\v'));
    EXPECT_TRUE(safeIsxdigit('F'));
    EXPECT_FALSE(safeIsxdigit('g'));
    EXPECT_FALSE(safeIsspace(-1));
    EXPECT_EQ(safeToupper('a'), 'A');
    EXPECT_EQ(safeToupper(0xE9), 0xE9);
    EXPECT_EQ(safeToupper(-61), -61);
    EXPECT_EQ(safeTolower('Q'), 'q');
    EXPECT_TRUE(safeIsDigitString("0123"));
    EXPECT_FALSE(safeIsDigitString(""));
    EXPECT_FALSE(safeIsDigitString(nullptr));
    EXPECT_FALSE(safeIsDigitString("12a"));
}

TEST(SafeUtil, CefEscape)
{
    char big[16];
    EXPECT_EQ(cefEscape(big, sizeof(big), "a=b|c\\d"), big);
    // Each '=', '|' and backslash gains a backslash, so 7 characters become 10.
    EXPECT_STREQ(big, "a\\=b\\|c\\\\d");
    EXPECT_EQ(strlen(big), 10u);

    char small[4];
    // "a\=" and the terminator fill the four bytes. The result is null, yet the buffer holds a
    // terminated prefix that was not cut inside an escape.
    EXPECT_EQ(cefEscape(small, sizeof(small), "a=b|c\\d"), nullptr);
    EXPECT_STREQ(small, "a\\=");

    char one[1] = {'x'};
    EXPECT_EQ(cefEscape(one, 1, ""), one);
    EXPECT_EQ(cefEscape(one, 1, "a"), nullptr);
    EXPECT_EQ(one[0], '\0');

    char untouched[4] = {'q', 'q', 'q', '\0'};
    // A null source leaves the buffer as it was, unlike an overflow.
    EXPECT_EQ(cefEscape(untouched, 4, nullptr), nullptr);
    EXPECT_STREQ(untouched, "qqq");
}

TEST(SafeUtil, ByteOrder)
{
    uint8_t b[4];
    putLE16(b, 0x1234);
    // A round trip alone would also pass if both functions swapped the bytes; looking at the first
    // byte fixes the order.
    EXPECT_EQ(b[0], 0x34);
    EXPECT_EQ(getLE16(b), 0x1234);
    putBE16(b, 0x1234);
    EXPECT_EQ(b[0], 0x12);
    EXPECT_EQ(getBE16(b), 0x1234);
    putLE32(b, 0xA1B2C3D4);
    EXPECT_EQ(b[0], 0xD4);
    EXPECT_EQ(getLE32(b), 0xA1B2C3D4u);
    putBE32(b, 0xA1B2C3D4);
    EXPECT_EQ(b[0], 0xA1);
    EXPECT_EQ(getBE32(b), 0xA1B2C3D4u);
    putU8(b, 0x1FF);
    EXPECT_EQ(getU8(b), 0xFF);
}

TEST(SafeUtil, DecimalConversions)
{
    struct Case {
        const char* text;
        long value;
    } cases[] = {
        {"-42", -42},
        {"", 0},
        {"-", 0},
        {"0", 0},
        {"9223372036854775807", LONG_MAX},
        {"-9223372036854775808", LONG_MIN},
    };
    for (const auto& c : cases) {
        // Starts at 99 to show that "" and "-" store 0 and do not leave the variable untouched.
        long v = 99;
        stringToLong(v, c.text);
        EXPECT_EQ(v, c.value) << c.text;
    }
    EXPECT_EQ(longToString(0), "0");
    EXPECT_EQ(longToString(-17), "-17");
    // LONG_MIN has no positive counterpart in a long, so this fails if the sign is simply removed
    // by negation.
    EXPECT_EQ(longToString(LONG_MIN), "-9223372036854775808");
    EXPECT_EQ(longToString(LONG_MAX), "9223372036854775807");
    std::ostringstream os;
    writeLong(os, -5);
    EXPECT_EQ(os.str(), "-5");
}

TEST(SafeUtil, Hex)
{
    EXPECT_EQ(hexDigitValue('a'), 10);
    EXPECT_EQ(hexDigitValue('F'), 15);
    EXPECT_EQ(hexDigitValue('z'), 0);

    uint8_t out[2];
    hexToBytes("0a1B", out, 2);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0x1B);
    hexToBytes("0a1B", out, 2, true);
    EXPECT_EQ(out[0], 0x1B);
    EXPECT_EQ(out[1], 0x0A);
    // Pairs are taken from the end, so the odd digit comes last as 0x0A. In the normal order below
    // a lone digit is the high half, 0xA0.
    hexToBytesReversed("abc", out, 2);
    EXPECT_EQ(out[0], 0xBC);
    EXPECT_EQ(out[1], 0x0A);
    // The normal order never reads past a short text; missing digits are 0.
    hexToBytes("a", out, 2);
    EXPECT_EQ(out[0], 0xA0);
    EXPECT_EQ(out[1], 0x00);

    const uint8_t bytes[] = {0x0A, 0xFF};
    EXPECT_EQ(bytesToHex(bytes, 2), "0AFF");
    EXPECT_EQ(bytesToHexReversed(bytes, 2), "FF0A");
    EXPECT_EQ(bytesToHex(bytes, 0), "");

    const uint8_t le[] = {0x01, 0x02, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(littleEndianValue(le, 2), 0x0201u);
    // Nine bytes are offered but only the first eight fit the value; the ninth is ignored.
    EXPECT_EQ(littleEndianValue(le, 9), 0x0807060504030201u);
    EXPECT_EQ(littleEndianValue(le, 0), 0u);
    EXPECT_EQ(littleEndianValue(le, -3), 0u);

    EXPECT_EQ(escapeHexPairs("abc"), "\\ab\\c");
    EXPECT_EQ(escapeHexPairs(""), "");
}

TEST(SafeUtil, HexDump)
{
    std::ostringstream os;
    const char data[] = "ABCDEFGHIJKLMNOPQ";
    hexDump(os, data, 17);
    const std::string text = os.str();
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_EQ(first.substr(0, 13), "\t 00000000   ");
    EXPECT_EQ(first.substr(13, 3), "41 ");
    // The text column starts 50 characters after the hex column: 16 bytes of 3 characters each,
    // then 2 more.
    EXPECT_EQ(first.substr(13 + 50, 4), "A B ");
    EXPECT_EQ(first.back(), ' ');
    EXPECT_NE(text.find("\t 00000010   51 "), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 3), " \n\n");

    std::ostringstream empty;
    hexDump(empty, data, 0);
    EXPECT_EQ(empty.str(), "\n");
    empty << 255;
    // hexDump leaves the stream in hexadecimal mode, even when there was nothing to dump.
    EXPECT_EQ(empty.str(), "\nff");
}

TEST(SafeUtil, PollFd)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    EXPECT_EQ(waitReadable(sv[0], 0), 0);  // time-out 0 polls without waiting
    EXPECT_EQ(waitWritable(sv[0], 0), 1);
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    EXPECT_EQ(waitReadable(sv[0], 1), 1);
    close(sv[1]);
    errno = 77;
    // The peer is closed, and that gives -1 although the byte written earlier is still unread.
    EXPECT_EQ(waitReadable(sv[0], 1), -1);
    EXPECT_EQ(errno, 0);
    close(sv[0]);
    errno = 77;
    EXPECT_EQ(pollFd(sv[0], 0, POLLIN), -1);  // POLLNVAL on a closed descriptor
    EXPECT_EQ(errno, 0);
}
