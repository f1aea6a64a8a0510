// Protocol structures in the wire buffer: byte tables, then round trips
// against independent decoders (python3-samba, python3-impacket, dnspython,
// tshark).
#include "tests/wire/unit/hex_bytes.h"
#include "tests/wire/unit/oracle.h"
#include "runtime/error_util.h"
#include "wire/netbuf.h"
#include "runtime/properties.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace vexo {
namespace {

std::vector<uint8_t> bytesOf(const NetBuf& b)
{
    return std::vector<uint8_t>(b.start(), b.start() + b.size());
}

using test::fromHex;
using test::hexOf;

std::string hexOf(const NetBuf& b) { return hexOf(b.start(), b.size()); }


NetBuf bufferOf(const std::vector<uint8_t>& bytes)
{
    NetBuf b;
    b.putData(bytes.data(), bytes.size());
    b.setCursor(0);
    return b;
}

template <typename Op>
void expectBadData(Op op, const std::string& text)
{
    try {
        op();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const BadDataException& e) {
        EXPECT_STREQ(e.what(), text.c_str());
        EXPECT_EQ(e.rc(), 0);
    }
}

TEST(NdrWriters, StringWithTerminator)
{
    NetBuf b;
    EXPECT_EQ(b.putNdrString("abc", true, false), 0u);
    EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0, 0, 0}));
}

TEST(NdrWriters, StringPointerForms)
{
    NetBuf b;
    b.putUint8(9);
    EXPECT_EQ(b.putNdrString(static_cast<const std::string*>(nullptr), true, true), 1u);
    EXPECT_EQ(b.size(), 1u);

    NetBuf u;
    const std::string ab = "ab";
    u.putNdrString(&ab, true, false);
    EXPECT_EQ(bytesOf(u), (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x61, 0, 0x62, 0}));

    NetBuf raw;
    raw.putNdrString(&ab, false, true);
    EXPECT_EQ(bytesOf(raw), (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x61, 0x62, 0, 0}));
}

TEST(NdrWriters, BytesAlignedToFour)
{
    NetBuf b;
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(b.putNdrConformantVaryingBytes(five, 5, true), 0u);
    EXPECT_EQ(b.cursorOffset(), 20u);
    EXPECT_EQ(b.size(), 20u);
    NetBuf c;
    c.putNdrConformantVaryingBytes(five, 5, false);
    EXPECT_EQ(c.cursorOffset(), 17u);
}

TEST(NdrWriters, UnicodeArrayCountMayCoverTheTerminatorOnly)
{
    NetBuf b;
    NetBuf::NdrUnicodeArray a;
    a.text = A2UString("ab", 2);
    a.maxCount = a.actualCount = 3;
    b.putNdrConformantVaryingUnicode(a, false);
    EXPECT_EQ(b.size(), 12u + 6u);
    a.actualCount = 4;
    const uint64_t before = b.size();
    EXPECT_THROW(b.putNdrConformantVaryingUnicode(a, false), BadDataException);
    EXPECT_EQ(b.size(), before);
}

TEST(NdrWriters, UnicodeStringHeaderAndReferents)
{
    NetBuf b;
    const std::string abc = "abc";
    EXPECT_EQ(b.putNdrUnicodeStringHeader(&abc, 2), 0u);
    EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{6, 0, 6, 0, 0, 0, 2, 0}));
    EXPECT_EQ(b.referentCounter(), 0x20004);
    EXPECT_EQ(b.putNdrUnicodeStringHeader(&abc, 1), 8u);
    EXPECT_EQ(b.getUint32At(8), 0x00030003u);
    EXPECT_EQ(b.getUint32At(12), 0x20004u);
    EXPECT_EQ(b.referentCounter(), 0x20008);

    const std::string empty;
    for (const std::string* text : {&empty, static_cast<const std::string*>(nullptr)}) {
        NetBuf e;
        e.putNdrUnicodeStringHeader(text, 2);
        EXPECT_EQ(bytesOf(e), std::vector<uint8_t>(8, 0));
        EXPECT_EQ(e.referentCounter(), NetBuf::FIRST_REFERENT);
    }
}

