#include "wire/w2s.h"
#include "tests/support/test_seed.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

namespace vexo {
namespace {

UString unitsOf(const unsigned short* p)
{
    UString out;
    do
        out.push_back(*p);
    while (*p++ != 0);
    return out;
}

TEST(W2s, A2UByteOrders)
{
    struct Case {
        const char* text;
        int order;
        UString units;  // with the 0 unit
    } cases[] = {
        {"AB", 2, {0x0041, 0x0042, 0}},
        {"AB", 1, {0x4100, 0x4200, 0}},
        {"", 2, {0}},
        {"\xC3\xA9", 0, {0x00E9, 0}},
        {"\xE2\x82\xAC", 2, {0x20AC, 0}},
        {"\xF0\x9F\x98\x80", 2, {0}},  // beyond U+FFFF: dropped
    };
    for (const auto& c : cases) {
        std::unique_ptr<unsigned short, decltype(&std::free)> units(A2U(c.text, c.order), &std::free);
        EXPECT_EQ(unitsOf(units.get()), c.units) << c.text;
        UString noZero = c.units;
        noZero.pop_back();
        EXPECT_EQ(A2UString(c.text, c.order), noZero);
    }
}

TEST(W2s, NarrowWideRoundTrip)
{
    EXPECT_EQ(S2U("A\xE9", 2), (UString{0x0041, 0xFFE9}));
    EXPECT_EQ(S2U("A\xE9", 1), (UString{0x4100, 0xE9FF}));
    EXPECT_EQ(U2S(S2U("A\xE9\x80", 2)), "A\xE9\x80");
    EXPECT_EQ(U2S(UString{0x0041, 0x20AC}), "A\xAC");
    EXPECT_EQ(U2S(UString{0x0041, 0, 0x42}), std::string("A\0B", 3));
    EXPECT_EQ(swapUnicodeBytes(UString{0x1234}, 0), UString{0x1234});
    EXPECT_EQ(swapUnicodeBytes(UString{0x1234}, 1), UString{0x3412});
}

TEST(W2s, HexDumpTextAndByteTests)
{
    const unsigned char two[] = {0x0A, 0xFF};
    EXPECT_EQ(hexDumpText(two, 2), "0A FF ");
    EXPECT_EQ(hexDumpText(two, 0), "");
    unsigned char eighteen[18] = {};
    const std::string text = hexDumpText(eighteen, 18);
    EXPECT_EQ(text.size(), 54u);
    EXPECT_EQ(text[16 * 3 + 2], '\n');
    EXPECT_EQ(text[17 * 3 + 2], ' ');
    EXPECT_EQ(text.find('\n'), 50u);
    EXPECT_TRUE(isNullOrEmpty(nullptr));
    EXPECT_TRUE(isNullOrEmpty(""));
    EXPECT_FALSE(isNullOrEmpty("a"));
    const unsigned char zeros[4] = {}, oneSet[2] = {0, 1};
    EXPECT_TRUE(isAllZero(zeros, 4));
    EXPECT_FALSE(isAllZero(oneSet, 2));
    EXPECT_TRUE(isAllZero(nullptr, 4));
    EXPECT_TRUE(isAllZero(oneSet, 0));
}

// glibc's iconv as the independent encoder: valid BMP text converts alike.
TEST(W2s, AgreesWithIconvOnBmpText)
{
    const uint64_t seed = vexo::test::testSeed();
    SCOPED_TRACE(vexo::test::seedNote(seed));
    std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (int round = 0; round < 300; ++round) {
        UString expected;
        std::string utf8;
        const int length = static_cast<int>(rng() % 20);
        for (int i = 0; i < length; ++i) {
            unsigned cp = 1 + rng() % 0xFFFE;
            if (cp >= 0xD800 && cp <= 0xDFFF)
                cp = 0x41;
            expected.push_back(static_cast<unsigned short>(cp));
            if (cp < 0x80) {
                utf8.push_back(static_cast<char>(cp));
            } else if (cp < 0x800) {
                utf8.push_back(static_cast<char>(0xC0 | (cp >> 6)));
                utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            } else {
                utf8.push_back(static_cast<char>(0xE0 | (cp >> 12)));
                utf8.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            }
        }
        std::string in = utf8;
        std::string out(in.size() * 4 + 4, '\0');
        char* inp = in.data();
        char* outp = out.data();
        size_t inLeft = in.size(), outLeft = out.size();
        ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<size_t>(-1)) << "seed " << seed;
        out.resize(out.size() - outLeft);
        const UString ours = A2UString(utf8.c_str(), 2);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(ours.data()), ours.size() * 2), out) << "seed " << seed;
        ASSERT_EQ(A2UString(utf8.c_str(), 1), swapUnicodeBytes(ours, 1)) << "seed " << seed;
    }
    iconv_close(cd);
}

}  // namespace
}  // namespace vexo
