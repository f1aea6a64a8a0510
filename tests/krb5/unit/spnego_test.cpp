// SPNEGO builders and decoders: exact bytes, independent readers (openssl
// asn1parse and python3-impacket) on what we build, and every refusal of the
// decoders with its text and code.
#include "krb5/spnego.h"
#include "krb5/spnego_der.h"
#include "runtime/log.h"
#include "runtime/log_destination.h"
#include "runtime/ulkexcept.h"
#include "tests/support/child.h"
#include "wire/oid.h"

#include <lber.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vexo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& text)
{
    Bytes out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toHex(const uint8_t* data, size_t n)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof(two), "%02x", data[i]);
        out += two;
    }
    return out;
}
std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes kAbc = hex("61 62 63");
const std::string kOidKrb5 = "06 09 2a 86 48 86 f7 12 01 02 02";
const std::string kOidMsKrb5 = "06 09 2a 86 48 82 f7 12 01 02 02";
const std::string kOidNtlm = "06 0a 2b 06 01 04 01 82 37 02 02 0a";
const std::string kOidNegoEx = "06 0a 2b 06 01 04 01 82 37 02 02 1e";
const std::string kOidSpnego = "06 06 2b 06 01 05 05 02";

Bytes initToken(const Bytes& token, unsigned mask)
{
    Bytes out;
    spnegoWrapNegTokenInit(static_cast<int>(token.size()), token.data(), out, mask);
    return out;
}

// A NegTokenInit with the given mechTypes contents and further elements.
Bytes negTokenInit(const std::string& mechOids, const Bytes& rest)
{
    const Bytes oids = hex(mechOids);
    Bytes seq = hex("30") + Bytes{static_cast<uint8_t>(oids.size())} + oids;
    Bytes body = hex("a0") + Bytes{static_cast<uint8_t>(seq.size())} + seq + rest;
    Bytes negInit = hex("30") + Bytes{static_cast<uint8_t>(body.size())} + body;
    Bytes choice = hex("a0") + Bytes{static_cast<uint8_t>(negInit.size())} + negInit;
    Bytes inner = hex(kOidSpnego) + choice;
    return hex("60") + Bytes{static_cast<uint8_t>(inner.size())} + inner;
}

Bytes element(uint8_t tag, const Bytes& contents)
{
    const size_t n = contents.size();
    if (n < 0x80)
        return Bytes{tag, static_cast<uint8_t>(n)} + contents;
    return Bytes{tag, 0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)} + contents;
}

// A small AP-REQ-shaped element and its GSS-API framing.
const Bytes kApReq = hex("6e 03 02 01 05");
Bytes krb5Framed(const std::string& oid, const Bytes& token)
{
    return element(0x60, hex(oid) + hex("01 00") + token);
}

// ---------------------------------------------------------------- builders

TEST(SpnegoWriter, LengthsInMinimalForm)
{
    struct Case {
        unsigned int length;
        std::string bytes;
    } cases[] = {{0, "00"}, {127, "7f"}, {128, "8180"}, {200, "81c8"}, {255, "81ff"},
                 {256, "820100"}, {300, "82012c"}, {0x10000, "83010000"}, {0xffffffffu, "84ffffffff"}};
    for (const Case& c : cases) {
        unsigned char buffer[kSpnegoScratchSize];
        int pos = kSpnegoScratchSize - 1;
        addLength(buffer, pos, c.length);
        EXPECT_EQ(toHex(buffer + pos + 1, static_cast<size_t>(kSpnegoScratchSize - 1 - pos)), c.bytes) << c.length;
    }
}

TEST(SpnegoWriter, WritingBelowTheArrayFails)
{
    unsigned char buffer[kSpnegoScratchSize];
    int pos = 0;
    addByte(buffer, pos, 0x30);
    EXPECT_EQ(pos, -1);
    try {
        addByte(buffer, pos, 0x30);
        FAIL() << "no exception";
    } catch (const BaseException& e) {
        EXPECT_STREQ(e.what(), "addByte failed");
        EXPECT_EQ(e.rc(), 1002);
    }
    EXPECT_EQ(pos, -1);
}

TEST(SpnegoWriter, OidsOnlyForTheFourBuiltMechanisms)
{
    for (int type = 0; type <= 8; ++type) {
        unsigned char buffer[kSpnegoScratchSize];
        int pos = kSpnegoScratchSize - 1;
        addOID(buffer, pos, type);
        const std::string written = toHex(buffer + pos + 1, static_cast<size_t>(kSpnegoScratchSize - 1 - pos));
        const char* expected[] = {"", "06062b0601050502", "06092a864886f712010202", "06092a864882f712010202",
                                  "060a2b06010401823702020a", "", "", "", ""};
        EXPECT_EQ(written, expected[type]) << type;
    }
}

