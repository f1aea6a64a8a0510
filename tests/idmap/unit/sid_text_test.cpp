// SID text parsing and formatting of the ID-mapping plug-in.
#include "sid_text.h"

#include "karvex_handle.h"
#include "tests/idmap/test_sids.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <memory>
#include <ostream>
#include <string>

namespace {

using vexo::test::idmap::hexOf;
using vexo::test::idmap::makeSid;
using vexo::test::idmap::sameSid;

// The text from sid_to_text belongs to the caller and is released with free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeDeleter>;

// Every field at its largest: revision 255, a 32-bit authority and 15 sub-authorities, each with
// ten digits. fifteenMaxSid is the same SID in binary form, and the two must be changed together.
std::string fifteenMax()
{
    std::string text = "S-255-4294967295";
    for (int i = 0; i < 15; ++i)
        text += "-4294967295";
    return text;
}

cifs_sid fifteenMaxSid()
{
    return makeSid(255, 4294967295u,
                   {4294967295u, 4294967295u, 4294967295u, 4294967295u, 4294967295u, 4294967295u,
                    4294967295u, 4294967295u, 4294967295u, 4294967295u, 4294967295u, 4294967295u,
                    4294967295u, 4294967295u, 4294967295u});
}

struct ParseCase {
    std::string text;
    cifs_sid expected;
};

// googletest finds this by its name and shows the SID text in failures instead of the raw bytes of
// the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.text; }

class SidFromTextValid : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SidFromTextValid, ParsesWholeText)
{
    cifs_sid sid;
    // The fill makes bytes that the parser leaves alone visible. The whole struct is compared with
    // one that makeSid zeroed first, so the unused sub-authority slots must come out as zero too.
    std::memset(&sid, 0x5a, sizeof sid);
    ASSERT_EQ(sid_from_text(GetParam().text.c_str(), &sid), 0);
    EXPECT_EQ(hexOf(sid), hexOf(GetParam().expected));
}

// "S-1-5-021" pins down that a leading zero doesn't switch to octal: the result is 21, where octal
// would give 17.
INSTANTIATE_TEST_SUITE_P(
    Cases, SidFromTextValid,
    ::testing::Values(ParseCase{"s-1-5-18", makeSid(1, 5, {18})}, ParseCase{"S-1-100-7", makeSid(1, 100, {7})},
                      ParseCase{"S-1-5-32-544", makeSid(1, 5, {32, 544})},
                      ParseCase{"S-1-0-0", makeSid(1, 0, {0})},
                      ParseCase{"S-1-5-021", makeSid(1, 5, {21})},
                      ParseCase{"S-1-5-21-3623811015-3361044348-30300820-1013",
                                makeSid(1, 5, {21, 3623811015u, 3361044348u, 30300820u, 1013})},
                      ParseCase{fifteenMax(), fifteenMaxSid()}));

TEST(SidFromText, LowerCaseLocalSystemGivesItsBytes)
{
    cifs_sid sid;
    ASSERT_EQ(sid_from_text("s-1-5-18", &sid), 0);
    EXPECT_EQ(sid.revision, 1);
    EXPECT_EQ(sid.num_subauth, 1);
    // The authority is stored with its highest byte first, so 5 stands in the last of the six
    // bytes.
    EXPECT_EQ(hexOf(sid.authority, sizeof sid.authority), "000000000005");
    uint32_t sub;
    std::memcpy(&sub, &sid.sub_auth[0], sizeof sub);
    EXPECT_EQ(sub, 18u);
}

// One sub-authority more than the struct has room for.
std::string sixteenSubAuthorities()
{
    std::string text = "S-1-5";
    for (int i = 1; i <= 16; ++i)
        text += "-" + std::to_string(i);
    return text;
}

class SidFromTextInvalid : public ::testing::TestWithParam<std::string> {};

TEST_P(SidFromTextInvalid, RefusedWithSidUntouched)
{
    cifs_sid sid;
    std::memset(&sid, 0x5a, sizeof sid);
    // A refused text must leave the caller's struct as it was, so the filled struct is copied
    // first and compared byte for byte afterwards.
    cifs_sid before = sid;
    EXPECT_EQ(sid_from_text(GetParam().c_str(), &sid), KARVEX_MALFORMED) << GetParam();
    EXPECT_TRUE(sameSid(sid, before)) << GetParam();
}

