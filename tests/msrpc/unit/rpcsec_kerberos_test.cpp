// The Kerberos provider over a GSS double: its level from the two keys, the
// bind legs and their step codes (raw and SPNEGO-framed tokens), the checks
// of a received verifier (too short, another level), MIC and wrap of a
// request and their checks on a response, and the factory's table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "krb5/gsskerberos.h"
#include "krb5/spnego.h"
#include "msrpc/rpcsec.h"
#include "msrpc/rpcsec_factory.h"
#include "msrpc/rpcsec_kerberos.h"
#include "runtime/ulkexcept.h"
#include "tests/msrpc/support/rpc_outcome.h"
#include "tests/msrpc/support/scripted_transport.h"
#include "tests/runtime/scoped_key.h"
#include "tests/smb/support/smb_bytes.h"
#include "wire/netbuf.h"

namespace rpcsec_kerberos_unit {

using vexo::NetBuf;
using vexo::RpcSec;
using vexo::RpcSecKerberos;
using vexo::test::fromHex;
using vexo::test::le16;
using vexo::test::le32;
using vexo::test::rpcOutcome;
using vexo::test::ScopedKey;
using vexo::test::toHex;

// GSS-framed tokens (krb5 mechanism OID, token ids 01 00 and 02 00).
std::string framed(char id, const std::string& body)
{
    const std::string inner = std::string("\x06\x09\x2a\x86\x48\x86\xf7\x12\x01\x02\x02", 11) + id + '\0' + body;
    return std::string("\x60", 1) + static_cast<char>(inner.size()) + inner;
}
const std::string kApReq = framed('\x01', "AP-REQ-TOKEN");
const std::string kApRep = framed('\x02', "AP-REP-TOKEN");
const std::string kFinal = "FINAL-TOKEN";

// Scripted establishment; a MIC is 16 bytes of the body's sum, a wrap XORs
// the body in place with 0x5c behind a header of wrapHeader bytes (32 unless
// a test asks for another size).
class GssDouble : public vexo::GSSKerberos {
public:
    GssDouble() : vexo::GSSKerberos("host/dc1", 1) {}

    std::string initCredentials(const char* cacheName, krb5_dc_locator_fn) override { return cacheName; }
    int initSecurityContext(const unsigned char* input, int inputLength, NetBuf& output, unsigned flagsAsked) override
    {
        requested.push_back(flagsAsked);
        inputs.emplace_back(reinterpret_cast<const char*>(input), input != nullptr ? inputLength : 0);
        output.setCursor(0);
        if (inputs.size() == 1) {
            output.putData(kApReq.data(), kApReq.size());
            return 1;
        }
        output.putData(kFinal.data(), kFinal.size());
        return 0;
    }
    void getMIC(const unsigned char* data, int length, NetBuf& output) override
    {
        output.putData(mic(data, length).data(), 16);
    }
    void verifyMIC(const unsigned char* data, int length, const unsigned char* token, int tokenLength) override
    {
        if (std::string(reinterpret_cast<const char*>(token), tokenLength) != mic(data, length))
            throw KerberosException(-1, "verifyMIC failed", "double", __LINE__);
    }
    void wrapInPlace(unsigned char* data, int length, NetBuf& header) override
    {
        header.putData(std::string(wrapHeader, 'H').data(), wrapHeader);
        for (int i = 0; i < length; ++i)
            data[i] ^= 0x5c;
    }
    void unwrapInPlace(const unsigned char* header, int headerLength, unsigned char* data, int length) override
    {
        if (std::string(reinterpret_cast<const char*>(header), headerLength) != std::string(wrapHeader, 'H'))
            throw KerberosException(-1, "unwrap failed", "double", __LINE__);
        for (int i = 0; i < length; ++i)
            data[i] ^= 0x5c;
    }

    static std::string mic(const unsigned char* data, int length)
    {
        uint32_t sum = 7;
        for (int i = 0; i < length; ++i)
            sum = sum * 31 + data[i];
        std::string out;
        for (int i = 0; i < 4; ++i)
            out += le32(sum + static_cast<uint32_t>(i));
        return out;
    }

    std::vector<unsigned> requested;
    std::vector<std::string> inputs;
    uint32_t wrapHeader = 32;
};

struct Rig {
    GssDouble* gss = nullptr;
    std::unique_ptr<RpcSecKerberos> sec;