TEST(SpnegoBuild, ExactLayouts)
{
    struct Case {
        const char* name;
        Bytes built;
        std::string expected;
    } cases[] = {
        {"init mask 1", initToken(kAbc, 1),
         "602d06062b0601050502a0233021a0183016" "06092a864882f712010202" "06092a864886f712010202" "a2050403616263"},
        {"init mask 3", initToken(kAbc, 3),
         "603906062b0601050502a02f302da0243022" "060a2b06010401823702020a" "06092a864882f712010202"
         "06092a864886f712010202" "a2050403616263"},
        {"init mask 2", initToken(kAbc, 2),
         "602306062b0601050502a0193017a00e300c" "060a2b06010401823702020a" "a2050403616263"},
        {"init mask 0", initToken(kAbc, 0), "601706062b0601050502a00d300ba0023000a2050403616263"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toHex(c.built), c.expected) << c.name;

    Bytes targ, resp;
    spnegoWrapNegTokenTarg(3, kAbc.data(), targ);
    spnegoWrapNegTokenResp(3, kAbc.data(), resp);
    EXPECT_EQ(toHex(targ), "a1093007a2050403616263");
    EXPECT_EQ(resp, targ);
}

TEST(SpnegoBuild, LongTokenGetsLongFormLengths)
{
    const Bytes token(300, 0x5a);
    const Bytes built = initToken(token, 1);
    ASSERT_EQ(built.size(), 4u + 0x15e);
    EXPECT_EQ(toHex(built.data(), 24), "6082015e06062b0601050502a0820152308201" "4ea0183016");
    EXPECT_EQ(Bytes(built.end() - 300, built.end()), token);
    // 200 bytes: one length octet after 0x81.
    const Bytes mid = initToken(Bytes(200, 1), 2);
    EXPECT_EQ(toHex(mid.data(), 3), "6081ec");
}

TEST(SpnegoBuild, AppendsBehindEarlierBytesWithOneReservation)
{
    Bytes out = hex("de ad be ef");
    spnegoWrapNegTokenInit(3, kAbc.data(), out, 1);
    EXPECT_EQ(toHex(out.data(), 4), "deadbeef");
    EXPECT_EQ(Bytes(out.begin() + 4, out.end()), initToken(kAbc, 1));

    Bytes reserved;
    reserved.reserve(200);
    const uint8_t* before = reserved.data();
    spnegoWrapApReq(5, kApReq.data(), reserved, true);
    spnegoWrapNegTokenTarg(3, kAbc.data(), reserved);
    EXPECT_EQ(reserved.data(), before);  // no reallocation into a reserved vector
}

TEST(SpnegoBuild, KerberosOnlyLayouts)
{
    Bytes withFlags, withoutFlags, rep;
    spnegoWrapApReq(5, kApReq.data(), withFlags, true);
    spnegoWrapApReq(5, kApReq.data(), withoutFlags, false);
    spnegoWrapApRep(5, kApReq.data(), rep);
    EXPECT_EQ(toHex(withoutFlags),
              "603306062b0601050502a0293027a00d300b" "06092a864882f712010202"
              "a2160414" "6012" "06092a864886f712010202" "0100" "6e03020105");
    EXPECT_EQ(toHex(withFlags),
              "603906062b0601050502a02f302da00d300b" "06092a864882f712010202" "a104030201c0"
              "a2160414" "6012" "06092a864886f712010202" "0100" "6e03020105");
    EXPECT_EQ(toHex(rep),
              "a12c302aa0030a0100a10b" "06092a864882f712010202"
              "a2160414" "6012" "06092a864886f712010202" "0200" "6e03020105");
}

// ------------------------------------------------------ independent readers

std::string runCapture(const std::string& command, int& status)
{
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe == nullptr) {
        status = -1;
        return out;
    }
    char buf[512];
    while (std::fgets(buf, sizeof(buf), pipe) != nullptr)
        out += buf;
    status = pclose(pipe);
    return out;
}

class TempFile {
public:
    explicit TempFile(const Bytes& data)
    {
        char name[] = "/tmp/vexo-spnego-XXXXXX";
        const int fd = ::mkstemp(name);
        m_path = name;
        if (fd >= 0) {
            (void)!::write(fd, data.data(), data.size());
            ::close(fd);
        }
    }
    ~TempFile() { ::unlink(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// openssl asn1parse reduced to "depth length kind tag[:value]" per element.
std::vector<std::string> asn1parse(const Bytes& der, const std::string& extra = "")
{
    TempFile file(der);
    int status = 0;
    const std::string out =
        runCapture("openssl asn1parse -inform DER -in " + file.path() + " " + extra + " 2>&1", status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> lines;
    static const std::regex row(R"(^\s*\d+:d=(\d+)\s+hl=\s*\d+\s+l=\s*(\d+)\s+(cons|prim):\s*(.*?)\s*$)");
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, row)) {
            std::string tag = std::regex_replace(m[4].str(), std::regex(R"(\s+)"), " ");
            lines.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str() + " " + tag);
        } else {
            lines.push_back("?? " + line);
        }
    }
    return lines;
}