TEST(NdrWriters, DeferredBodyCompletesHeader)
{
    NetBuf b;
    const std::string abc = "abc";
    const std::string empty;
    const uint32_t h1 = b.putNdrUnicodeStringHeader(&abc, 2);
    const uint32_t h2 = b.putNdrUnicodeStringHeader(&empty, 2);
    EXPECT_EQ(b.putNdrUnicodeStringAt(&abc, h1, true), 16u);
    const uint64_t size = b.size();
    EXPECT_EQ(b.putNdrUnicodeStringAt(&empty, h2, true), 16u + 20u);
    EXPECT_EQ(b.size(), size);
    EXPECT_EQ(b.getUint32At(h2), 0u);
    EXPECT_EQ(b.getUint32At(h2 + 4), 0u);
    EXPECT_EQ(b.getUint16At(h1), 6u);
    EXPECT_EQ(b.getUint32At(16), 3u);
    EXPECT_EQ(b.getUint32At(24), 3u);
    EXPECT_EQ(b.cursorOffset(), 36u);
    // A null body leaves its header alone.
    EXPECT_EQ(b.putNdrUnicodeStringAt(nullptr, h1, true), 36u);
    EXPECT_EQ(b.getUint16At(h1), 6u);
}

TEST(NdrWriters, SixteenBitOverflowWritesNothing)
{
    NetBuf b;
    const std::string big(32768, 'x');
    const std::string fits(32767, 'x');
    EXPECT_THROW(b.putNdrUnicodeStringHeader(&big, 2), BadDataException);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.referentCounter(), NetBuf::FIRST_REFERENT);
    const uint32_t h = b.putNdrUnicodeStringHeader(&fits, 2);
    EXPECT_EQ(b.getUint16At(h), 65534u);
    EXPECT_THROW(b.putNdrUnicodeStringAt(&big, h, true), BadDataException);
    EXPECT_EQ(b.size(), 8u);
    uint32_t payload = 64;
    EXPECT_THROW(b.putSecBufferHeader(payload, A2UString(big.c_str(), 2), false), BadDataException);
    EXPECT_THROW(b.putSecBufferHeader(payload, std::string(65535, 'y'), true), BadDataException);
    EXPECT_EQ(payload, 64u);
    EXPECT_EQ(b.size(), 8u);
}

TEST(NdrReaders, EmptyArrayMovesTwelve)
{
    NetBuf b = bufferOf(std::vector<uint8_t>(12, 0));
    const auto a = b.getNdrConformantVaryingUnicode();
    EXPECT_TRUE(a.text.empty());
    EXPECT_EQ(b.cursorOffset(), 12u);
}

TEST(NdrReaders, ShortArrayPutsCursorBack)
{
    NetBuf b = bufferOf({0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0x61, 0});
    b.setCursor(4);
    EXPECT_THROW(b.getNdrConformantVaryingUnicode(), NetBufException);
    EXPECT_EQ(b.cursorOffset(), 4u);
}

TEST(NdrReaders, UnicodeStringPointer)
{
    // referent 0 at 0; referent at 4 whose body (max 5, actual 3) is at 8.
    NetBuf b = bufferOf({0, 0, 0, 0, 0, 0, 2, 0, 5, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0});
    uint32_t d = 8;
    EXPECT_EQ(b.getNdrUnicodeStringPointer(0, d, true), "");
    EXPECT_EQ(d, 8u);
    EXPECT_EQ(b.cursorOffset(), 4u);
    EXPECT_EQ(b.getNdrUnicodeStringPointer(0, d, true), "abc");
    EXPECT_EQ(d, 26u);
    EXPECT_EQ(b.cursorOffset(), 8u);
}