// Several rows sit just past a limit: revision 256 doesn't fit one byte and 4294967296 is 2^32.
// The value of twenty nines exceeds even 64 bits, so a parser that lets its number wrap would be
// caught. Others hold what the strtoul family would accept, such as a sign, a leading blank or
// "0x".
INSTANTIATE_TEST_SUITE_P(Cases, SidFromTextInvalid,
                         ::testing::Values("S-1-5", "S-1-5-21x", "S-1-5-21-", sixteenSubAuthorities(), "S-0-5-18",
                                           "S-256-5-18", "S-1-4294967296-1", "S-1-5-4294967296", "S-1-5--21",
                                           "S-1-5-+21", "S-1-5- 21", "S-1-0x5-21", "X-1-5-21", "", "S", "S-",
                                           "S-1", "S-1-", "S-1-5-21 ", " S-1-5-21", "S-1-5-21\n", "S--1-5-21",
                                           "S-1--5-21", "S-1-5-99999999999999999999", "S-+1-5-21"));

TEST(SidFromText, MissingArgumentsGiveFour)
{
    cifs_sid sid;
    EXPECT_EQ(sid_from_text(nullptr, &sid), KARVEX_MALFORMED);
    EXPECT_EQ(sid_from_text("S-1-5-18", nullptr), KARVEX_MALFORMED);
}

struct FormatCase {
    cifs_sid sid;
    std::string text;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.text; }

class SidToText : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SidToText, FormatsAndRoundTrips)
{
    char* raw = nullptr;
    ASSERT_EQ(sid_to_text(&GetParam().sid, &raw), 0);
    // Ownership passes to the smart pointer before the first check on the text, so a fatal failure
    // further down still frees it.
    Text text(raw);
    EXPECT_EQ(std::string(text.get()), GetParam().text);
    cifs_sid back;
    ASSERT_EQ(sid_from_text(text.get(), &back), 0);
    // The comparison covers the whole struct, and `back` starts out uninitialised. It can only
    // match reliably when sid_from_text also writes the slots beyond the count.
    EXPECT_EQ(hexOf(back), hexOf(GetParam().sid));
}

INSTANTIATE_TEST_SUITE_P(Cases, SidToText,
                         ::testing::Values(FormatCase{makeSid(1, 5, {18}), "S-1-5-18"},
                                           FormatCase{makeSid(1, 100, {7}), "S-1-100-7"},
                                           FormatCase{makeSid(1, 5, {32, 544}), "S-1-5-32-544"},
                                           FormatCase{makeSid(1, 16777216, {0}), "S-1-16777216-0"},
                                           FormatCase{fifteenMaxSid(), fifteenMax()}));

// "S-255-4294967295" has 16 characters and each of the 15 sub-authorities adds a hyphen and ten
// digits: 16 + 15 * 11 = 181. The terminating NUL comes on top.
TEST(SidToText, LongestTextHas181Characters)
{
    char* raw = nullptr;
    cifs_sid sid = fifteenMaxSid();
    ASSERT_EQ(sid_to_text(&sid, &raw), 0);
    Text text(raw);
    EXPECT_EQ(std::strlen(text.get()), 181u);
}

// One way to spoil an otherwise valid SID. An `authorityByte` of -1 leaves the authority alone,
// and rows that don't name a revision get the valid 1.
struct BadStruct {
    const char* what;
    uint8_t count;
    int authorityByte;
    uint8_t revision = 1;
};

void PrintTo(const BadStruct& c, std::ostream* os) { *os << c.what; }

class SidToTextRefused : public ::testing::TestWithParam<BadStruct> {};