TEST(SpnegoOpenssl, NegTokenInitAsDrawn)
{
    const std::vector<std::string> expected = {
        "0 57 cons appl [ 0 ]",
        "1 6 prim OBJECT :1.3.6.1.5.5.2",
        "1 47 cons cont [ 0 ]",
        "2 45 cons SEQUENCE",
        "3 36 cons cont [ 0 ]",
        "4 34 cons SEQUENCE",
        "5 10 prim OBJECT :1.3.6.1.4.1.311.2.2.10",
        "5 9 prim OBJECT :1.2.840.48018.1.2.2",
        "5 9 prim OBJECT :1.2.840.113554.1.2.2",
        "3 5 cons cont [ 2 ]",
        "4 3 prim OCTET STRING :abc",
    };
    EXPECT_EQ(asn1parse(initToken(kAbc, 3)), expected);
    const std::vector<std::string> targ = {
        "0 9 cons cont [ 1 ]", "1 7 cons SEQUENCE", "2 5 cons cont [ 2 ]", "3 3 prim OCTET STRING :abc"};
    Bytes out;
    spnegoWrapNegTokenResp(3, kAbc.data(), out);
    EXPECT_EQ(asn1parse(out), targ);
    // Long form lengths read back.
    const std::vector<std::string> longForm = asn1parse(initToken(Bytes(300, 'x'), 1));
    ASSERT_FALSE(longForm.empty());
    EXPECT_EQ(longForm[0], "0 350 cons appl [ 0 ]");
    EXPECT_EQ(longForm.back().substr(0, 25), "4 300 prim OCTET STRING :");
}