TEST(NdrReaders, HugeDeferredOffsetFailsCapacityTest)
{
    NetBuf b = bufferOf({1, 0, 0, 0});
    uint32_t d = 0xFFFFFFF0u;
    try {
        b.getNdrUnicodeStringPointer(0x100, d, true);
        ADD_FAILURE() << "no exception";
    } catch (const NetBufException& e) {
        EXPECT_STREQ(e.what(), "NetBuf::setCursor -  attempt to access out of buffer capacity!!");
        EXPECT_EQ(e.rc(), 3);
    }
    EXPECT_EQ(d, 0xFFFFFFF0u);
    b.setCursor(0);
    EXPECT_THROW(b.getNdrSidPointer(0xFFFFFFFFu, d, false), NetBufException);
}

TEST(NtlmSecBuffers, HeaderForms)
{
    NetBuf b;
    uint32_t payload = 64;
    b.putSecBufferHeader(payload, std::string("abc"), false);
    EXPECT_EQ(payload, 68u);
    EXPECT_EQ(b.getUint16At(0), 3u);
    EXPECT_EQ(b.getUint16At(2), 3u);
    EXPECT_EQ(b.getUint32At(4), 64u);

    NetBuf e;
    payload = 64;
    e.putSecBufferHeader(payload, std::string(), false);
    EXPECT_EQ(bytesOf(e), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(payload, 64u);

    NetBuf u;
    u.putSecBufferHeader(payload, UString(), false);
    EXPECT_EQ(bytesOf(u), (std::vector<uint8_t>{0, 0, 0, 0, 64, 0, 0, 0}));
    u.putSecBufferHeader(payload, A2UString("ab", 2), true);
    EXPECT_EQ(u.getUint16At(8), 6u);
    EXPECT_EQ(u.getUint32At(12), 64u);
    EXPECT_EQ(payload, 70u);
}

TEST(NtlmSecBuffers, ReadersLeaveCursorAfterHeader)
{
    // message at base 4: two headers, payload "AB" in UTF-16 at offset 16 of
    // the message and bytes "xyz" at 20.
    NetBuf b;
    b.putUint32(0xEEEEEEEE);
    uint32_t payload = 16;
    b.putSecBufferHeader(payload, A2UString("AB", 2), false);
    b.putSecBufferHeader(payload, std::string("xyz"), false);
    b.putUnicode(std::string("AB"), false);
    b.putString("xyz", false);
    b.setCursor(4);
    EXPECT_EQ(U2S(b.getSecBufferUnicode(4)), "AB");
    EXPECT_EQ(b.cursorOffset(), 12u);
    EXPECT_EQ(b.getSecBufferBytes(4), "xyz");
    EXPECT_EQ(b.cursorOffset(), 20u);

    NetBuf z = bufferOf({0, 0, 0, 0, 0x99, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0});
    EXPECT_TRUE(z.getSecBufferUnicode(0).empty());
    EXPECT_EQ(z.cursorOffset(), 8u);
    EXPECT_TRUE(z.getSecBufferUnicode(0).empty());  // odd Len 1: no whole unit
    EXPECT_EQ(z.cursorOffset(), 16u);

    NetBuf far = bufferOf({3, 0, 3, 0, 0xF0, 0xFF, 0xFF, 0xFF});
    EXPECT_THROW(far.getSecBufferBytes(0x100), NetBufException);
    EXPECT_EQ(far.cursorOffset(), 8u);  // the failed jump did not move it
}

TEST(NtlmSecBuffers, AvPair)
{
    NetBuf b;
    EXPECT_EQ(b.putAvPair(2, "AB"), 0u);
    EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{2, 0, 4, 0, 0x41, 0, 0x42, 0}));
    NetBuf e;
    e.putAvPair(1, "\xc3\xa9");
    EXPECT_EQ(e.getUint16At(2), 2u);
    EXPECT_EQ(e.getUint16At(4), 0xE9u);
}

