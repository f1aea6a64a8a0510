#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/time_util.h"
#include "runtime/utf8.h"

using namespace vexo;

namespace {

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

std::vector<unichar> toUnits(const std::vector<unsigned char>& bytes, int bigEndian = 0)
{
    // An exact-size heap copy, so that ASan sees any read past the count.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[bytes.size()]);
    if (!bytes.empty()) {
        memcpy(copy.get(), bytes.data(), bytes.size());
    }
    unichar* units = nullptr;
    size_t count = 0;
    EXPECT_EQ(utf8ToUcs2(copy.get(), bytes.size(), &units, &count, bigEndian), 0);
    std::unique_ptr<unichar, FreeDeleter> guard(units);
    return std::vector<unichar>(units, units + count);
}

std::string fromUnits(const std::vector<unichar>& units)
{
    char* text = nullptr;
    size_t count = 0;
    EXPECT_EQ(unitsToUtf8(units.data(), units.size(), &text, &count), 0);
    std::unique_ptr<char, FreeDeleter> guard(text);
    EXPECT_EQ(text[count], '\0');
    return std::string(text, count);
}

}  // namespace

TEST(Utf8, DecodesTheLenientWay)
{
    struct Case {
        std::vector<unsigned char> in;
        std::vector<unichar> out;
    } cases[] = {
        {{0xC3, 0xA9}, {0x00E9}},
        {{0xE2, 0x82, 0xAC}, {0x20AC}},
        {{0xF0, 0x9F, 0x98, 0x80}, {}},              // U+1F600 vanishes
        {{'a', 0x80, 'b'}, {'a', 'b'}},              // stray continuation byte
        {{0xC0, 0x81}, {0x0001}},                    // overlong accepted
        {{0xC3, 0x41}, {0x00C1}},                    // continuation unchecked
        {{'a', 0xE2}, {'a'}},                        // lead byte at the end
        {{'a', 0xE2, 0x82}, {'a'}},                  // three-byte lead cut short
        {{0xC3}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toUnits(c.in), c.out);
    }
}

TEST(Utf8, BigEndianFlagSwapsBytes)
{
    const auto units = toUnits({0xC3, 0xA9}, 1);
    ASSERT_EQ(units.size(), 1u);
    const auto* bytes = reinterpret_cast<const unsigned char*>(units.data());
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0xE9);

    char* text = nullptr;
    size_t count = 0;
    ASSERT_EQ(ucs2ToUtf8(units.data(), units.size(), &text, &count, 1), 0);
    EXPECT_EQ(std::string(text, count), "\xC3\xA9");
    free(text);
}

TEST(Utf8, Encodes)
{
    EXPECT_EQ(fromUnits({0x20AC}), "\xE2\x82\xAC");
    EXPECT_EQ(fromUnits({'A', 0x7FF}), "A\xDF\xBF");
    // A surrogate pair comes out as two three-byte sequences.
    EXPECT_EQ(fromUnits({0xD83D, 0xDE00}), "\xED\xA0\xBD\xED\xB8\x80");
    EXPECT_EQ(fromUnits({}), "");
}

TEST(Utf8, Ucs2Bytes)
{
    const unsigned char odd[] = {0x41, 0x00, 0x42};
    char* text = nullptr;
    size_t count = 0;
    ASSERT_EQ(ucs2BytesToUtf8(odd, sizeof(odd), &text, &count, 0), 0);
    EXPECT_EQ(std::string(text, count), "AB");
    free(text);

    ASSERT_EQ(ucs2StringToUtf8(std::string("\x00\xe9", 2), &text, &count, 1), 0);
    EXPECT_EQ(std::string(text, count), "\xC3\xA9");
    free(text);
}

TEST(TimeUtil, DeductFromTimeval)
{
    struct timeval tv = {5, 0};
    deductFromTimeval(&tv, 1.25);
    EXPECT_EQ(tv.tv_sec, 3);
    EXPECT_EQ(tv.tv_usec, 750000);
    tv = {5, 0};
    deductFromTimeval(&tv, 6);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_EQ(tv.tv_usec, 0);
    deductFromTimeval(nullptr, 1);
}

TEST(TimeUtil, FileTime)
{
    EXPECT_EQ(unixToFileTime(0, false), 116444736000000000ull);
    uint32_t low = 0;
    uint32_t high = 0;
    unixToFileTime(0, false, low, high);
    EXPECT_EQ((static_cast<uint64_t>(high) << 32) | low, 116444736000000000ull);
    EXPECT_EQ(fileTimeToUnix(low, high, false), 0);
    // Fractions of a second are dropped.
    const uint64_t plus = 116444736000000000ull + 12345678;
    EXPECT_EQ(fileTimeToUnix(static_cast<uint32_t>(plus), static_cast<uint32_t>(plus >> 32), false), 1);
}

TEST(TimeUtil, LocalTimeOffsetUnderUtc)
{
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(localTimeOffset(1700000000), 0);
    EXPECT_EQ(unixToFileTime(1700000000, true), unixToFileTime(1700000000, false));
}

TEST(TimeUtil, CurrentAndElapsed)
{
    const double now = currentTimeSecs();
    EXPECT_GT(now, 1.6e9);
    EXPECT_GE(elapsedSecs(now), 0.0);
}