TEST(SpnegoOpenssl, KerberosOnlyLayoutsWithInnerFraming)
{
    struct Case {
        const char* name;
        Bytes token;
        std::vector<std::string> outer;
        int octetsAt;  // offset of the OCTET STRING holding the framed message
        const char* id;
    };
    Bytes withFlags, withoutFlags, rep;
    spnegoWrapApReq(5, kApReq.data(), withFlags, true);
    spnegoWrapApReq(5, kApReq.data(), withoutFlags, false);
    spnegoWrapApRep(5, kApReq.data(), rep);
    const Case cases[] = {
        {"ap-req flags", withFlags,
         {"0 57 cons appl [ 0 ]", "1 6 prim OBJECT :1.3.6.1.5.5.2", "1 47 cons cont [ 0 ]", "2 45 cons SEQUENCE",
          "3 13 cons cont [ 0 ]", "4 11 cons SEQUENCE", "5 9 prim OBJECT :1.2.840.48018.1.2.2",
          "3 4 cons cont [ 1 ]", "4 2 prim BIT STRING", "3 22 cons cont [ 2 ]", "4 20 prim OCTET STRING"},
         37, "01 00"},
        {"ap-req", withoutFlags,
         {"0 51 cons appl [ 0 ]", "1 6 prim OBJECT :1.3.6.1.5.5.2", "1 41 cons cont [ 0 ]", "2 39 cons SEQUENCE",
          "3 13 cons cont [ 0 ]", "4 11 cons SEQUENCE", "5 9 prim OBJECT :1.2.840.48018.1.2.2",
          "3 22 cons cont [ 2 ]", "4 20 prim OCTET STRING"},
         31, "01 00"},
        {"ap-rep", rep,
         {"0 44 cons cont [ 1 ]", "1 42 cons SEQUENCE", "2 3 cons cont [ 0 ]", "3 1 prim ENUMERATED :00",
          "2 11 cons cont [ 1 ]", "3 9 prim OBJECT :1.2.840.48018.1.2.2", "2 22 cons cont [ 2 ]",
          "3 20 prim OCTET STRING"},
         24, "02 00"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got = asn1parse(c.token);
        // The OCTET STRING's value is a hex dump of the framed message.
        ASSERT_FALSE(got.empty()) << c.name;
        got.back() = got.back().substr(0, got.back().find(" [HEX DUMP]"));
        got.back() = got.back().substr(0, got.back().find(" :"));
        EXPECT_EQ(got, c.outer) << c.name;
        ASSERT_EQ(c.token[c.octetsAt], 0x04) << c.name;
        // The framing inside: appl [ 0 ], the Kerberos 5 OID, the token
        // identifier, then the message.
        const Bytes inner(c.token.begin() + c.octetsAt + 2, c.token.end());
        EXPECT_EQ(toHex(inner), "6012" "06092a864886f712010202" + toHex(hex(c.id)) + "6e03020105") << c.name;
        const std::vector<std::string> framed = asn1parse(c.token, "-strparse " + std::to_string(c.octetsAt));
        ASSERT_GE(framed.size(), 2u) << c.name;
        EXPECT_EQ(framed[0], "0 18 cons appl [ 0 ]") << c.name;
        EXPECT_EQ(framed[1], "1 9 prim OBJECT :1.2.840.113554.1.2.2") << c.name;
    }
    // reqFlags: BIT STRING 03 02 01 c0 (one unused bit, delegFlag and mutualFlag).
    EXPECT_NE(toHex(withFlags).find("a104030201c0"), std::string::npos);
}

// impacket's reading of what we build, and ours of what it builds.
std::string impacket(const std::string& script, const std::string& arg)
{
    if (::access("/usr/bin/python3", X_OK) != 0)
        return "no python3";
    TempFile file(Bytes(script.begin(), script.end()));
    int status = 0;
    std::string out = runCapture("/usr/bin/python3 " + file.path() + " " + arg + " 2>&1", status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

const char kReadInit[] =
    "import sys\n"
    "from impacket.spnego import SPNEGO_NegTokenInit, SPNEGO_NegTokenResp\n"
    "d = bytes.fromhex(sys.argv[1])\n"
    "if d[0] == 0x60:\n"
    "    t = SPNEGO_NegTokenInit(d)\n"
    "    print(' '.join(m.hex() for m in t['MechTypes']))\n"
    "    print(t['MechToken'].hex())\n"
    "else:\n"
    "    t = SPNEGO_NegTokenResp(d)\n"
    "    print(t['ResponseToken'].hex())\n";

TEST(SpnegoImpacket, ReadsWhatWeBuild)
{
    const Bytes big(1000, 0x42);
    Bytes targ;
    spnegoWrapNegTokenTarg(static_cast<int>(big.size()), big.data(), targ);
    Bytes rep;
    spnegoWrapApRep(5, kApReq.data(), rep);
    // impacket's NegTokenInit reader stops at reqFlags: the flagged form is
    // left to openssl.
    Bytes apReq;
    spnegoWrapApReq(5, kApReq.data(), apReq, false);
    struct Case {
        Bytes token;
        std::string expected;
    } cases[] = {
        {initToken(kAbc, 1), "2a864882f712010202 2a864886f712010202\n616263\n"},
        {initToken(kAbc, 3), "2b06010401823702020a 2a864882f712010202 2a864886f712010202\n616263\n"},
        {initToken(big, 2), "2b06010401823702020a\n" + toHex(big) + "\n"},
        {targ, toHex(big) + "\n"},
        {rep, "601206092a864886f71201020202006e03020105\n"},
        {apReq, "2a864882f712010202\n601206092a864886f71201020201006e03020105\n"},
    };
    for (const Case& c : cases) {
        const std::string out = impacket(kReadInit, toHex(c.token));
        if (out == "no python3")
            GTEST_SKIP() << "no /usr/bin/python3";
        EXPECT_EQ(out, c.expected) << toHex(c.token);
    }
}

TEST(SpnegoImpacket, WeReadWhatItBuilds)
{
    const std::string script =
        "from impacket.spnego import SPNEGO_NegTokenInit, SPNEGO_NegTokenResp, TypesMech\n"
        "n = TypesMech['NTLMSSP - Microsoft NTLM Security Support Provider']\n"
        "k = TypesMech['MS KRB5 - Microsoft Kerberos 5']\n"
        "t = SPNEGO_NegTokenInit(); t['MechTypes'] = [n]; t['MechToken'] = b'abc'\n"
        "print(t.getData().hex())\n"
        "t = SPNEGO_NegTokenInit(); t['MechTypes'] = [k, TypesMech['KRB5 - Kerberos 5']]\n"
        "t['MechToken'] = bytes.fromhex('601206092a864886f71201020201006e03020105')\n"
        "print(t.getData().hex())\n"
        "r = SPNEGO_NegTokenResp(); r['NegState'] = b'\\x01'; r['SupportedMech'] = n\n"
        "r['ResponseToken'] = b'xyz' * 100\n"
        "print(r.getData().hex())\n";
    const std::string out = impacket(script, "");
    if (out == "no python3")
        GTEST_SKIP() << "no /usr/bin/python3";
    std::istringstream in(out);
    std::string ntlmInit, krbInit, ntlmResp;
    std::getline(in, ntlmInit);
    std::getline(in, krbInit);
    std::getline(in, ntlmResp);
    // The NTLMSSP offer is byte for byte what impacket builds.
    EXPECT_EQ(toHex(initToken(kAbc, 2)), ntlmInit);

    struct Case {
        std::string token;
        unsigned mask;
        std::string expected;
    } cases[] = {
        {ntlmInit, 2, "616263"},
        {krbInit, 1, "6e03020105"},
        {ntlmResp, 2, ""},
    };
    for (int i = 0; i < 100; ++i)
        cases[2].expected += "78797a";
    for (const Case& c : cases) {
        const Bytes token = hex(c.token);
        int len = -1;
        const unsigned char* at = nullptr;
        spnegoUnWrap(static_cast<int>(token.size()), token.data(), &len, &at, c.mask);
        ASSERT_NE(at, nullptr);
        ASSERT_GE(at, token.data());
        ASSERT_LE(at + len, token.data() + token.size());
        EXPECT_EQ(toHex(at, static_cast<size_t>(len)), c.expected);
    }
}

TEST(SpnegoOracles, RefuseABrokenToken)
{
    // openssl has teeth: a NegTokenInit whose mechToken length overruns the
    // bytes is refused.
    Bytes broken = initToken(kAbc, 1);
    ASSERT_EQ(broken[broken.size() - 4], 0x03);
    broken[broken.size() - 4] = 0x09;
    TempFile file(broken);
    int status = 0;
    const std::string out = runCapture("openssl asn1parse -inform DER -in " + file.path() + " 2>&1", status);
    EXPECT_TRUE(status != 0 || out.find("rror") != std::string::npos) << out;
    // impacket reads such a token leniently (it cuts the overrun): its
    // checks rest on the values it reads back, compared above.
}

// ------------------------------------------------------------------ decoders

struct Outcome {
    bool ok = false;
    std::string token;  // hex of the returned range
    bool touched = false;
    std::string message;
    int code = 0;
};

Outcome decode(const Bytes& input, unsigned mask)
{
    Outcome o;
    int len = -7;
    const unsigned char* sentinel = reinterpret_cast<const unsigned char*>("");
    const unsigned char* at = sentinel;
    try {
        spnegoUnWrap(static_cast<int>(input.size()), input.data(), &len, &at, mask);
        o.ok = true;
        if (at != sentinel) {
            EXPECT_GE(at, input.data());
            EXPECT_LE(at + len, input.data() + input.size());
            o.token = toHex(at, static_cast<size_t>(len));
        } else {
            EXPECT_EQ(len, 0);
        }
    } catch (const BaseException& e) {
        o.message = e.what();
        o.code = e.rc();
        o.touched = len != -7 || at != sentinel;
    }
    return o;
}

TEST(SpnegoUnWrap, AcceptedTokens)
{
    const Bytes framed = krb5Framed(kOidKrb5, kApReq);
    const Bytes msKrbInit = negTokenInit(kOidMsKrb5 + kOidKrb5, element(0xa2, element(0x04, framed)));
    struct Case {
        const char* name;
        Bytes input;
        unsigned mask;
        std::string token;  // "" for a completed answer without token
    } cases[] = {
        {"raw AP-REQ passes through", kApReq, 0, "6e03020105"},
        {"raw AP-REQ with any mask", kApReq + hex("00 11"), 3, "6e0302010500" "11"},
        {"built Kerberos init", initToken(framed, 1), 1, "6e03020105"},
        {"MS Kerberos first", msKrbInit, 1, "6e03020105"},
        {"mechListMIC after the mechToken",
         negTokenInit(kOidMsKrb5 + kOidKrb5, element(0xa2, element(0x04, framed)) + element(0xa3, element(0x04, hex("01 02")))),
         1, "6e03020105"},
        {"reqFlags before the mechToken",
         negTokenInit(kOidKrb5, hex("a1 04 03 02 01 c0") + element(0xa2, element(0x04, framed))), 1, "6e03020105"},
        {"NTLMSSP init", initToken(kAbc, 2), 2, "616263"},
        {"NTLMSSP first of both", initToken(kAbc, 3), 2, "616263"},
        {"framed Kerberos without SPNEGO", framed, 1, "6e03020105"},
        {"built AP-REQ", [] { Bytes b; spnegoWrapApReq(5, kApReq.data(), b, true); return b; }(), 1, "6e03020105"},
        // A NegTokenResp's responseToken comes back as it stands, framing included.
        {"built AP-REP", [] { Bytes b; spnegoWrapApRep(5, kApReq.data(), b); return b; }(), 1,
         "601206092a864886f71201020202006e03020105"},
        {"completed answer, any mask", hex("a1 07 30 05 a0 03 0a 01 00"), 0, ""},
        {"completed answer, long form lengths", hex("a1 81 07 30 81 05 a0 03 0a 01 00"), 2, ""},
        {"NTLMSSP challenge",
         element(0xa1, element(0x30, hex("a0 03 0a 01 01") + element(0xa1, hex(kOidNtlm)) +
                                          element(0xa2, element(0x04, hex("4e 54 4c 4d"))))),
         2, "4e544c4d"},
    };
    for (const Case& c : cases) {
        const Outcome o = decode(c.input, c.mask);
        EXPECT_TRUE(o.ok) << c.name << ": " << o.message;
        EXPECT_EQ(o.token, c.token) << c.name;
    }
}

TEST(SpnegoUnWrap, RefusedTokens)
{
    const Bytes framed = krb5Framed(kOidKrb5, kApReq);
    const Bytes msKrbInit = negTokenInit(kOidMsKrb5 + kOidKrb5, element(0xa2, element(0x04, framed)));
    const Bytes ntlmChallenge =
        element(0xa1, element(0x30, hex("a0 03 0a 01 01") + element(0xa1, hex(kOidNtlm)) +
                                         element(0xa2, element(0x04, hex("4e 54 4c 4d")))));
    // Kerberos mechTokens whose own framing is broken.
    auto withMechToken = [](const std::string& mechToken) { return initToken(hex(mechToken), 1); };
    const std::string oidKrb5 = kOidKrb5;
    struct Case {
        const char* name;
        Bytes input;
        unsigned mask;
        std::string message;
        int code;
    } cases[] = {
        {"unknown first byte, short", hex("00"), 1, "spnegoUnWrap: Unknown SPNEGO Token.", 1002},
        // Without negState the responseToken is read as one and the rest is missing.
        {"responseToken alone", [] { Bytes b; spnegoWrapNegTokenTarg(3, kAbc.data(), b); return b; }(), 1,
         "unWrapNegTokenTarg: bad SPNEGO response.", 1002},
        {"unknown first byte", hex("30 03 02 01 00"), 1, "spnegoUnWrap: Unknown SPNEGO Token.", 1002},
        {"no inner element", hex("60 08") + hex(kOidSpnego), 1,
         "Bad SPNEGO init token: failed in scanning for SPNEGO OID.", 1002},
        {"bare negTokenInit", hex("a0 05 30 03 a0 01 00"), 1,
         "Bad SPNEGO init token: failed in scanning for SPNEGO OID.", 1002},
        {"mechTypes unreadable", {}, 1, "", 0},  // filled below
        {"mechToken unreadable", negTokenInit(kOidKrb5, hex("a2 03 04 05 61")), 1,
         "Bad SPNEGO data: failed in scanning for mechToken(krb5_blob).", 1002},
        {"mechToken not where its bytes are", initToken(framed, 1) + hex("00"), 1,
         "Bad SPNEGO data: failed in scanning for mechToken(krb5_blob).", 1002},
        {"unknown element", negTokenInit(kOidKrb5, hex("a4 00")), 1,
         "Bad SPNEGO data: unknown tag in NegTokenInit structure.", 1002},
        {"no mechToken", negTokenInit(kOidKrb5, {}), 1, "Bad SPNEGO data: missing mechToken(krb5_blob).", 1002},
        {"empty mechTypes", initToken(framed, 0), 1, "Bad SPNEGO data: missing mechTypes.", 1002},
        {"Microsoft OID framing", initToken(krb5Framed(kOidMsKrb5, kApReq), 1), 1,
         "Bad SPNEGO token: failed to unwrap kerberos credential.", 1002},
        {"Microsoft OID framing alone", krb5Framed(kOidMsKrb5, kApReq), 1,
         "Bad SPNEGO token: failed to unwrap kerberos credential.", 1002},
        {"NegoEx first", negTokenInit(kOidNegoEx + kOidKrb5, element(0xa2, element(0x04, framed))), 1,
         "Unsupported authentication method[NegoEx]. Ignore it.", 1002},
        {"SPNEGO as mechanism", negTokenInit(kOidSpnego, element(0xa2, element(0x04, framed))), 1,
         "Bad SPNEGO token: unknown OID found.", 1002},
        {"unknown OID", negTokenInit("06 03 2b 06 01", element(0xa2, element(0x04, framed))), 1,
         "Bad SPNEGO token: unknown OID found.", 1002},
        {"MS Kerberos with mask 2", msKrbInit, 2, "spnegoUnWrap: unexpected MechType[3] returned", 1002},
        {"NTLMSSP with mask 1", ntlmChallenge, 1, "spnegoUnWrap: unexpected MechType[4] returned", 1002},
        {"NTLMSSP init with mask 1", initToken(kAbc, 2), 1, "spnegoUnWrap: unexpected MechType[4] returned", 1002},
        {"reject", hex("a1 07 30 05 a0 03 0a 01 02"), 3,
         "unWrapNegTokenTarg: None of the OIDs specified in mechTypes are supported by server.", 1004},
        {"incomplete", hex("a1 07 30 05 a0 03 0a 01 01"), 3, "unWrapNegTokenTarg: bad SPNEGO response.", 1002},
        {"negState unreadable", hex("a1 02 30 00"), 3, "unWrapNegTokenTarg: bad SPNEGO response.", 1002},
        {"empty responseToken",
         element(0xa1, element(0x30, hex("a0 03 0a 01 01") + element(0xa1, hex(kOidNtlm)) + hex("a2 02 04 00"))), 2,
         "unWrapNegTokenTarg: missing SPNEGO response.", 1004},
        // The mechToken's own GSS-API framing, read by the DER reader.
        {"length octet missing", withMechToken("60"), 1, "read beyond end of buffer (1).", 1002},
        {"five length octets", withMechToken("60 85 00 00 00 00 05"), 1, "invalid length specified", 1002},
        {"length octets missing", withMechToken("60 82 01"), 1, "read beyond end of buffer (2).", 1002},
        {"contents beyond the token", withMechToken("60 05 06"), 1, "invalid length specified (2).", 1002},
        {"huge length", withMechToken("60 84 ff ff ff ff 06"), 1, "invalid length specified (2).", 1002},
        {"no OID tag", withMechToken("60 00"), 1, "get OID tag: read beyond end of buffer.", 1002},
        {"0x80 is length 0", withMechToken("60 80"), 1, "get OID tag: read beyond end of buffer.", 1002},
        {"token id missing", withMechToken("60 0b " + oidKrb5), 1, "read beyond end of buffer (3).", 1002},
        {"token id differs", withMechToken("60 0d " + oidKrb5 + " 02 00"), 1, "failed to match byte", 1002},
        {"framing length short", withMechToken("60 01 06 09"), 1, "header contains invalid packet length", 1002},
        {"not a GSS framing", withMechToken("30 00"), 1, "failed to match byte", 1002},
        {"no OID in framing", withMechToken("60 02 01 00"), 1,
         "Bad SPNEGO token: failed to unwrap kerberos credential.", 1002},
    };
    // mechTypes whose SEQUENCE OF runs past NegTokenInit.
    {
        Bytes body = hex("a0 02 30 05") + element(0xa2, element(0x04, framed));
        Bytes negInit = element(0x30, body);
        for (Case& c : cases) {
            if (std::string(c.name) == "mechTypes unreadable") {
                c.input = element(0x60, hex(kOidSpnego) + element(0xa0, negInit));
                c.message = "Bad SPNEGO data: failed in scanning for mechTypesList.";
                c.code = 1002;
            }
        }
    }
    for (const Case& c : cases) {
        const Outcome o = decode(c.input, c.mask);
        EXPECT_FALSE(o.ok) << c.name;
        EXPECT_EQ(o.message, c.message) << c.name;
        EXPECT_EQ(o.code, c.code) << c.name;
        EXPECT_FALSE(o.touched) << c.name << ": outputs written on failure";
    }

    int len = 0;
    const unsigned char* at = nullptr;
    try {
        spnegoUnWrap(0, kAbc.data(), &len, &at, 1);
        ADD_FAILURE() << "empty token accepted";
    } catch (const BaseException& e) {
        EXPECT_STREQ(e.what(), "first byte check: read beyond end of buffer.");
        EXPECT_EQ(e.rc(), 1002);
    }
    try {
        spnegoUnWrap(5, nullptr, &len, &at, 1);
        ADD_FAILURE() << "null token accepted";
    } catch (const BaseException& e) {
        EXPECT_STREQ(e.what(), "bad packet");
        EXPECT_EQ(e.rc(), 1002);
    }
    try {
        UnWrap(0, kAbc.data(), &len, &at);
        ADD_FAILURE() << "empty token accepted";
    } catch (const BaseException& e) {
        EXPECT_STREQ(e.what(), "Bad SPNEGO token: empty packet is not allowed here.");
        EXPECT_EQ(e.rc(), 1002);
    }
}

TEST(SpnegoUnWrap, UnWrapReturnsTheMechanism)
{
    const Bytes framed = krb5Framed(kOidKrb5, kApReq);
    struct Case {
        Bytes input;
        int type;
    } cases[] = {
        {initToken(framed, 1), OID_MS_KRB5},
        {negTokenInit(kOidKrb5, element(0xa2, element(0x04, framed))), OID_KRB5},
        {initToken(kAbc, 3), OID_NTLMSSP},
        {framed, OID_KRB5},
        // NTLMSSP in its own framing: the first element after the OID.
        {element(0x60, hex(kOidNtlm) + element(0xa0, element(0x30, hex("aa bb")))), OID_NTLMSSP},
    };
    for (const Case& c : cases) {
        int len = 0;
        const unsigned char* at = nullptr;
        EXPECT_EQ(UnWrap(static_cast<int>(c.input.size()), c.input.data(), &len, &at), c.type);
        ASSERT_NE(at, nullptr);
        EXPECT_GE(at, c.input.data());
        EXPECT_LE(at + len, c.input.data() + c.input.size());
    }
    int len = 0;
    const unsigned char* at = nullptr;
    UnWrap(static_cast<int>(cases[4].input.size()), cases[4].input.data(), &len, &at);
    EXPECT_EQ(toHex(at, static_cast<size_t>(len)), "aabb");
}

TEST(SpnegoOids, MappedByExactBytes)
{
    struct Case {
        std::string bytes;
        int type;
    } cases[] = {
        {"2b 06 01 05 05 02", OID_SPNEGO},
        {"2a 86 48 86 f7 12 01 02 02", OID_KRB5},
        {"2a 86 48 82 f7 12 01 02 02", OID_MS_KRB5},
        {"2b 06 01 04 01 82 37 02 02 0a", OID_NTLMSSP},
        {"2b 06 01 04 01 82 37 02 02 1e", OID_NEGOEX},
        {"2b 06 01", OID_UNKNOWN},
        {"", OID_UNKNOWN},
        {"2a 86 48 86 f7 12 01 02 02 03", OID_UNKNOWN},
        {"2a 86 48 86 f7 12 01 02 03", OID_UNKNOWN},
    };
    for (const Case& c : cases) {
        Bytes b = hex(c.bytes);
        berval v;
        v.bv_len = b.size();
        v.bv_val = reinterpret_cast<char*>(b.data());
        EXPECT_EQ(mapOID2OID_type(&v, -1), c.type) << c.bytes;
    }
    EXPECT_EQ(mapOID2OID_type(nullptr, 42), 42);
}

// ------------------------------------------------------ SMB negotiate blobs

Bytes negTokenInit2(const std::string& oids, const Bytes& hints, const std::string& framingOid = kOidSpnego)
{
    Bytes seq = element(0x30, hex(oids));
    Bytes body = element(0xa0, seq) + hints;
    return element(0x60, hex(framingOid) + element(0xa0, element(0x30, body)));
}

Bytes hintsFor(const std::string& name)
{
    const Bytes text(name.begin(), name.end());
    return element(0xa3, element(0x30, element(0xa0, element(0x1b, text))));
}

TEST(SpnegoNegotiateResponse, OffersAndHint)
{
    const std::string five = kOidNegoEx + kOidMsKrb5 + kOidKrb5 + "06 0a 2a 86 48 86 f7 12 01 02 02 03" + kOidNtlm;
    const Bytes blob = negTokenInit2(five, hintsFor("not_defined_in_RFC4178@please_ignore"));
    std::list<Oid> mechs;
    mechs.emplace_back(hex("01").data(), 1);  // earlier entries stay
    std::string hint = "old";
    spnegoUnwrapSMBNegotiateResponse(static_cast<int>(blob.size()), blob.data(), mechs, hint);
    ASSERT_EQ(mechs.size(), 6u);
    std::vector<std::string> got;
    for (const Oid& o : mechs)
        got.push_back(toHex(o.data(), o.length()));
    EXPECT_EQ(got, (std::vector<std::string>{"01", "2b06010401823702021e", "2a864882f712010202",
                                             "2a864886f712010202", "2a864886f71201020203",
                                             "2b06010401823702020a"}));
    EXPECT_EQ(hint, "not_defined_in_RFC4178@please_ignore");

    std::list<Oid> plain;
    std::string none;
    const Bytes noHints = negTokenInit2(kOidKrb5 + kOidNtlm, {});
    spnegoUnwrapSMBNegotiateResponse(static_cast<int>(noHints.size()), noHints.data(), plain, none);
    EXPECT_EQ(plain.size(), 2u);
    EXPECT_EQ(none, "");
}

TEST(SpnegoNegotiateResponse, Refusals)
{
    const Bytes longOid = hex("06 41") + Bytes(65, 0x2b);
    struct Case {
        const char* name;
        Bytes blob;
        std::string message;
    } cases[] = {
        {"not a NegTokenInit2", hex("30 00"), "spnegoUnwrapSMBNegotiateResponse: bad data"},
        {"empty", {}, "spnegoUnwrapSMBNegotiateResponse: bad data"},
        {"framing not SPNEGO", negTokenInit2(kOidKrb5, {}, kOidKrb5),
         "spnegoUnwrapNegotiateResponse: bad SPNEGO response"},
        {"no mechanisms", negTokenInit2("", {}), "spnegoUnwrapNegotiateResponse: bad SPNEGO response"},
        {"identifier over 64 bytes", negTokenInit2(kOidKrb5 + toHex(longOid), {}),
         "spnegoUnwrapSMBNegotiateResponse: bad data"},
    };
    for (const Case& c : cases) {
        std::list<Oid> mechs;
        std::string hint = "kept";
        try {
            spnegoUnwrapSMBNegotiateResponse(static_cast<int>(c.blob.size()), c.blob.data(), mechs, hint);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const BaseException& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
            EXPECT_EQ(e.rc(), 1002) << c.name;
        }
        EXPECT_TRUE(mechs.empty()) << c.name;
        EXPECT_EQ(hint, "kept") << c.name;
    }
}

// ------------------------------------------------------------ failure dumps

std::vector<std::string>* g_records = nullptr;
void keepRecord(int, const char* text)
{
    if (g_records)
        g_records->push_back(text);
}

TEST(SpnegoDump, AtMost48BytesOfTheInput)
{
    test::runInChild([] {
        std::vector<std::string> records;
        g_records = &records;
        setMessageWriter(&keepRecord);
        getLogger("ulk.base.spnego")->setOutputLevel(Logger::DEBUG);
        // A long Kerberos token refused by the mechanism check: the ticket
        // bytes behind the framing never reach the log.
        Bytes secret(400, 0xee);
        secret[0] = 0x6e;
        const Bytes token = initToken(krb5Framed(kOidKrb5, secret), 1);
        Outcome o = decode(token, 2);
        EXPECT_EQ(o.message, "spnegoUnWrap: unexpected MechType[3] returned");
        // And one refused inside UnWrap.
        const Bytes bad = initToken(krb5Framed(kOidMsKrb5, secret), 1);
        o = decode(bad, 1);
        EXPECT_EQ(o.message, "Bad SPNEGO token: failed to unwrap kerberos credential.");
        setMessageWriter(nullptr);
        g_records = nullptr;

        int titles = 0;
        int rows = 0;
        const std::regex fullRow(R"(([0-9a-f]{2} ){16})");
        for (const std::string& r : records) {
            if (r.find("Unable to unwrap this payload (" + std::to_string(token.size()) + " bytes)") !=
                std::string::npos)
                ++titles;
            EXPECT_EQ(r.find("ee ee"), std::string::npos) << r;
            if (std::regex_search(r, fullRow))
                ++rows;
        }
        EXPECT_EQ(titles, 2);
        EXPECT_EQ(rows, 6);  // 48 bytes: three rows per dump
    });
}

}  // namespace
}  // namespace vexo