TEST(DnsName, Table)
{
    struct Row {
        std::string name;
        std::string hex;
    };
    const Row rows[] = {
        {"abc.example", "03616263076578616d706c6500"},
        {".", "00"},
        {"", "00"},
        {"a..b.", "0161016200"},
        {".a", "016100"},
        {std::string(63, 'q'), ""},
    };
    for (const Row& r : rows) {
        NetBuf b;
        b.setByteOrder(0);
        b.putDnsName(r.name);
        if (r.name.size() == 63) {
            EXPECT_EQ(b.size(), 65u);
            EXPECT_EQ(b.start()[0], 63);
        } else {
            EXPECT_EQ(hexOf(b), r.hex) << r.name;
        }
    }
}

TEST(DnsName, Limits)
{
    NetBuf b;
    const std::string label64(64, 'l');
    expectBadData([&] { b.putDnsName("ok." + label64 + ".com"); },
                  "the length(64) of label '" + label64 + "' exceeds the DNS label size limit");
    EXPECT_EQ(hexOf(b), "026f6b");  // the earlier label stays

    NetBuf c;
    std::string name;
    while (name.size() < 254)
        name += "abcdefg.";
    name.resize(254);
    expectBadData([&] { c.putDnsName(name); },
                  "the length(254) of name '" + name + "' exceeds the DNS name size limit");
    EXPECT_EQ(c.size(), 0u);
    name.resize(253);
    if (name.back() == '.')
        name.back() = 'x';
    c.putDnsName(name);
    EXPECT_GT(c.size(), 0u);
}

class SmbDialects : public ::testing::Test {
protected:
    void TearDown() override { Props().put("smb.negotiate.smb2", ""); }
};

const std::string kAllDialects = std::string("\x22\x00", 2) + "\x02NT LM 0.12" + std::string(1, '\0') +
                                 "\x02SMB 2.002" + std::string(1, '\0') + "\x02SMB 2.???" + std::string(1, '\0');
const std::string kNtLmOnly = std::string("\x0c\x00", 2) + "\x02NT LM 0.12" + std::string(1, '\0');

std::string smbList()
{
    NetBuf b;
    b.putSmbDialects();
    return std::string(reinterpret_cast<const char*>(b.start()), b.size());
}

TEST_F(SmbDialects, KeyDecides)
{
    const std::pair<std::string, std::string> rows[] = {
        {"", kAllDialects},      {"yes", kAllDialects}, {"TRUE", kAllDialects}, {"maybe", kAllDialects},
        {"FALSE", kNtLmOnly},    {"No", kNtLmOnly},     {"0", kNtLmOnly},
    };
    for (const auto& [value, expected] : rows) {
        Props().put("smb.negotiate.smb2", value);
        EXPECT_EQ(smbList(), expected) << value;
    }
    EXPECT_EQ(kAllDialects.size(), 36u);  // byte count field + 34
    Props().put("SMB.Negotiate.SMB2", "false");
    EXPECT_EQ(smbList(), kNtLmOnly);
}