    Rig()
    {
        sec = std::make_unique<RpcSecKerberos>("host/dc1", "FILE:/nonexistent", [this](const std::string&) {
            auto made = std::make_unique<GssDouble>();
            gss = made.get();
            return std::unique_ptr<vexo::GSSKerberos>(std::move(made));
        });
    }
};

std::string trailer(int type, int level, int pad = 0)
{
    return std::string{static_cast<char>(type), static_cast<char>(level), static_cast<char>(pad), 0} + le32(1);
}

int step(RpcSecKerberos& sec, std::string& token)
{
    NetBuf buf;
    buf.putData(token.data(), token.size());
    buf.setCursor(0);
    const int result = sec.initBindContext(buf);
    token.assign(reinterpret_cast<const char*>(buf.start()), buf.size());
    return result;
}

TEST(RpcSecKerberos, LevelComesFromTheKerberosKeyThenTheCommonOne)
{
    struct Row {
        const char* common;
        const char* kerberos;
        int level;
        unsigned flags;
    };
    for (const Row& row : {Row{"", "", 6, 0x1030}, Row{"5", "", 5, 0x1020}, Row{"5", "6", 6, 0x1030},
                           Row{"4", "", 6, 0x1030}, Row{"6", "5", 5, 0x1020}}) {
        ScopedKey common(RpcSecKerberos::LEVEL_KEY, row.common);
        ScopedKey kerberos(RpcSecKerberos::KERBEROS_LEVEL_KEY, row.kerberos);
        Rig rig;
        EXPECT_EQ(rig.sec->authLevel(), row.level) << row.common << "/" << row.kerberos;
        EXPECT_EQ(rig.sec->gssFlags(), row.flags);
        std::string token;
        step(*rig.sec, token);
        EXPECT_EQ(rig.gss->requested.at(0), row.flags);
    }
}

TEST(RpcSecKerberos, TheBindRunsApReqApRepAndTheFinalTokenInAnAlterContext)
{
    Rig rig;
    EXPECT_EQ(rig.sec->providerName(), "Kerberos");
    std::string token;
    EXPECT_EQ(step(*rig.sec, token), RpcSec::BIND_SEND_BIND);
    EXPECT_EQ(toHex(token), toHex(trailer(16, 6) + kApReq));

    token = trailer(16, 6) + kApRep;
    EXPECT_EQ(step(*rig.sec, token), RpcSec::BIND_SEND_ALTER);
    EXPECT_EQ(rig.gss->inputs.at(1), kApRep);
    EXPECT_EQ(toHex(token), toHex(trailer(16, 6) + kFinal));

    token = trailer(16, 6);
    EXPECT_EQ(step(*rig.sec, token), RpcSec::BIND_DONE);
    EXPECT_EQ(rig.sec->bindState(), 2);

    const auto again = rpcOutcome([&] { step(*rig.sec, token); });
    EXPECT_EQ(again.code, 0x8001FFFFu);
    EXPECT_NE(again.text.find("Unexpected bind request"), std::string::npos);
}

TEST(RpcSecKerberos, SpnegoFramesTheBindAndAlterContextTokens)
{
    Rig rig;
    rig.sec->useSpnego(true);
    EXPECT_EQ(rig.sec->providerName(), "SPNEGO");
    EXPECT_EQ(rig.sec->getRpcSecType(), 9);
    std::string token;
    ASSERT_EQ(step(*rig.sec, token), RpcSec::BIND_SEND_BIND);
    rig.sec->useSpnego(false);  // too late: nothing changes
    EXPECT_EQ(rig.sec->getRpcSecType(), 9);
    EXPECT_EQ(token.substr(0, 8), trailer(9, 6));
    EXPECT_EQ(static_cast<uint8_t>(token[8]), 0x60);  // NegTokenInit, the AP-REQ last
    EXPECT_EQ(token.substr(token.size() - kApReq.size()), kApReq);
    const std::string init = token.substr(8);

    std::vector<uint8_t> reply;
    const std::string rawApRep = "AP-REP-TOKEN";
    vexo::spnegoWrapApRep(static_cast<int>(rawApRep.size()), reinterpret_cast<const unsigned char*>(rawApRep.data()),
                          reply);
    token = trailer(9, 6) + std::string(reply.begin(), reply.end());
    ASSERT_EQ(step(*rig.sec, token), RpcSec::BIND_SEND_ALTER);
    EXPECT_EQ(rig.gss->inputs.at(1), kApRep);
    EXPECT_EQ(static_cast<uint8_t>(token[8]), 0xa1);  // NegTokenResp
    EXPECT_EQ(token.substr(token.size() - kFinal.size()), kFinal);

    // The acceptor's mechListMIC over the offered mechTypes is checked and
    // answered with ours in one more alter_context.
    // Microsoft Kerberos and Kerberos: two 9-byte OIDs in a SEQUENCE.
    const std::string mechTypes = init.substr(init.find(std::string("\x30\x16\x06\x09", 4)), 24);
    const std::string mic = GssDouble::mic(reinterpret_cast<const unsigned char*>(mechTypes.data()), 24);
    const std::string micResp = std::string("\xa1\x1b\x30\x19\xa0\x03\x0a\x01\x01\xa3\x12\x04\x10", 13) + mic;
    token = trailer(9, 6) + micResp;
    ASSERT_EQ(step(*rig.sec, token), RpcSec::BIND_SEND_ALTER);
    EXPECT_EQ(toHex(token), toHex(trailer(9, 6) + std::string("\xa1\x16\x30\x14\xa3\x12\x04\x10", 8) + mic));
    const std::string completed("\xa1\x07\x30\x05\xa0\x03\x0a\x01\x00", 9);
    token = trailer(9, 6) + completed;
    EXPECT_EQ(step(*rig.sec, token), RpcSec::BIND_DONE);

    // A MIC that does not verify fails the bind.
    Rig other;
    other.sec->useSpnego(true);
    std::string t;
    step(*other.sec, t);
    t = trailer(9, 6) + std::string(reply.begin(), reply.end());
    step(*other.sec, t);
    std::string badResp = micResp;
    badResp[13] ^= 1;
    t = trailer(9, 6) + badResp;
    EXPECT_THROW(step(*other.sec, t), VEXOException);
}

TEST(RpcSecKerberos, ReceivedVerifiersAreChecked)
{
    struct Row {
        std::string verifier;
        uint32_t code;
        const char* text;
    };
    const std::vector<Row> rows = {
        {trailer(16, 6).substr(0, 7), 0x80090308, "Invalid authentication token received."},
        {trailer(16, 5) + kApRep, 0xC000000D, "Invalid RPC auth level specified: 5"},
        {trailer(10, 6) + kApRep, 0x8001FFFF, "Received unexpected authentication type (0xa)"},
        {trailer(16, 7) + kApRep, 0x8001FFFF, "Received invalid authentication level (0x7)"},
    };
    for (const Row& row : rows) {
        Rig rig;
        std::string token;
        step(*rig.sec, token);
        token = row.verifier;
        const auto outcome = rpcOutcome([&] { step(*rig.sec, token); });
        EXPECT_EQ(outcome.code, row.code) << row.text;
        EXPECT_EQ(outcome.text.rfind(row.text, 0), 0u) << outcome.text;
    }
    // A level-5 provider is not raised to 6 by the server either.
    ScopedKey level(RpcSecKerberos::LEVEL_KEY, "5");
    Rig rig;
    std::string token;
    step(*rig.sec, token);
    token = trailer(16, 6) + kApRep;
    EXPECT_EQ(rpcOutcome([&] { step(*rig.sec, token); }).code, 0xC000000Du);
}

std::string requestPdu(const std::string& stub)
{
    return fromHex("05000003 10000000") + le16(static_cast<uint16_t>(24 + stub.size())) + le16(0) + le32(2) +
           le32(static_cast<uint32_t>(stub.size())) + le16(0) + le16(57) + stub;
}

NetBuf bufferOf(const std::string& bytes)
{
    NetBuf buf;
    buf.putData(bytes.data(), bytes.size());
    buf.setCursor(0);
    return buf;
}

std::string bytesOf(const NetBuf& buf) { return std::string(reinterpret_cast<const char*>(buf.start()), buf.size()); }

// A request protected by the provider, turned into a response of the same
// protection (type byte 2) for decode.
std::string asResponse(std::string pdu)
{
    pdu[2] = 2;
    return pdu;
}

TEST(RpcSecKerberos, LevelFiveSignsAClearBodyAndChecksTheResponse)
{
    ScopedKey level(RpcSecKerberos::LEVEL_KEY, "5");
    Rig rig;
    const std::string stub = "hello";
    NetBuf pdu = bufferOf(requestPdu(stub));
    rig.sec->encode(pdu);
    const std::string sent = bytesOf(pdu);
    ASSERT_EQ(sent.size(), 24u + 8 + 8 + 16);
    EXPECT_EQ(sent.substr(24, 5), stub);
    EXPECT_EQ(sent.substr(32, 8), trailer(16, 5, 3));
    const std::string body = sent.substr(24, 8);
    EXPECT_EQ(sent.substr(40), GssDouble::mic(reinterpret_cast<const unsigned char*>(body.data()), 8));
    EXPECT_EQ(sent.substr(8, 4), le16(56) + le16(16));

    NetBuf back = bufferOf(asResponse(sent));
    rig.sec->decode(back);
    const std::string clear = bytesOf(back);
    EXPECT_EQ(clear.size(), 29u);
    EXPECT_EQ(clear.substr(24), stub);
    EXPECT_EQ(clear.substr(8, 4), le16(29) + le16(0));

    std::string tampered = asResponse(sent);
    tampered[25] ^= 1;
    NetBuf bad = bufferOf(tampered);
    EXPECT_THROW(rig.sec->decode(bad), VEXOException);
}

TEST(RpcSecKerberos, LevelSixSealsTheBodyInPlace)
{
    Rig rig;
    const std::string stub = "sixteen byte stub";
    NetBuf pdu = bufferOf(requestPdu(stub));
    rig.sec->encode(pdu);
    const std::string sent = bytesOf(pdu);
    ASSERT_EQ(sent.size(), 24u + 24 + 8 + 32);
    EXPECT_EQ(sent.find(stub), std::string::npos);
    EXPECT_EQ(sent.substr(48, 8), trailer(16, 6, 7));
    EXPECT_EQ(sent.substr(56), std::string(32, 'H'));
    EXPECT_EQ(static_cast<uint8_t>(sent[10]), 32);

    NetBuf back = bufferOf(asResponse(sent));
    rig.sec->decode(back);
    EXPECT_EQ(bytesOf(back).substr(24), stub);
}

// auth_length is a 16-bit field: a verifier of 300 bytes is written and
// read whole.
TEST(RpcSecKerberos, AVerifierOfThreeHundredBytesGoesBothWays)
{
    Rig rig;
    rig.gss->wrapHeader = 300;
    const std::string stub = "sixteen byte stub";
    NetBuf pdu = bufferOf(requestPdu(stub));
    rig.sec->encode(pdu);
    const std::string sent = bytesOf(pdu);
    ASSERT_EQ(sent.size(), 24u + 24 + 8 + 300);
    EXPECT_EQ(toHex(sent.substr(8, 4)), toHex(le16(356) + le16(300)));
    EXPECT_EQ(sent.substr(48, 8), trailer(16, 6, 7));

    NetBuf back = bufferOf(asResponse(sent));
    const auto outcome = rpcOutcome([&] { rig.sec->decode(back); });
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(bytesOf(back).substr(24), stub);
}

TEST(RpcSecKerberos, ShortResponsesAndFaultsAreTellApart)
{
    Rig rig;
    // auth_length 40 in a PDU of 48 bytes: less than 32 + 40.
    std::string shortPdu = asResponse(requestPdu(std::string(24, 'x')));
    shortPdu[10] = 40;
    NetBuf shortBuf = bufferOf(shortPdu);
    const auto outcome = rpcOutcome([&] { rig.sec->decode(shortBuf); });
    EXPECT_EQ(outcome.code, 0x6F7u);
    EXPECT_NE(outcome.text.find("Invalid authentication verifier length"), std::string::npos);

    const std::string fault = vexo::test::faultPdu(3, 0x1C010002);
    NetBuf faultBuf = bufferOf(fault);
    rig.sec->decode(faultBuf);
    EXPECT_EQ(bytesOf(faultBuf), fault);
}

TEST(RpcSecFactory, MakesEachProviderByType)
{
    const std::string domain = "VEXOLAB";
    const std::string host = "CLIENT";
    const std::string empty;
    const std::string key(16, '\x01');
    const std::string server = "DC1";
    EXPECT_EQ(vexo::NewRpcSec(0, nullptr, nullptr, nullptr, 0, nullptr, nullptr)->providerName(),
              "No Authentication");
    EXPECT_EQ(vexo::NewRpcSec(68, &domain, &host, &key, 0x01000000, nullptr, nullptr)->getRpcSecType(), 68);
    struct Row {
        int type;
        const std::string* host;
        const std::string* key;
        const std::string* server;
        uint32_t code;
        const char* text;
    };
    for (const Row& row : {Row{3, &host, &key, &server, 0xC0020053, "Unsupported RPC authenticator"},
                           Row{10, nullptr, nullptr, nullptr, 0xC000000D, "Missing domain or host"},
                           Row{68, &host, nullptr, nullptr, 0xC000000D, "Missing domain, host, or session key"},
                           Row{16, &host, nullptr, nullptr, 0xC000000D, "Missing host or credential cache name"},
                           Row{9, &host, nullptr, &server, 0xC000000D, "Missing host or credential cache name"}}) {
        const auto outcome = rpcOutcome(
            [&] { vexo::NewRpcSec(row.type, &domain, row.host, row.key, 0, row.server, nullptr); });
        EXPECT_EQ(outcome.code, row.code) << row.type;
        EXPECT_EQ(outcome.text.rfind(row.text, 0), 0u) << outcome.text;
    }
    // Present but empty strings are accepted: they fail later, in the
    // provider, not here.
    const auto emptyKey = rpcOutcome([&] { vexo::NewRpcSec(68, &empty, &empty, &empty, 0, nullptr, nullptr); });
    EXPECT_EQ(emptyKey.text.find("Missing"), std::string::npos) << emptyKey.text;
}

}  // namespace rpcsec_kerberos_unit