// The struct sits alone on the heap, so that a read past it shows under
// AddressSanitizer.
TEST_P(SidToTextRefused, RefusesWithoutReading)
{
    auto* sid = static_cast<cifs_sid*>(std::malloc(sizeof(cifs_sid)));
    ASSERT_NE(sid, nullptr);
    *sid = makeSid(1, 5, {21, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    // The count is set after makeSid has filled all 15 slots, so a count of 16 or 255 claims slots
    // that lie beyond the allocation.
    sid->num_subauth = GetParam().count;
    sid->revision = GetParam().revision;
    // Bytes 0 and 1 are the part of the authority above 32 bits. Setting byte 1 turns authority 5
    // into 4294967301, which sid_from_text wouldn't take back.
    if (GetParam().authorityByte >= 0)
        sid->authority[GetParam().authorityByte] = 1;
    char sentinel = 0;
    // The out pointer starts at a known address rather than null, so a refusal that stored a null
    // pointer would be noticed as well as one that stored a text.
    char* text = &sentinel;
    EXPECT_EQ(sid_to_text(sid, &text), KARVEX_MALFORMED) << GetParam().what;
    EXPECT_EQ(text, &sentinel) << GetParam().what;
    std::free(sid);
}

INSTANTIATE_TEST_SUITE_P(Cases, SidToTextRefused,
                         ::testing::Values(BadStruct{"count 16", 16, -1}, BadStruct{"count 255", 255, -1},
                                           BadStruct{"authority byte 0", 3, 0},
                                           BadStruct{"authority byte 1", 3, 1},
                                           // Texts that sid_from_text refuses: "S-1-5", "S-0-5-21".
                                           BadStruct{"no sub-authority", 0, -1},
                                           BadStruct{"revision 0", 1, -1, 0}));

// Every text sid_to_text writes, sid_from_text reads back to the same SID;
// a SID it refuses has no text. Random revisions (0 among them), counts
// 0-15 and authorities; IDMAP_SEED replays a run.
TEST(SidToText, EveryTextReadsBackToItsSid)
{
    const uint64_t seed = vexo::test::idmap::testSeed();
    SCOPED_TRACE(vexo::test::idmap::seedNote(seed));
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<uint32_t> any32;
    std::uniform_int_distribution<int> revision(0, 255);
    std::uniform_int_distribution<int> count(0, SID_MAX_SUB_AUTHORITIES);
    int written = 0;
    // Multiples of 4 switch between revisions 0 and 1 (i = 8 gives 0, i = 12 gives 1) and
    // multiples of 5 have no sub-authority. The rest is random.
    for (int i = 0; i < 2000; ++i) {
        // Revisions 0 and 1 and the empty SID often enough to matter.
        const uint8_t rev = static_cast<uint8_t>(i % 4 == 0 ? i % 8 / 4 : revision(rng));
        cifs_sid sid = makeSid(rev, any32(rng), {});
        sid.num_subauth = static_cast<uint8_t>(i % 5 == 0 ? 0 : count(rng));
        for (int n = 0; n < sid.num_subauth; ++n) {
            const uint32_t sub = any32(rng);
            std::memcpy(&sid.sub_auth[n], &sub, sizeof sub);
        }
        char* raw = nullptr;
        const int rc = sid_to_text(&sid, &raw);
        // After a refusal `raw` is still expected to be null, and the smart pointer then frees
        // nothing.
        Text text(raw);
        if (rc != 0) {
            EXPECT_EQ(rc, KARVEX_MALFORMED);
            // The authority fits 32 bits and the count is at most 15 here, so revision 0 and an
            // empty SID are the only grounds for a refusal.
            EXPECT_TRUE(sid.revision == 0 || sid.num_subauth == 0) << hexOf(sid);
            continue;
        }
        ++written;
        cifs_sid back;
        ASSERT_EQ(sid_from_text(text.get(), &back), 0) << text.get();
        EXPECT_EQ(hexOf(back), hexOf(sid)) << text.get();
    }
    // Guards against a formatter that refuses nearly everything and so skips the round trip. About
    // 1,300 of the 2,000 SIDs are expected to have a text.
    EXPECT_GT(written, 1000);
}

TEST(SidToText, MissingArgumentsGiveFour)
{
    char* text = nullptr;
    cifs_sid sid = makeSid(1, 5, {18});
    EXPECT_EQ(sid_to_text(nullptr, &text), KARVEX_MALFORMED);
    EXPECT_EQ(sid_to_text(&sid, nullptr), KARVEX_MALFORMED);
}

TEST(UnixIdToSidText, RefusesWithoutHandleOrWithAnotherKind)
{
    char buffer[SID_TEXT_SIZE];
    // The fill shows that the empty string is really written. Unlike sid_from_text and
    // sid_to_text, this function changes its output on a refusal.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(unix_id_to_sid_text(nullptr, 1000, 1, buffer), KARVEX_MALFORMED);
    EXPECT_EQ(buffer[0], '\0');

    karvex_handle handle{};
    std::memset(buffer, 'x', sizeof buffer);
    for (int kind : {0, 3, -1}) {
        EXPECT_EQ(unix_id_to_sid_text(&handle, 1000, kind, buffer), KARVEX_MALFORMED) << kind;
        EXPECT_EQ(std::string(buffer, 1), std::string(1, '\0'));
    }
}

}  // namespace