// A NEGOTIATE request with our dialect list, through text2pcap, decoded by
// tshark.
std::string tsharkDialects(const std::string& list)
{
    std::string smb;
    const uint8_t header[32] = {0xFF, 'S', 'M', 'B', 0x72, 0, 0, 0, 0, 0x18, 0x53, 0xC8};
    smb.append(reinterpret_cast<const char*>(header), sizeof header);
    smb.push_back('\0');  // word count
    smb += list;
    std::string frame = {'\0', '\0', static_cast<char>(smb.size() >> 8), static_cast<char>(smb.size() & 0xFF)};
    frame += smb;

    char dir[] = "/tmp/vexo-smbneg-XXXXXX";
    if (::mkdtemp(dir) == nullptr)
        return "mkdtemp failed";
    const std::string base(dir);
    {
        std::ofstream text(base + "/frame.txt");
        for (std::size_t i = 0; i < frame.size(); ++i) {
            if (i % 16 == 0) {
                char offset[32];
                std::snprintf(offset, sizeof offset, "%s%06zx ", i ? "\n" : "", i);
                text << offset;
            }
            char byte[4];
            std::snprintf(byte, sizeof byte, "%02x ", static_cast<uint8_t>(frame[i]));
            text << byte;
        }
        text << "\n";
    }
    const std::string cmd = "text2pcap -q -T 40000,445 " + base + "/frame.txt " + base +
                            "/frame.pcap >/dev/null 2>&1 && tshark -n -r " + base + "/frame.pcap -V 2>/dev/null | " +
                            "grep 'Dialect:' > " + base + "/out";
    const int status = std::system(cmd.c_str());
    std::ifstream in(base + "/out");
    std::stringstream out;
    out << in.rdbuf();
    std::system(("rm -rf " + base).c_str());
    return status == 0 ? out.str() : "tools failed";
}

TEST_F(SmbDialects, TsharkNamesTheDialects)
{
    if (::access("/usr/bin/tshark", X_OK) != 0 || ::access("/usr/bin/text2pcap", X_OK) != 0)
        GTEST_SKIP() << "tshark is not installed";
    const std::string all = tsharkDialects(smbList());
    EXPECT_NE(all.find("Dialect: NT LM 0.12"), std::string::npos) << all;
    EXPECT_NE(all.find("Dialect: SMB 2.002"), std::string::npos) << all;
    EXPECT_NE(all.find("Dialect: SMB 2.???"), std::string::npos) << all;
    Props().put("smb.negotiate.smb2", "FALSE");
    const std::string one = tsharkDialects(smbList());
    EXPECT_NE(one.find("Dialect: NT LM 0.12"), std::string::npos) << one;
    EXPECT_EQ(one.find("SMB 2."), std::string::npos) << one;
}

// python3-samba: lsa.String and lsa.SidArray packed by Samba's NDR.
TEST(NdrOracle, SambaLsaString)
{
    NetBuf b;
    const std::string abc = "abc";
    const uint32_t h = b.putNdrUnicodeStringHeader(&abc, 2);
    b.putNdrUnicodeStringAt(&abc, h, true);
    ASSERT_EQ(b.size(), 28u);

    const auto packed = test::runPythonOracle(R"(
import sys
from samba.dcerpc import lsa
from samba.ndr import ndr_pack
for line in sys.stdin:
    line = line.rstrip('\n')
    s = lsa.String()
    if line != '<null>':
        s.string = bytes.fromhex(line).decode('utf-8')
    print(ndr_pack(s).hex())
)",
                                              {hexOf(reinterpret_cast<const uint8_t*>("abc"), 3), "", "<null>",
                                               hexOf(reinterpret_cast<const uint8_t*>("Grüße"), 7), "78"});
    ASSERT_EQ(packed.size(), 5u);
    EXPECT_EQ(packed[0], hexOf(b.start(), 26));
    const std::string expected[] = {"abc", "", "", "Gr\xfc\xdf" "e", "x"};
    for (std::size_t i = 0; i < packed.size(); ++i) {
        NetBuf r = bufferOf(fromHex(packed[i]));
        r.setCursor(4);
        uint32_t d = 8;
        EXPECT_EQ(r.getNdrUnicodeStringPointer(0, d, true), expected[i]) << packed[i];
        EXPECT_EQ(r.cursorOffset(), 8u);
        EXPECT_LE(d, r.size());
    }
}

