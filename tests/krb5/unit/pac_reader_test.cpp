// The PAC byte reader and the PAC validation request.
#include "krb5/pac.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/error_util.h"

namespace {

using vexo::PacInfo;
using vexo::pac::Buffer;

// Reinterprets the string's bytes without copying, so the string has to outlive any Buffer made
// from the pointer.
const uint8_t* u8(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Runs f and returns the BadDataException text ("" when none was raised);
// every reader failure carries return code 0.
std::string failure(const std::function<void()>& f)
{
    try {
        f();
    } catch (const vexo::BadDataException& e) {
        // The code is checked here once, so the tables below need a message column alone.
        EXPECT_EQ(e.rc(), 0) << e.what();
        return e.what();
    }
    return "";
}

TEST(PacBuffer, AlignmentCountsFromTheReaderStart)
{
    // Bytes 0..15 hold their own offset; the view starts at an odd address
    // so only the reader's own count can give offset 8.
    std::vector<uint8_t> storage(17);
    for (int i = 0; i < 16; ++i)
        storage[i + 1] = static_cast<uint8_t>(i);
    for (bool align : {true, false}) {
        Buffer b(16, storage.data() + 1, align);
        b.skip(5);
        // The offset is 5. With alignment the reader moves to 8 and takes bytes 08 09 0a 0b, low
        // byte first, ending at 12. Without it, bytes 05 to 08 are taken and the offset ends at 9.
        const uint32_t v = b.getUint32();
        if (align) {
            EXPECT_EQ(v, 0x0b0a0908u);
            EXPECT_EQ(b.offset(), 12);
        } else {
            EXPECT_EQ(v, 0x08070605u);
            EXPECT_EQ(b.offset(), 9);
        }
    }
}

// The text tells which step failed: moving past the end, by skip or alignment, reports peekByte,
// and reading a missing byte reports getByte. Landing exactly on the end is allowed, as skip(6) in
// 6 bytes shows. The 9-byte integer has 16 bytes to read from, so its error is the 8-byte limit
// and not an overrun.
TEST(PacBuffer, ReadFailuresTable)
{
    const std::string six(6, '\x01');
    const std::string eight(8, '\x01');
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* message;
    } cases[] = {
        {"alignment onto the end, then a read",
         [&] {
             // 5 rounds up to 8, which equals the length. The alignment succeeds and the read
             // after it fails.
             Buffer b(8, u8(eight), true);
             b.skip(5);
             b.align(4);
             EXPECT_EQ(b.offset(), 8);
             b.getUint32();
         },
         "getByte PAC Buffer overrun"},
        {"alignment past the end",
         [&] {
             // 5 rounds up to 8 again, but the view has 6 bytes, so the alignment itself fails
             // before anything is read.
             Buffer b(6, u8(six), true);
             b.skip(5);
             b.getUint32();
         },
         "peekByte PAC Buffer overrun"},
        {"16-bit read of the last byte",
         [&] {
             // The first of the two bytes is still there; the second is the one that fails.
             Buffer b(6, u8(six), false);
             b.skip(5);
             b.getUint16();
         },
         "getByte PAC Buffer overrun"},
        {"skip past the end", [&] { Buffer(6, u8(six), false).skip(7); }, "peekByte PAC Buffer overrun"},
        {"skip onto the end", [&] { Buffer(6, u8(six), false).skip(6); }, ""},
        {"empty view", [&] { Buffer(0, u8(six), true).getByte(); }, "getByte PAC Buffer overrun"},
        {"negative length is no bytes", [&] { Buffer(-5, u8(six), true).getByte(); },
         "getByte PAC Buffer overrun"},
        {"integer of 9 bytes", [&] { Buffer(16, u8(eight + eight), false).getInteger(9); }, "PAC length too long"},
        {"64-bit read short of its high word",
         [&] {
             // Bytes 0 to 3 give the low word, and 2 of the 4 bytes for the high word are left.
             Buffer b(6, u8(six), true);
             b.getUint64();
         },
         "getByte PAC Buffer overrun"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(c.run), c.message) << c.name;
}

// A first byte below 0x80 is the length itself. Otherwise its low seven bits say how many
// big-endian bytes follow: 82 01 00 is two bytes, 0x0100 = 256. 0x80 announces none and gives 0.
// Eight bytes fill the 64-bit result, so 0x89 is refused although its nine bytes are present.
TEST(PacBuffer, AsnLengths)
{
    struct Case {
        std::string bytes;
        uint64_t value;
        const char* message;
    } cases[] = {
        {std::string("\x45", 1), 0x45, ""},
        {std::string("\x82\x01\x00", 3), 256, ""},
        {std::string("\x80", 1), 0, ""},
        {std::string("\x84\xff\xff\xff\xff", 5), 0xffffffffu, ""},
        {std::string("\x88\x01\x02\x03\x04\x05\x06\x07\x08", 9), 0x0102030405060708ull, ""},
        {std::string("\x89\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10), 0, "PAC length too long"},
        {std::string("\x82\x01", 2), 0, "getByte PAC Buffer overrun"},
        {std::string(), 0, "getByte PAC Buffer overrun"},
    };
    for (const Case& c : cases) {
        // An exact-size copy, so a read past the end is seen by the sanitizer.
        const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        uint64_t got = 0;
        const std::string message = failure([&] {
            Buffer b(static_cast<int32_t>(bytes.size()), bytes.data(), false);
            got = b.getAsnLength();
        });
        EXPECT_EQ(message, c.message) << testing::PrintToString(c.bytes);
        // After a failure got still holds its initial 0 and says nothing about the reader.
        if (message.empty()) {
            EXPECT_EQ(got, c.value);
        }
    }
}

TEST(PacBuffer, SidBodies)
{
    // A 4-byte count, then the SID: revision 1, one sub-authority, the 6-byte authority 5 and the
    // sub-authority 0x12 = 18. Together 4 + 8 + 4 = 16 bytes.
    const std::string body("\x01\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x05\x12\x00\x00\x00", 16);
    {
        const std::vector<uint8_t> bytes(body.begin(), body.end());
        Buffer b(16, bytes.data(), true);
        EXPECT_EQ(b.getSid().toString(), "S-1-5-18");
        EXPECT_EQ(b.offset(), 16);
    }
    {
        // One byte short, so the last sub-authority is incomplete.
        const std::vector<uint8_t> bytes(body.begin(), body.end() - 1);
        Buffer b(15, bytes.data(), true);
        EXPECT_EQ(failure([&] { b.getSid(); }), "SID cannot be extracted");
    }
    {
        // Only the count: no byte of a SID.
        const std::vector<uint8_t> bytes(body.begin(), body.begin() + 4);
        Buffer b(4, bytes.data(), true);
        EXPECT_EQ(failure([&] { b.getSid(); }), "SID cannot be extracted");
    }
    {
        // The largest SID a count byte can announce (255 sub-authorities).
        std::string big("\x00\x00\x00\x00\x01\xff\x00\x00\x00\x00\x00\x05", 12);
        for (int i = 0; i < 255; ++i)
            big += std::string("\x07\x00\x00\x00", 4);
        const std::vector<uint8_t> bytes(big.begin(), big.end());
        Buffer b(static_cast<int32_t>(bytes.size()), bytes.data(), true);
        // length() covers the SID without the leading count: 8 bytes and 255 sub-authorities of 4
        // make 1028.
        EXPECT_EQ(b.getSid().length(), 8u + 4 * 255);
        EXPECT_EQ(b.remaining(), 0);
        Buffer shortView(static_cast<int32_t>(bytes.size() - 1), bytes.data(), true);
        EXPECT_EQ(failure([&] { shortView.getSid(); }), "SID cannot be extracted");
    }
}

// print breaks the line after 40 characters, so 45 give one full line and one of 5. An empty view
// prints a notice with no newline.
TEST(PacBuffer, PrintShowsTheViewOrItsAbsence)
{
    const std::string text(45, 'a');
    testing::internal::CaptureStdout();
    Buffer(45, u8(text), false).print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(40, 'a') + "\n" + std::string(5, 'a') + "\n");
    testing::internal::CaptureStdout();
    Buffer(0, u8(text), false).print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "offset larger than length");
}

// The message is four little-endian 32-bit numbers, namely the message type 3, the server checksum
// length, the KDC signature type and the KDC checksum length, followed by the server and then the
// KDC checksum without padding. Type -138 is 0xffffff76 and appears as 76 ff ff ff.
TEST(PacVerifyRequest, Layouts)
{
    struct Case {
        const char* name;
        std::string server;
        int32_t kdcType;
        std::string kdc;
        std::string expected;
    } cases[] = {
        {"empty signatures", "", -138, "",
         std::string("\x03\x00\x00\x00\x00\x00\x00\x00\x76\xff\xff\xff\x00\x00\x00\x00", 16)},
        {"12 and 16 bytes", std::string(12, 'S'), 16, std::string(16, 'K'),
         std::string("\x03\x00\x00\x00\x0c\x00\x00\x00\x10\x00\x00\x00\x10\x00\x00\x00", 16) + std::string(12, 'S') +
             std::string(16, 'K')},
    };
    for (const Case& c : cases) {
        PacInfo info;
        info.serverSignature.SignatureType = 15;  // not part of the message
        info.serverSignature.Signature = c.server;
        // Neither RODC identifier appears in the expected bytes.
        info.serverSignature.RODCIdentifier = 9;
        info.kdcSignature.SignatureType = c.kdcType;
        info.kdcSignature.Signature = c.kdc;
        info.kdcSignature.RODCIdentifier = 5;
        // Old content that has to be replaced; appending to it would break the comparison.
        std::string out = "stale";
        info.buildVerifyPacRequest(out);
        EXPECT_EQ(out, c.expected) << c.name;
    }
    std::string out;
    PacInfo().buildVerifyPacRequest(out);
    EXPECT_EQ(out.size(), 16u);
}

// A record must start out empty, because the parser leaves fields alone when the PAC has no entry
// for them. Unset numbers would otherwise look like parsed values.
TEST(PacInfoRecord, NewRecordIsEmpty)
{
    const PacInfo info;
    EXPECT_EQ(info.LogonTime, 0);
    EXPECT_EQ(info.UserID, 0u);
    EXPECT_TRUE(info.EffectiveName.empty());
    EXPECT_TRUE(info.LogonDomainSid.isNull());
    EXPECT_TRUE(info.UserSID.isNull());
    EXPECT_TRUE(info.groupSids.empty());
    EXPECT_EQ(info.serverSignature.SignatureType, 0);
    EXPECT_TRUE(info.kdcSignature.Signature.empty());
    EXPECT_EQ(info.kdcSignature.RODCIdentifier, 0);
}

}  // namespace
