// Forest trust information over values that Samba's own encoder wrote
// (tests/fixtures/forest_trust/make_blobs.py), and damaged variants of them.
#include "discovery/trustforesttrustinfo.h"
#include "runtime/error_util.h"
#include "tests/support/source_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <sstream>
#include <string>

namespace vexo {
namespace {

const std::filesystem::path kTrustFixtures =
    std::filesystem::path(test::sourceDir()) / "tests" / "fixtures" / "forest_trust";

std::string fromHex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string fixture(const std::string& name)
{
    std::ifstream in(kTrustFixtures / (name + ".hex"));
    std::string hex;
    std::getline(in, hex);
    EXPECT_FALSE(hex.empty()) << name;
    return fromHex(hex);
}

// Little-endian 32-bit word, as the value stores its counts.
std::string word(std::uint32_t v)
{
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

// One record of a type that is not interpreted, with `body` bytes of data.
std::string opaqueRecord(std::uint32_t recordLength, std::size_t body)
{
    return word(recordLength) + std::string(12, '\0') + std::string(1, '\x02') + std::string(body, 'x');
}

struct Row {
    const char* name;
    std::string value;
    std::list<std::string> suffixes;
};

TEST(TrustForestTrustInfo, DecodesSambaEncodedValues)
{
    const std::string two = fixture("two_tln");
    const std::string oneRecord = fixture("one_tln").substr(8);
    const Row rows[] = {
        {"empty value", "", {}},
        {"too short for the counts", word(1) + "\x01", {}},
        {"version 1, count 0", fixture("count0"), {}},
        {"one top-level name", fixture("one_tln"), {"corp.example"}},
        {"name length 0", fixture("empty_name"), {}},
        {"domain record skipped", fixture("domain_then_tln"), {"corp.example"}},
        {"excluded name skipped", fixture("excluded_then_tln"), {"corp.example"}},
        {"two names in order", two, {"a.example", "b.example"}},
        {"three promised, two present", word(1) + word(3) + two.substr(8), {}},
        {"negative count", word(1) + word(0x80000001u) + oneRecord, {}},
        {"skip ends exactly at the end", word(1) + word(1) + opaqueRecord(13 + 5, 5), {}},
        {"skip one byte further", word(1) + word(2) + opaqueRecord(13 + 6, 5), {}},
        {"record length below its header", word(1) + word(1) + opaqueRecord(12, 0), {}},
        {"negative name length", word(1) + word(1) + word(17) + std::string(12, '\0') + std::string(1, '\0') +
                                     word(0xFFFFFFFFu),
         {}},
    };
    for (const auto& row : rows) {
        TrustForestTrustInfo info(row.value);
        EXPECT_EQ(info.getUpnSuffixes(), row.suffixes) << row.name;
    }
    // A damaged tail after good records still gives no names at all.
    TrustForestTrustInfo partial(word(1) + word(2) + oneRecord + word(29));
    EXPECT_TRUE(partial.getUpnSuffixes().empty());
}

TEST(TrustForestTrustInfo, ExactEndPassesPeekButNotGet)
{
    TrustForestTrustInfo info(word(1) + word(0));
    info.skip(8);
    EXPECT_EQ(info.peekByte(), 0);
    EXPECT_THROW(info.getByte(), BadDataException);
    EXPECT_THROW(info.skip(1), BadDataException);
    info.rewind();
    EXPECT_EQ(info.readUint32(), 1);
}

TEST(TrustForestTrustInfo, TextAndStream)
{
    TrustForestTrustInfo info(fixture("two_tln"));
    const std::string expected = "\nmsDS-TrustForestTrustInfo: : number of ALTUPN suffixes = 2\n\ta.example\n\tb.example\n";
    EXPECT_EQ(info.toString(), expected);
    std::ostringstream out;
    out << info;
    EXPECT_EQ(out.str(), expected);
    const TrustForestTrustInfo copy = info;
    EXPECT_EQ(copy.toString(), expected);
}

}  // namespace
}  // namespace vexo