TEST(NdrOracle, SambaSidArray)
{
    const std::vector<std::string> sids = {"S-1-5-21-1004336348-1177238915-682003330-512", "S-1-5-32-544",
                                           "S-1-1-0", "S-1-5-21-1-2-3-4294967295"};
    std::string joined;
    for (const auto& s : sids)
        joined += (joined.empty() ? "" : " ") + s;
    const auto packed = test::runPythonOracle(R"(
import sys
from samba.dcerpc import lsa, security
from samba.ndr import ndr_pack
for line in sys.stdin:
    a = lsa.SidArray()
    ptrs = []
    for text in line.split():
        p = lsa.SidPtr()
        p.sid = security.dom_sid(text)
        ptrs.append(p)
    a.sids = ptrs
    a.num_sids = len(ptrs)
    print(ndr_pack(a).hex())
)",
                                              {joined});
    ASSERT_EQ(packed.size(), 1u);
    NetBuf r = bufferOf(fromHex(packed[0]));
    ASSERT_EQ(r.getUint32(), sids.size());
    ASSERT_NE(r.getUint32(), 0u);  // referent of the array
    ASSERT_EQ(r.getUint32(), sids.size());  // conformance
    uint32_t d = 12 + 4 * static_cast<uint32_t>(sids.size());
    for (const auto& text : sids) {
        const uint32_t before = r.cursorOffset();
        EXPECT_EQ(r.getNdrSidPointer(0, d, true).toString(), text);
        EXPECT_EQ(r.cursorOffset(), before + 4);
    }
    EXPECT_EQ(d, r.size());
}

TEST(NtlmOracle, ImpacketAvPairs)
{
    const std::vector<std::pair<uint16_t, std::string>> pairs = {
        {2, "EXAMPLE"}, {1, "HOST1"}, {4, "example.com"}, {3, "host1.example.com"}, {5, "example.com"}};
    NetBuf b;
    for (const auto& [id, value] : pairs)
        b.putAvPair(id, value);
    b.putUint16(0);
    b.putUint16(0);
    const auto out = test::runPythonOracle(R"(
import sys
from impacket.ntlm import AV_PAIRS
data = bytes.fromhex(sys.stdin.readline().strip())
av = AV_PAIRS(data)
for k in sorted(av.fields):
    if k == 0:
        continue
    print(k, av[k][1].decode('utf-16-le'))
)",
                                           {hexOf(b)}, false);
    std::vector<std::string> expected;
    for (uint16_t id = 1; id <= 5; ++id)
        for (const auto& [pid, value] : pairs)
            if (pid == id) {
                expected.push_back(std::to_string(id) + " " + value);
                break;
            }
    EXPECT_EQ(out, expected);
}

TEST(DnsOracle, DnspythonAgrees)
{
    std::mt19937 rng(20261213);
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    std::vector<std::string> names = {"abc.example", "example.com.", std::string(63, 'a') + ".b"};
    for (int i = 0; i < 60; ++i) {
        std::string name;
        const int labels = 1 + static_cast<int>(rng() % 6);
        for (int l = 0; l < labels; ++l) {
            const std::size_t len = 1 + rng() % (i % 5 == 0 ? 63 : 12);
            std::string label;
            for (std::size_t k = 0; k < len; ++k)
                label += alphabet[rng() % alphabet.size()];
            if (name.size() + 1 + label.size() > 253)
                break;
            name += (name.empty() ? "" : ".") + label;
        }
        names.push_back(name);
    }
    std::vector<std::string> lines;
    for (const auto& n : names) {
        NetBuf b;
        b.setByteOrder(0);
        b.putDnsName(n);
        lines.push_back(n + " " + hexOf(b));
    }
    const auto out = test::runPythonOracle(R"(
import sys
import dns.name
for line in sys.stdin:
    text, wire = line.split()
    ours = bytes.fromhex(wire)
    same = dns.name.from_text(text).to_wire() == ours
    back, used = dns.name.from_wire(ours, 0)
    print('ok' if same and used == len(ours) and back == dns.name.from_text(text) else 'differs ' + text)
)",
                                           lines);
    for (const auto& line : out)
        EXPECT_EQ(line, "ok");
}

}  // namespace
}  // namespace vexo
