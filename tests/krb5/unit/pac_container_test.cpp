// The PAC container, its signatures and the authorization-data element
// around it.
#include "krb5/pac.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/error_util.h"
#include "tests/krb5/unit/pac_builder.h"
#include "tests/runtime/record_capture.h"

namespace {

using vexo::PacInfo;
using vexo::PacSignature;
using vexo::pac::Buffer;
using vexo::test::buildLogonInfo;
using vexo::test::buildPac;
using vexo::test::buildSignature;
using vexo::test::der;
using vexo::test::LogonRecord;
using vexo::test::PacEntry;
using vexo::test::RecordCapture;
using vexo::test::wrapAuthData;

// Result of one parse as a plain value that the table tests can compare. An empty message means
// that no BadDataException was raised; rc cannot tell success from failure, because several
// failing cases also expect 0.
struct ParseOutcome {
    std::string message;
    int rc = 0;
};

// Runs the entry that takes an authorization-data element. krb5_authdata holds a bare pointer to
// writable bytes, so the input is copied first, and the copy has to outlive the call.
ParseOutcome parseElement(const std::string& bytes, PacInfo& info)
{
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    krb5_authdata element{};
    // Type 1 is the outer AD-IF-RELEVANT wrapper. The PAC's own type, 128, stands inside the DER
    // content, and that is the one the ad-type cases vary.
    element.ad_type = 1;
    element.length = static_cast<unsigned int>(copy.size());
    element.contents = copy.data();
    try {
        vexo::parsePacAuthData(element, info);
    } catch (const vexo::BadDataException& e) {
        return {e.what(), e.rc()};
    }
    return {};
}

// Runs the entry that takes the bare container, with no DER around it.
ParseOutcome parseBytes(const std::string& bytes, PacInfo& info)
{
    const std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    try {
        vexo::parsePacBytes(copy.data(), copy.size(), info);
    } catch (const vexo::BadDataException& e) {
        return {e.what(), e.rc()};
    }
    return {};
}

// A user, a domain and one group. The decoder joins RID 513 to the domain SID, so one decode adds
// S-1-5-21-1-2-3-513 to groupSids.
std::string logonInfo()
{
    LogonRecord s;
    s.userId = 1105;
    s.strings[0] = u"labuser";
    s.domainSid = "S-1-5-21-1-2-3";
    s.groups = {{513, 7}};
    return buildLogonInfo(s);
}

// The lengths fit the checksum types: 12 bytes for the AES types 15 and 16, 16 bytes for HMAC-MD5,
// type -138. Different fill bytes make a swap of the two signatures visible.
const std::string AES_CHECKSUM(12, '\x11');
const std::string KDC_CHECKSUM(16, '\x22');

// Type 1 is the logon information, 6 the server signature and 7 the KDC signature. Entries 10 and
// 12 hold plain filler and come first, so the parser has to get past them to reach the rest.
std::string typicalPac()
{
    return buildPac({{10, std::string(18, 'c')},
                     {12, std::string(40, 'u')},
                     {1, logonInfo()},
                     {6, buildSignature(16, AES_CHECKSUM)},
                     {7, buildSignature(-138, KDC_CHECKSUM)}});
}

TEST(PacContainer, TypicalPacThroughBothEntries)
{
    const std::string pac = typicalPac();
    for (bool wrapped : {true, false}) {
        PacInfo info;
        const ParseOutcome got = wrapped ? parseElement(wrapAuthData(pac), info) : parseBytes(pac, info);
        ASSERT_EQ(got.message, "") << wrapped;
        EXPECT_EQ(info.EffectiveName, "labuser");
        EXPECT_EQ(info.UserID, 1105u);
        ASSERT_EQ(info.groupSids.size(), 1u);
        EXPECT_EQ(info.groupSids[0].toString(), "S-1-5-21-1-2-3-513");
        EXPECT_EQ(info.serverSignature.SignatureType, 16);
        EXPECT_EQ(info.serverSignature.Signature, AES_CHECKSUM);
        EXPECT_EQ(info.kdcSignature.SignatureType, -138);
        EXPECT_EQ(info.kdcSignature.Signature, KDC_CHECKSUM);
        // The signature ends right after its checksum, so there is no RODC identifier to read and
        // the field is 0.
        EXPECT_EQ(info.kdcSignature.RODCIdentifier, 0);
    }
}

TEST(PacContainer, ElementAndContainerTable)
{
    const std::string pac = typicalPac();
    // A valid element body: ad-type 128 under tag 0xA0 and the PAC under 0xA1. The case that puts
    // it into a SET can therefore fail on the tag alone.
    const std::string body = der(0xA0, std::string("\x02\x01\x80", 3)) + der(0xA1, der(0x04, pac));
    // For a wrong tag, rc is the tag byte found, so 0xA2 gives 162. For a wrong ad-type it is 160,
    // the value of tag 0xA0, and the number read stands in the message. Ad-type 0x180 shows that
    // the whole number is compared, as its lowest byte alone equals 128. Offset 0xfffffffffffffff8
    // plus the 16 signature bytes wraps to 8, which a bounds check on the plain sum would accept.
    // The cut at 20 bytes leaves the 8-byte header and 12 of the first entry's 16 bytes.
    struct Case {
        const char* name;
        std::string bytes;
        bool wrapped;
        std::string message;
        int rc;
    } cases[] = {
        {"ad-type 1", wrapAuthData(pac, std::string("\x02\x01\x01", 3)), true, "PAC format error: MS_PAC_AUTHTYPE != 1",
         160},
        {"ad-type 0x180 has 0x80 as its lowest byte", wrapAuthData(pac, std::string("\x02\x02\x01\x80", 4)), true,
         "PAC format error: MS_PAC_AUTHTYPE != 384", 160},
        {"ad-type 128 in two bytes", wrapAuthData(pac, std::string("\x02\x02\x00\x80", 4)), true, "", 0},
        {"ad-type not an INTEGER", wrapAuthData(pac, std::string("\x04\x01\x80", 3)), true, "PAC asn1 format error", 0},
        {"ad-type of nine bytes", wrapAuthData(pac, std::string("\x02\x09\x00\x00\x00\x00\x00\x00\x00\x00\x80", 11)),
         true, "PAC length too long", 0},
        {"a SET first", std::string(1, '\x31') + wrapAuthData(pac).substr(1), true,
         "PAC format error: ASN_SEQUENCE 1 != 49", 49},
        {"inner element not a SEQUENCE", der(0x30, der(0x31, body)), true, "PAC format error: ASN_SEQUENCE 2 != 49",
         49},
        {"no ad-type tag", der(0x30, der(0x30, der(0xA2, "x"))), true, "PAC format error: ASN_APP_DEFINED != 162",
         162},
        {"no ad-data tag", der(0x30, der(0x30, der(0xA0, std::string("\x02\x01\x80", 3)) + der(0xA2, pac))), true,
         "PAC format error: ASN_APP_DEFINED | 1 != 162", 162},
        {"ad-data not an OCTET STRING",
         der(0x30, der(0x30, der(0xA0, std::string("\x02\x01\x80", 3)) + der(0xA1, der(0x03, pac)))), true,
         "PAC format error: ASN_OCTETSTRING != 3", 3},
        {"empty element", std::string(), true, "getByte PAC Buffer overrun", 0},
        {"version 1", buildPac({{1, logonInfo()}}, 1), false, "PAC format error", 1},
        {"truncated entry", typicalPac().substr(0, 20), false, "getByte PAC Buffer overrun", 0},
        {"logon information past the PAC", buildPac({{1, logonInfo(), std::nullopt, 4000}}), false,
         "peekByte PAC Buffer overrun", 0},
        {"signature offset past the PAC", buildPac({{6, buildSignature(16, AES_CHECKSUM), 1u << 20, std::nullopt}}),
         false, "peekByte PAC Buffer overrun", 0},
        {"offset that wraps in 64 bits",
         buildPac({{7, buildSignature(16, AES_CHECKSUM), 0xfffffffffffffff8ull, std::nullopt}}), false,
         "peekByte PAC Buffer overrun", 0},
        {"ignored type past the PAC is not read", buildPac({{12, "x", 1u << 20, 4000}}), false, "", 0},
        {"broken logon information", buildPac({{1, std::string(10, '\0')}}), false, "peekByte PAC Buffer overrun", 0},
    };
    for (const Case& c : cases) {
        // A fresh record for each case, because parsing adds to what a record already holds.
        PacInfo info;
        const ParseOutcome got = c.wrapped ? parseElement(c.bytes, info) : parseBytes(c.bytes, info);
        EXPECT_EQ(got.message, c.message) << c.name;
        EXPECT_EQ(got.rc, c.rc) << c.name;
    }
}

// Parsing does not reset the record first: with no entries, both preset values survive. A caller
// that wants the data of one PAC alone has to pass a new PacInfo.
TEST(PacContainer, NoBuffersLeavesTheRecord)
{
    PacInfo info;
    info.EffectiveName = "before";
    info.kdcSignature.SignatureType = 16;
    ASSERT_EQ(parseBytes(buildPac({}), info).message, "");
    EXPECT_EQ(info.EffectiveName, "before");
    EXPECT_EQ(info.kdcSignature.SignatureType, 16);
    EXPECT_TRUE(info.groupSids.empty());
}

// A repeated type is not rejected. The second server signature replaces the first, so type 15 wins
// over 16, while group SIDs are appended.
TEST(PacContainer, RepeatedTypesAreHandledAgainInOrder)
{
    const std::string pac = buildPac({{1, logonInfo()},
                                      {6, buildSignature(16, AES_CHECKSUM)},
                                      {6, buildSignature(15, std::string(12, '\x33'))},
                                      {1, logonInfo()}});
    PacInfo info;
    ASSERT_EQ(parseBytes(pac, info).message, "");
    EXPECT_EQ(info.serverSignature.SignatureType, 15);
    EXPECT_EQ(info.serverSignature.Signature, std::string(12, '\x33'));
    EXPECT_EQ(info.groupSids.size(), 2u);  // decoded twice into the same record
}

TEST(PacContainer, EveryTruncationFails)
{
    // The KDC signature comes last with 4 type bytes and 16 checksum bytes. That makes 20, and
    // padding to a multiple of 8 adds the 4 bytes left out of the loop.
    const std::string element = wrapAuthData(typicalPac());
    // The last bytes of the element are padding of the last signature.
    const std::size_t needed = element.size() - 4;
    for (std::size_t n = 0; n < needed; ++n) {
        PacInfo info;
        const ParseOutcome got = parseElement(element.substr(0, n), info);
        // A signature cut short is not an error of the container.
        if (got.message.empty())
            continue;
        // Searching for "overrun" covers both the getByte and the peekByte text.
        EXPECT_TRUE(got.message.find("overrun") != std::string::npos ||
                    got.message == "SID cannot be extracted")
            << n << ": " << got.message;
    }
}

// parsePacSignature does not throw for bad input but logs it. An unknown or unreadable type gives
// an INFO record and an empty checksum. A short checksum or half an RODC identifier gives a DEBUG
// record: type 16 with 8 bytes keeps the type but no part of the checksum, while a lone identifier
// byte keeps the full checksum and leaves the identifier 0.
TEST(PacSignatures, Table)
{
    struct Case {
        const char* name;
        std::string bytes;
        int32_t type;
        std::string checksum;
        uint16_t rodc;
        const char* info;   // INFO record expected
        const char* debug;  // DEBUG record expected
    } cases[] = {
        {"HMAC-MD5, nothing after", buildSignature(-138, KDC_CHECKSUM), -138, KDC_CHECKSUM, 0, nullptr, nullptr},
        {"RODC identifier 5", buildSignature(-138, KDC_CHECKSUM, 5), -138, KDC_CHECKSUM, 5, nullptr, nullptr},
        {"AES128 and an RODC identifier", buildSignature(15, AES_CHECKSUM, 0x0102), 15, AES_CHECKSUM, 0x0102, nullptr,
         nullptr},
        {"type 16 with 8 bytes", buildSignature(16, std::string(8, '\x44')), 16, "", 0, nullptr,
         "Signature is available but failed to read RODC ID/kvno in PAC: peekByte PAC Buffer overrun (rc=0)"},
        {"one byte of RODC identifier", buildSignature(16, AES_CHECKSUM) + "\x05", 16, AES_CHECKSUM, 0, nullptr,
         "Signature is available but failed to read RODC ID/kvno in PAC: getByte PAC Buffer overrun (rc=0)"},
        {"unknown type 99", buildSignature(99, std::string(16, '\x55')), 99, "", 0,
         "Failed to parse signature in PAC: Server Signature Type 99 is unknown",
         nullptr},
        {"no type", std::string("\x10\x00", 2), 0, "", 0,
         "Failed to parse signature in PAC: getByte PAC Buffer overrun (rc=0)", nullptr},
    };
    for (const Case& c : cases) {
        // Created anew before each parse, because the counts below are exact for one case.
        RecordCapture capture("base.pac", vexo::Logger::DEBUG);
        const std::vector<uint8_t> copy(c.bytes.begin(), c.bytes.end());
        Buffer b(static_cast<int32_t>(copy.size()), copy.data(), true);
        PacSignature sig;
        // Old values that the parser has to clear, since failing cases expect an empty checksum
        // and identifier 0.
        sig.Signature = "stale";
        sig.RODCIdentifier = 77;
        vexo::parsePacSignature(b, sig);
        EXPECT_EQ(sig.SignatureType, c.type) << c.name;
        EXPECT_EQ(sig.Signature, c.checksum) << c.name;
        EXPECT_EQ(sig.RODCIdentifier, c.rodc) << c.name;
        // Counting by the common prefix also catches a record in the cases that expect none.
        EXPECT_EQ(RecordCapture::count("Failed to parse signature in PAC"), c.info ? 1u : 0u) << c.name;
        if (c.info) {
            EXPECT_EQ(RecordCapture::count(c.info), 1u) << c.name;
        }
        EXPECT_EQ(RecordCapture::count("Signature is available but failed"), c.debug ? 1u : 0u) << c.name;
        if (c.debug) {
            EXPECT_EQ(RecordCapture::count(c.debug), 1u) << c.name;
        }
    }
    // The library's own code comes with the unknown type.
    RecordCapture capture("base.pac", vexo::Logger::DEBUG);
    // No checksum follows the type, yet the error is the unknown type and not an overrun.
    const std::string bytes = buildSignature(99, "");
    Buffer b(static_cast<int32_t>(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data()), true);
    PacSignature sig;
    vexo::parsePacSignature(b, sig);
    EXPECT_EQ(RecordCapture::count("(rc=" + std::to_string(static_cast<int>(KRB5_BAD_ENCTYPE)) + ")"), 1u);
}

// Follows a short checksum from the container into the request: parsing succeeds, and the server
// length comes from the emptied Signature.
TEST(PacSignatures, ShortSignatureMakesAnEmptyValidationField)
{
    const std::string pac = buildPac({{6, buildSignature(16, std::string(8, '\x44'))}, {7, buildSignature(16, AES_CHECKSUM)}});
    PacInfo info;
    ASSERT_EQ(parseBytes(pac, info).message, "");
    std::string request;
    info.buildVerifyPacRequest(request);
    // ChecksumLength 0: nothing of the short checksum is sent.
    EXPECT_EQ(request.substr(4, 4), std::string(4, '\0'));
    // A 16-byte header, no server bytes and the 12 bytes of the KDC checksum.
    EXPECT_EQ(request.size(), 16u + 12);
}

}  // namespace
