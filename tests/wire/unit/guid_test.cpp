/*
 * Checks the text and binary forms of a GUID, how strict each parser is, and how GuidList treats
 * sizes, duplicates and copies. Most tests share one fixed GUID and its two spellings, so an error
 * in byte order shows up as a plain text difference. The last test converts random GUIDs and
 * compares them with Python's uuid module and Samba's packer, which do not depend on the code
 * tested here.
 */
#include "wire/guid.h"
#include "tests/support/test_seed.h"
#include "tests/wire/unit/oracle.h"
#include "runtime/error_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>

namespace vexo {
namespace {

// Gives the bytes 00, 11, 22 up to ff (0x11 * 15 is 255, which still fits). All sixteen differ, so
// any swapped pair is noticed.
GuidBytes sequence()
{
    GuidBytes g;
    for (int i = 0; i < 16; ++i)
        g.b[i] = static_cast<uint8_t>(0x11 * i);
    return g;
}

// The display form reverses the bytes within the first three groups: 00 11 22 33 reads 33221100,
// and 44 55 reads 5544. The last eight bytes keep their order, and kHex keeps all of them in
// order.
const char* const kDisplay = "33221100-5544-7766-8899-aabbccddeeff";
const char* const kHex = "00112233445566778899aabbccddeeff";

TEST(Guid, Forms)
{
    const GuidBytes g = sequence();
    EXPECT_EQ(guidToString(g), kDisplay);
    EXPECT_EQ(guidToHex(g), kHex);
    EXPECT_EQ(guidToExtendedDN(g), std::string("<GUID=") + kHex + ">");
    EXPECT_EQ(guidFromString(kDisplay), g);
    EXPECT_EQ(guidFromString(kHex), g);
    EXPECT_EQ(guidFromString("33221100-5544-7766-8899-AABBCCDDEEFF"), g);
    EXPECT_EQ(Guid(std::string(kHex)).bytes(), g);
    // Swapping is its own inverse, so doing it twice must return the starting text.
    EXPECT_EQ(swapGuidText(swapGuidText(kDisplay)), kDisplay);
}

TEST(Guid, TextConstructorWantsHexOrExtendedDN)
{
    try {
        // guidFromString takes the display form, but this constructor does not: it wants bare hex
        // or an extended DN.
        Guid g{std::string(kDisplay)};
        ADD_FAILURE() << "display text accepted";
    } catch (const BadDataException& e) {
        EXPECT_EQ(std::string(e.what()), std::string(kDisplay) + " not extended DN");
        EXPECT_EQ(e.rc(), 0);
    }
}

TEST(Guid, ExtendedDNIsStrict)
{
    const std::string good = std::string("<GUID=") + kHex + ">";
    EXPECT_EQ(guidFromExtendedDN(good + ";<SID=0101>;CN=x,DC=y"), sequence());
    std::string badDigit = good;
    // "<GUID=" takes six characters, so index 10 falls on the fifth hex digit.
    badDigit[10] = 'g';
    // Besides the bad digit, the list has a lower-case tag, a text cut to 38 of its 39 characters
    // so that the ">" is missing, a wrong closing character, and the empty string.
    for (const std::string& bad : {badDigit, std::string("<guid=") + kHex + ">", good.substr(0, 38),
                                   std::string("<GUID=") + kHex + ")", std::string()})
        EXPECT_THROW(guidFromExtendedDN(bad), BadDataException) << bad;
    std::string longText(600, 'x');
    try {
        guidFromExtendedDN(longText);
    } catch (const BadDataException& e) {
        // The message is cut to 511 characters, even though the input alone has 600.
        EXPECT_EQ(std::string(e.what()).size(), 511u);
    }
}

TEST(Guid, LenientStringParsing)
{
    std::string z = kHex;
    // The invalid digit counts as zero, so "z0" reads as byte 00 and the other fifteen bytes are
    // unaffected.
    z[0] = 'z';
    GuidBytes expected = sequence();
    expected.b[0] = 0x00;
    EXPECT_EQ(guidFromString(z), expected);
    // Short input reads as zeros, never past its end.
    EXPECT_EQ(guidFromString("00"), GuidBytes{});
    EXPECT_EQ(Guid::fromBinary("\x01").bytes().b[0], 1);
    EXPECT_EQ(Guid::fromBinary("\x01").bytes().b[15], 0);
}

TEST(Guid, IsGuidString)
{
    EXPECT_TRUE(isGuidString(kDisplay));
    EXPECT_FALSE(isGuidString(nullptr));
    EXPECT_FALSE(isGuidString((std::string("{") + kDisplay + "}").c_str()));
    // Has the right length and characters, but its first dash is one place too late.
    EXPECT_FALSE(isGuidString("332211005-544-7766-8899-aabbccddeeff"));
    EXPECT_FALSE(isGuidString(kHex));
}

TEST(Guid, Lists)
{
    uint8_t records[40] = {};
    records[0] = 1;
    records[16] = 2;
    // Records are 16 bytes each: 40 bytes hold two, and the 8 left over are ignored. A length of
    // 15 or a negative one gives an empty list.
    EXPECT_EQ(GuidList(records, 40).size(), 2u);
    EXPECT_EQ(GuidList(records, 15).size(), 0u);
    EXPECT_EQ(GuidList(records, -16).size(), 0u);
    uint8_t twice[32] = {};
    twice[0] = twice[16] = 7;
    GuidList list(twice, 32);
    // Duplicates in the input buffer are kept, while add below leaves the list alone when the GUID
    // is already in it.
    EXPECT_EQ(list.size(), 2u);
    GuidBytes seven;
    seven.b[0] = 7;
    list.add(Guid(seven));
    EXPECT_EQ(list.size(), 2u);
    GuidList copy = list;
    copy.add(Guid(sequence()));
    EXPECT_EQ(list.size(), 3u);  // shared
    // The array comes from the C allocator and belongs to the caller, who must release it with
    // free. An empty list gives a null pointer.
    std::unique_ptr<GuidBytes, decltype(&std::free)> array(list.toArray(), &std::free);
    EXPECT_EQ(array.get()[2], sequence());
    EXPECT_EQ(GuidList().toArray(), nullptr);
}

// Python's uuid module and python3-samba's GUID packer agree on random GUIDs.
TEST(Guid, AgreesWithPythonAndSamba)
{
    const uint64_t seed = vexo::test::testSeed();
    SCOPED_TRACE(vexo::test::seedNote(seed));
    std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
    std::vector<std::string> inputs;
    std::vector<GuidBytes> guids;
    for (int i = 0; i < 200; ++i) {
        GuidBytes g;
        for (auto& b : g.b)
            b = static_cast<uint8_t>(rng());
        guids.push_back(g);
        inputs.push_back(guidToHex(g));
    }
    // bytes_le makes Python read the first three fields as little-endian, the same order as the
    // display form. Each output line holds that text, the input hex and Samba's packed bytes.
    const auto out = test::runPythonOracle(R"(
import sys, uuid
from samba.dcerpc import misc
from samba.ndr import ndr_pack
for line in sys.stdin:
    b = bytes.fromhex(line.strip())
    text = str(uuid.UUID(bytes_le=b))
    print(text, b.hex(), ndr_pack(misc.GUID(text)).hex())
)", inputs);
    ASSERT_EQ(out.size(), guids.size());
    for (size_t i = 0; i < guids.size(); ++i) {
        // The hex is expected twice because Samba, packing the GUID from its text, must arrive at
        // the input bytes again.
        const std::string expected = guidToString(guids[i]) + " " + guidToHex(guids[i]) + " " + guidToHex(guids[i]);
        ASSERT_EQ(out[i], expected) << "seed " << seed;
        // The first 36 characters are the display text, which is parsed back here to test the
        // other direction.
        ASSERT_EQ(guidFromString(out[i].substr(0, 36)), guids[i]) << "seed " << seed;
    }
}

}  // namespace
}  // namespace vexo
