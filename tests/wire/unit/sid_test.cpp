#include "runtime/ulkexcept.h"
#include "tests/support/test_seed.h"
#include "tests/wire/unit/oracle.h"
#include "runtime/error_util.h"
#include "wire/sid.h"

#include <gtest/gtest.h>

#include <resolv.h>

#include <random>

namespace vexo {
namespace {

std::string hex(const std::string& bytes)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

std::string unhex(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(Sid, MsFormRoundTrips)
{
    struct Case {
        const char* text;
        const char* printed;
        size_t length;
    } cases[] = {
        {"S-1-5-21-111-222-333-512", "S-1-5-21-111-222-333-512", 28},
        {"S-1-5", "S-1-5-0", 12},
        {"S-1-5-", "S-1-5-0", 12},
        {"S-1-5-21-", "S-1-5-21-0", 16},
        {"S-1-5-18", "S-1-5-18", 12},
        {"S-99-5-21-1-2-3-500", "S-99-5-21-1-2-3-500", 28},
        {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", 68},
    };
    for (const auto& c : cases) {
        SID sid;
        sid.fromMSString(c.text);
        EXPECT_EQ(sid.toString(), c.printed) << c.text;
        EXPECT_EQ(sid.length(), c.length) << c.text;
        EXPECT_EQ(SID(c.text).toString(), c.printed);
    }
    SID account("S-1-5-21-111-222-333-512");
    EXPECT_EQ(account.toEscapedString().size(), 84u);
    EXPECT_EQ(account.getRid(), 512u);
    EXPECT_EQ(account.domainSID().toString(), "S-1-5-21-111-222-333");
    EXPECT_TRUE(SID("S-99-5-21-1-2-3-500").domainSID().isNull());
}

TEST(Sid, ParserErrors)
{
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"S-2-5-18", "Unknown SID revision: S-2-5-18"},
        {"S-1-", "Sid too short: (4) S-1-"},
        {"X-1-5", "Bad SID prefix: X-1-5"},
        {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", "Too many SID sub-authorities: S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"},
    };
    for (const auto& c : cases) {
        SID sid;
        try {
            sid.fromMSString(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const BaseException& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.rc(), 1004);
        }
        EXPECT_TRUE(SID(c.text).isNull()) << c.text;  // the constructor never raises
    }
    SID empty;
    EXPECT_NO_THROW(empty.fromMSString(""));
    EXPECT_TRUE(empty.isNull());
    EXPECT_TRUE(SID("hello").isNull());
    EXPECT_TRUE(SID("<GUID=00>;CN=x").isNull());
    for (auto op : {+[](SID& s) { s.getBinary(); }, +[](SID& s) { s.toEscapedString(); },
                    +[](SID& s) { s.domainSID(); }, +[](SID& s) { s.getSubAuthority(0); }}) {
        SID null;
        try {
            op(null);
            ADD_FAILURE() << "null SID accepted";
        } catch (const BadDataException& e) {
            EXPECT_STREQ(e.what(), "SID is Null");
        }
    }
    EXPECT_EQ(SID().toString(), "<NULL>");
    EXPECT_EQ(SID().toDN(), "<SID=>");
}

TEST(Sid, OtherShapes)
{
    const std::string binary("\x01\x01\x00\x00\x00\x00\x00\x05\x12\x00\x00\x00", 12);
    const std::string escaped = "\\01\\01\\00\\00\\00\\00\\00\\05\\12\\00\\00\\00";
    EXPECT_EQ(SID(escaped).toString(), "S-1-5-18");
    SID viaEscaped;
    try {
        viaEscaped.fromEscapedString(escaped + "\\0");
        ADD_FAILURE();
    } catch (const BaseException& e) {
        EXPECT_STREQ(e.what(), "Escape SID length must be a factor of three: (length=38)");
    }
    SID s18("S-1-5-18");
    EXPECT_EQ(s18.toDN(), "<SID=010100000000000512000000>");
    EXPECT_EQ(SID(s18.toDN()).toString(), "S-1-5-18");
    EXPECT_EQ(SID("<GUID=00112233445566778899aabbccddeeff>;" + s18.toDN() + ";CN=x,DC=y").toString(), "S-1-5-18");
    EXPECT_EQ(SID(binary).toString(), "S-1-5-18");
    // base64 of S-1-5-21-1-2 (a length that ends in "==").
    SID b64("AQQAAAAAAAUVAAAAAQAAAAIAAAA=");  // one "=": refused, null
    EXPECT_TRUE(b64.isNull());
    SID two("S-1-5-21-1");
    EXPECT_EQ(two.length(), 16u);
}

TEST(Sid, SubAuthoritiesAndWellKnown)
{
    SID s("S-1-5-21-1-2-3");
    s.setRid(1000);
    EXPECT_EQ(s.toString(), "S-1-5-21-1-2-3-1000");
    EXPECT_EQ(s.getSubAuthority(7), 0u);
    try {
        s.setSubAuthority(15, 1);
        ADD_FAILURE();
    } catch (const BaseException& e) {
        EXPECT_STREQ(e.what(), "setSubAuthority index must be less than 15");
    }
    for (const char* yes : {"S-1-5-32-544", "S-1-5-5-0-12345", "S-1-1-0", "S-1-15-2-1"})
        EXPECT_TRUE(SID(yes).isWellKnown()) << yes;
    for (const char* no : {"S-1-5-21-1-2-3-500", "S-1-5-17"})
        EXPECT_FALSE(SID(no).isWellKnown()) << no;
    EXPECT_TRUE(SID("S-1-5-21-5").isDomainSID());
}

TEST(Sid, ShortBinaryFormsNeverReadPastTheirEnd)
{
    // A count of 5 over only one whole sub-authority (from an extended DN).
    SID s("<SID=010500000000000515000000aabb>");
    EXPECT_EQ(s.length(), 14u);
    EXPECT_EQ(s.toString(), "S-1-5-21");
    EXPECT_EQ(s.getSubAuthority(1), 0u);
    EXPECT_TRUE(s.domainSID().isNull());
    SID tiny("<SID=01>");
    EXPECT_EQ(tiny.toString(), "S-1-0");
}

// Numbers too large for their field of the binary form are refused, as
// Samba refuses them, instead of being stored cut to another identity; the
// 48-bit identifier authority is kept whole. Each row is also put to
// python3-samba's dom_sid, which must print and pack it the same way (or
// refuse it too). The Part's own leniencies (a missing sub-authority read
// as 0, revisions other than 1 and 99 refused) are not rows here.
TEST(Sid, NumbersBeyondTheirFieldAgreeWithSamba)
{
    constexpr const char* kRevision = "Unknown SID revision: ";
    constexpr const char* kAuthority = "SID identifier authority out of range: ";
    constexpr const char* kSubAuthority = "SID sub-authority out of range: ";
    struct Row {
        const char* text;
        const char* printed;  // nullptr: refused
        const char* refusal;  // the message's text before the SID
    };
    const Row rows[] = {
        // in range
        {"S-1-5-21-111-222-333-512", "S-1-5-21-111-222-333-512", nullptr},
        {"S-1-5-18", "S-1-5-18", nullptr},
        {"S-1-0-0", "S-1-0-0", nullptr},
        {"S-99-5-21-1-2-3-500", "S-99-5-21-1-2-3-500", nullptr},
        {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", nullptr},
        {"S-1-5-21-111-222-333-4294967295", "S-1-5-21-111-222-333-4294967295", nullptr},
        {"S-1-261-18", "S-1-261-18", nullptr},
        {"S-1-4294967294-1", "S-1-4294967294-1", nullptr},
        {"S-1-4294967295-1", "S-1-0xffffffff-1", nullptr},
        {"S-1-4294967296-1", "S-1-0x100000000-1", nullptr},
        {"S-1-0x100000000-1", "S-1-0x100000000-1", nullptr},
        {"S-1-0xFFFFFFFFFFFF-1", "S-1-0xffffffffffff-1", nullptr},
        {"S-1-281474976710655-1", "S-1-0xffffffffffff-1", nullptr},
        {"S-1-0x5-18", "S-1-5-18", nullptr},
        // out of range
        {"S-1-5-21-111-222-333-4294967808", nullptr, kSubAuthority},
        {"S-1-5-21-111-222-333-4294967296", nullptr, kSubAuthority},
        {"S-1-5-18446744073709551615", nullptr, kSubAuthority},
        {"S-1-5-99999999999999999999999", nullptr, kSubAuthority},
        {"S-1-5-21--1", nullptr, kSubAuthority},
        {"S-257-5-18", nullptr, kRevision},
        {"S-256-5-18", nullptr, kRevision},
        {"S-18446744073709551617-5-18", nullptr, kRevision},
        {"S-1-281474976710656-1", nullptr, kAuthority},
        {"S-1-0x1000000000000-1", nullptr, kAuthority},
    };
    std::vector<std::string> texts;
    for (const Row& row : rows)
        texts.push_back(row.text);
    const auto samba = test::runPythonOracle(R"(
import sys
from samba.dcerpc import security
from samba.ndr import ndr_pack
for line in sys.stdin:
    try:
        sid = security.dom_sid(line.strip())
        print(str(sid) + " " + ndr_pack(sid).hex())
    except Exception:
        print("refused")
)", texts);
    ASSERT_EQ(samba.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.text);
        std::string ours;
        SID sid;
        try {
            sid.fromMSString(row.text);
            ours = sid.toString() + " " + hex(sid.getBinary());
        } catch (const BaseException& e) {
            ours = "refused";
            EXPECT_EQ(e.what(), std::string(row.refusal ? row.refusal : "(none)") + row.text);
            EXPECT_EQ(e.rc(), 1004);
            EXPECT_TRUE(sid.isNull());
        }
        EXPECT_EQ(ours, samba[i]) << "ours, then Samba's";
        if (row.printed == nullptr) {
            EXPECT_EQ(ours, "refused");
            EXPECT_TRUE(SID(row.text).isNull());  // the text constructor never raises
            continue;
        }
        EXPECT_EQ(ours.substr(0, ours.find(' ')), row.printed);
        // The printed text and the bytes give the same SID back.
        const SID reparsed(row.printed);
        EXPECT_EQ(reparsed.isNull() ? "null" : hex(reparsed.getBinary()), hex(sid.getBinary()));
        SID fromBytes;
        ASSERT_TRUE(fromBytes.setBinary(sid.getBinary().data(), sid.length()));
        EXPECT_EQ(fromBytes.toString(), row.printed);
    }
}

// Only the whole authority 5 makes a domain SID.
TEST(Sid, DomainSidNeedsTheWholeAuthorityFive)
{
    EXPECT_EQ(SID("S-1-5-21-1-2-3-500").domainSID().toString(), "S-1-5-21-1-2-3");
    EXPECT_TRUE(SID("S-1-261-21-1-2-3-500").domainSID().isNull());
    EXPECT_FALSE(SID("S-1-261-21-1-2-3-500").isDomainSID());
    EXPECT_FALSE(SID("S-1-261-18").isWellKnown());
}

// python3-samba packs and prints SIDs; impacket prints them too.
TEST(Sid, AgreesWithSambaAndImpacket)
{
    const uint64_t seed = vexo::test::testSeed();
    SCOPED_TRACE(vexo::test::seedNote(seed));
    std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
    std::vector<std::string> texts;
    std::vector<std::string> binaries;
    for (int i = 0; i < 200; ++i) {
        std::string text = "S-1-" + std::to_string(rng() % 256);
        const int count = 1 + static_cast<int>(rng() % 15);
        for (int k = 0; k < count; ++k)
            text += "-" + std::to_string(rng());
        texts.push_back(text);
        const int n = static_cast<int>(rng() % 16);
        std::string bin(8 + 4 * n, '\0');
        bin[0] = 1;
        bin[1] = static_cast<char>(n);
        bin[7] = static_cast<char>(rng());
        for (int k = 8; k < 8 + 4 * n; ++k)
            bin[k] = static_cast<char>(rng());
        binaries.push_back(hex(bin));
    }
    const auto packed = test::runPythonOracle(R"(
import sys
from samba.dcerpc import security
from samba.ndr import ndr_pack
for line in sys.stdin:
    print(ndr_pack(security.dom_sid(line.strip())).hex())
)", texts);
    ASSERT_EQ(packed.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(hex(SID(texts[i]).getBinary()), packed[i]) << texts[i] << " seed " << seed;

    const auto printed = test::runPythonOracle(R"(
import sys
from samba.dcerpc import security
from samba.ndr import ndr_unpack
from impacket.ldap import ldaptypes
for line in sys.stdin:
    b = bytes.fromhex(line.strip())
    a = str(ndr_unpack(security.dom_sid, b))
    c = ldaptypes.LDAP_SID(data=b).formatCanonical()
    print(a if a == c else a + " != " + c)
)", binaries);
    ASSERT_EQ(printed.size(), binaries.size());
    for (size_t i = 0; i < binaries.size(); ++i) {
        SID sid;
        const std::string bin = unhex(binaries[i]);
        ASSERT_TRUE(sid.setBinary(bin.data(), bin.size()));
        ASSERT_EQ(sid.toString(), printed[i]) << binaries[i] << " seed " << seed;
    }
}

// Python's base64 and glibc's b64_pton agree with base64Decode.
TEST(Sid, Base64DecodeAgreesWithPythonAndGlibc)
{
    const uint64_t seed = vexo::test::testSeed();
    SCOPED_TRACE(vexo::test::seedNote(seed));
    std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
    std::vector<std::string> texts = {"", "QQ==", "QR==", "QQ=", "Q===", "=QQQ", "QUJD", "QUJDRA", "QU JD\nRA==",
                                      "QUJDRA== x", "QUJDRA==  ", "QUJ\x80", "QUJD*", "QQ= =", "QUI=", "QUJ="};
    for (int i = 0; i < 200; ++i) {
        std::string t;
        const int length = static_cast<int>(rng() % 12);
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \n";
        for (int k = 0; k < length; ++k)
            t.push_back(alphabet[rng() % (sizeof(alphabet) - 1)]);
        texts.push_back(t);
    }
    std::vector<std::string> lines;
    for (const auto& t : texts)
        lines.push_back(hex(t));
    const auto decoded = test::runPythonOracle(R"(
import sys, base64, binascii
for line in sys.stdin:
    t = bytes.fromhex(line.strip())
    try:
        s = b"".join(t.split())
        out = base64.b64decode(s, validate=True)
        # Non-zero pad bits: re-encoding must give the same text.
        if base64.b64encode(out) != s:
            raise ValueError("pad bits")
        print(out.hex())
    except Exception:
        print("error")
)", lines);
    ASSERT_EQ(decoded.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        unsigned char ours[1024], theirs[1024];
        const int n = base64Decode(texts[i].c_str(), ours, sizeof(ours));
        const int m = b64_pton(texts[i].c_str(), theirs, sizeof(theirs));
        const std::string mine = n < 0 ? "error" : hex(std::string(reinterpret_cast<char*>(ours), n));
        EXPECT_EQ(mine, decoded[i]) << "text hex " << lines[i] << " seed " << seed;
        EXPECT_EQ(n, m) << "text hex " << lines[i] << " seed " << seed;
    }
    unsigned char small[2];
    EXPECT_EQ(base64Decode("QUJD", small, sizeof(small)), -1);
    std::string big(1400, 'A');
    unsigned char buf[1024];
    EXPECT_EQ(base64Decode(big.c_str(), buf, sizeof(buf)), -1);
}

}  // namespace
}  // namespace vexo
