// The NTLM provider through RPCClient over a transport double, with a
// CHALLENGE scripted in the bind_ack. The server's side of the protection
// is computed here with the crypto layer's RC4 and HMAC-MD5 from the
// exported session key the engine chose.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "crypto/kcrypt.h"
#include "msrpc/ntlmssp.h"
#include "msrpc/rpcclient.h"
#include "msrpc/rpcsec_ntlm.h"
#include "runtime/error_util.h"
#include "tests/msrpc/support/rpc_outcome.h"
#include "tests/msrpc/support/scripted_transport.h"
#include "tests/smb/support/smb_bytes.h"
#include "wire/netbuf.h"

namespace {

using vexo::NetBuf;
using vexo::NtlmSSP;
using vexo::RPCClient;
using vexo::RpcSecNtlm;
using vexo::test::fromHex;
using vexo::test::le16;
using vexo::test::le32;
using vexo::test::toHex;

std::string trailer(uint8_t level, uint8_t pad) { return std::string{10, static_cast<char>(level), static_cast<char>(pad), 0} + le32(1); }

std::string utf16le(const std::string& ascii)
{
    std::string out;
    for (char c : ascii)
        out += std::string{c, '\0'};
    return out;
}

// Target information "LAB", with a timestamp pair when asked.
std::string scriptedChallenge(bool withTime = false)
{
    const std::string name = utf16le("LAB");
    const std::string info =
        le16(2) + le16(6) + name + (withTime ? le16(7) + le16(8) + fromHex("0011223344556677") : "") + le32(0);
    std::string m("NTLMSSP\0", 8);
    m += le32(2) + le16(6) + le16(6) + le32(56) + le32(0xE2898215) + fromHex("0123456789abcdef") +
         std::string(8, '\0') + le16(static_cast<uint16_t>(info.size())) + le16(static_cast<uint16_t>(info.size())) +
         le32(62) + std::string(8, '\0') + name + info;
    return m;
}

// The domain controller's half of the protection.
class ServerSide {
public:
    explicit ServerSide(const std::string& exported)
    {
        auto key = [&](const char* magic) {
            return vexo::md5HashBuffers({{exported.data(), exported.size()}, {magic, std::strlen(magic) + 1}});
        };
        m_clientSeal.setKey(key(NtlmSSP::CLIENT_SEAL_MAGIC));
        m_serverSeal.setKey(key(NtlmSSP::SERVER_SEAL_MAGIC));
        m_clientSign.setKey(key(NtlmSSP::CLIENT_SIGN_MAGIC), 23, 100);
        m_serverSign.setKey(key(NtlmSSP::SERVER_SIGN_MAGIC), 23, 100);
    }
    // Unseals a request and checks its signature; the clear PDU through the
    // trailer.
    std::string openRequest(std::string pdu, uint32_t expectedSeq)
    {
        const size_t l = pdu.size() - 16;
        m_clientSeal.crypt(&pdu[24], l - 8 - 24);
        const std::string seq = le32(expectedSeq);
        std::string checksum = m_clientSign.hashBuffers({{seq.data(), 4}, {pdu.data(), l}}).substr(0, 8);
        m_clientSeal.crypt(checksum.data(), 8);
        EXPECT_EQ(toHex(pdu.substr(l)), toHex(le32(1) + checksum + seq));
        return pdu.substr(0, l);
    }
    struct Options {
        uint8_t level = 6;
        int pad = -1;
        bool flip = false;
    };
    std::string response(uint32_t callId, const std::string& stub, const Options& o)
    {
        const std::string body = le32(static_cast<uint32_t>(stub.size())) + le16(0) + le16(0) + stub;
        const size_t pad = (8 - (16 + body.size()) % 8) % 8;
        std::string pdu = vexo::test::rpcHeader(2, 3, static_cast<uint16_t>(16 + body.size() + pad + 24), 16, callId) +
                          body + std::string(pad, '\0') +
                          trailer(o.level, static_cast<uint8_t>(o.pad >= 0 ? o.pad : static_cast<int>(pad)));
        const std::string seq = le32(m_sendSeq++);
        std::string checksum = m_serverSign.hashBuffers({{seq.data(), 4}, {pdu.data(), pdu.size()}}).substr(0, 8);
        m_serverSeal.crypt(&pdu[24], pdu.size() - 8 - 24);
        m_serverSeal.crypt(checksum.data(), 8);
        pdu += le32(1) + checksum + seq;
        if (o.flip)
            pdu[25] ^= 0x01;
        return pdu;
    }

private:
    vexo::Arc4 m_clientSeal;
    vexo::Arc4 m_serverSeal;
    vexo::HMacMD5 m_clientSign;
    vexo::HMacMD5 m_serverSign;
    uint32_t m_sendSeq = 0;
};

struct NtlmRig {
    std::shared_ptr<vexo::test::ScriptedTransport> transport = std::make_shared<vexo::test::ScriptedTransport>();
    std::shared_ptr<RpcSecNtlm> sec =
        std::make_shared<RpcSecNtlm>("lab", "CLIENT", "client$", vexo::ntPasswordHash("machine password"));
    RPCClient client{transport, sec};
    std::unique_ptr<ServerSide> server;

    void bind(uint8_t level = 6, bool withTime = false)
    {
        vexo::test::BindAckSpec ack;
        ack.verifier = trailer(level, 0) + scriptedChallenge(withTime);
        transport->replies.push_back(vexo::test::bindAck(ack));
        client.bind("samr", 0);
        server = std::make_unique<ServerSide>(sec->engine().exportedSessionKey);
    }
    std::string call(const std::string& stub)
    {
        NetBuf in;
        in.putData(stub.data(), stub.size());
        NetBuf out;
        client.transaction(5, in, out);
        return out.getBytes(out.remaining());
    }
};

TEST(RpcNtlm, TheBindCarriesNegotiateAndTheAuth3Authenticate)
{
    NtlmRig rig;
    rig.bind();
    ASSERT_EQ(rig.transport->written.size(), 2u);
    const std::string& bind = rig.transport->written[0];
    EXPECT_EQ(toHex(bind.substr(72, 8)), toHex(trailer(6, 0)));
    EXPECT_EQ(bind.substr(80, 12), std::string("NTLMSSP\0\x01\0\0\0", 12));
    EXPECT_EQ(toHex(bind.substr(92, 4)), toHex(le32(0x60080235)));
    EXPECT_EQ(static_cast<size_t>(static_cast<uint8_t>(bind[10])), bind.size() - 80) << "auth_length";
    const std::string& auth3 = rig.transport->written[1];
    EXPECT_EQ(static_cast<uint8_t>(auth3[2]), 16);
    EXPECT_EQ(toHex(auth3.substr(20, 8)), toHex(trailer(6, 0)));
    EXPECT_EQ(auth3.substr(28, 12), std::string("NTLMSSP\0\x03\0\0\0", 12));
    // What both sides asked for: 0x60080235 offered, 0xE2898215 answered.
    EXPECT_EQ(toHex(auth3.substr(28 + 60, 4)), toHex(le32(0x60080215)));
    EXPECT_EQ(rig.sec->engine().user, "client$");
    EXPECT_EQ(rig.sec->engine().domain, "LAB");
    EXPECT_TRUE(rig.client.bound());
}

// A CHALLENGE with a timestamp: the auth3's AUTHENTICATE carries the MIC a
// server computes from the three messages as they crossed the wire.
TEST(RpcNtlm, ATimestampedChallengeGetsAMicOverTheMessagesOnTheWire)
{
    NtlmRig rig;
    rig.bind(6, true);
    ASSERT_EQ(rig.transport->written.size(), 2u);
    const std::string negotiate = rig.transport->written[0].substr(80);
    const std::string authenticate = rig.transport->written[1].substr(28);
    ASSERT_GE(authenticate.size(), 88u);
    std::string zeroed = authenticate;
    zeroed.replace(72, 16, std::string(16, '\0'));
    vexo::HMacMD5 mac(rig.sec->engine().exportedSessionKey, 23, 100);
    const std::string challenge = scriptedChallenge(true);
    const std::string mic = mac.hashBuffers(
        {{negotiate.data(), negotiate.size()}, {challenge.data(), challenge.size()}, {zeroed.data(), zeroed.size()}});
    EXPECT_EQ(toHex(authenticate.substr(72, 16)), toHex(mic));
    EXPECT_TRUE(rig.client.bound());
}

TEST(RpcNtlm, RequestsArePaddedTrailedSealedAndSignedInSequence)
{
    NtlmRig rig;
    rig.bind();
    const std::string stub = "thirteen-byte";
    ASSERT_EQ(stub.size() + 24, 37u);
    rig.transport->replies.push_back(rig.server->response(2, "first answer", {}));
    EXPECT_EQ(rig.call(stub), "first answer");
    rig.transport->replies.push_back(rig.server->response(3, "second", {}));
    EXPECT_EQ(rig.call(stub), "second");

    const std::string& first = rig.transport->written.at(2);
    ASSERT_EQ(first.size(), 64u);
    EXPECT_EQ(toHex(first.substr(8, 4)), toHex(le16(64) + le16(16)));
    EXPECT_EQ(toHex(first.substr(40, 8)), toHex(trailer(6, 3)));
    EXPECT_NE(first.substr(24, 13), stub) << "sealed";
    const std::string clear = rig.server->openRequest(first, 0);
    EXPECT_EQ(clear.substr(24, 13), stub);
    EXPECT_EQ(clear.substr(37, 3), std::string(3, '\0')) << "pad bytes";
    rig.server->openRequest(rig.transport->written.at(3), 1);
    EXPECT_EQ(rig.sec->sendSeq(), 2u);
    EXPECT_EQ(rig.sec->recvSeq(), 2u);
    EXPECT_EQ(rig.sec->padFragSize(61), 64u);
}

TEST(RpcNtlm, ALevelFiveAckKeepsSealingAtLevelFive)
{
    NtlmRig rig;
    rig.bind(5);
    ServerSide::Options five;
    five.level = 5;
    rig.transport->replies.push_back(rig.server->response(2, "ok", five));
    EXPECT_EQ(rig.call("abcdefgh"), "ok");
    const std::string& request = rig.transport->written.at(2);
    EXPECT_EQ(static_cast<uint8_t>(request[request.size() - 16 - 8 + 1]), 5);
    EXPECT_NE(request.substr(24, 8), "abcdefgh") << "still sealed";
    rig.transport->replies.push_back(rig.server->response(3, "ok", {}));
    const auto outcome = vexo::test::rpcOutcome([&] { rig.call("abcdefgh"); });
    EXPECT_EQ(outcome.code, 0x6F7u);
    EXPECT_EQ(outcome.text.rfind("Bad Authentication Level: (0x6)", 0), 0u) << outcome.text;
}

TEST(RpcNtlm, BindVerifiersOutsideTheKnownLevelsAndAThirdLegAreRefused)
{
    for (uint8_t level : {7, 4}) {
        NtlmRig rig;
        const auto outcome = vexo::test::rpcOutcome([&] { rig.bind(level); });
        EXPECT_EQ(outcome.code, 0x8001FFFFu);
        char text[64];
        std::snprintf(text, sizeof(text), "Received invalid authentication level (0x%x): ", level);
        EXPECT_EQ(outcome.text.rfind(text, 0), 0u) << outcome.text;
        EXPECT_FALSE(rig.client.bound());
    }
    NtlmRig rig;
    rig.bind();
    NetBuf token;
    const auto third = vexo::test::rpcOutcome([&] { rig.sec->initBindContext(token); });
    EXPECT_EQ(third.code, 0x8001FFFFu);
    EXPECT_EQ(third.text.rfind("Unexpected bind request: ", 0), 0u) << third.text;
}

TEST(RpcNtlm, DamagedResponsesAreRefused)
{
    struct Row {
        const char* name;
        ServerSide::Options options;
        std::string text;
    };
    ServerSide::Options pad24;
    pad24.pad = 24;
    ServerSide::Options flipped;
    flipped.flip = true;
    const Row rows[] = {
        {"Pad24", pad24, "Bad Authentication Padding: (0x18)"},
        {"FlippedBodyByte", flipped, "Packet Signatures did not match"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        NtlmRig rig;
        rig.bind();
        rig.transport->replies.push_back(rig.server->response(2, std::string(40, 'r'), r.options));
        const auto outcome = vexo::test::rpcOutcome([&] { rig.call("x"); });
        EXPECT_EQ(outcome.code, 0x6F7u);
        EXPECT_EQ(outcome.text.rfind(r.text + ": ", 0), 0u) << outcome.text;
    }
}

TEST(RpcNtlm, AResponseTooShortForAVerifierIsRefusedBeforeAnyStep)
{
    for (const std::string& reply :
         {vexo::test::rpcHeader(2, 3, 40, 16, 2) + std::string(24, '\0'),
          vexo::test::rpcHeader(2, 3, 64, 200, 2) + std::string(48, '\0')}) {
        NtlmRig rig;
        rig.bind();
        rig.transport->replies.push_back(reply);
        const auto outcome = vexo::test::rpcOutcome([&] { rig.call("x"); });
        EXPECT_EQ(outcome.code, 0x6F7u);
        EXPECT_EQ(outcome.text.rfind("Invalid authentication verifier length: ", 0), 0u) << outcome.text;
        EXPECT_EQ(rig.sec->recvSeq(), 0u) << "nothing counted";
        // The receive state did not move: a good response still opens.
        rig.transport->replies.push_back(rig.server->response(3, "after", {}));
        EXPECT_EQ(rig.call("y"), "after");
    }
}

TEST(RpcNtlm, AFaultPassesDecodeUntouched)
{
    NtlmRig rig;
    rig.bind();
    const std::string fault = vexo::test::faultPdu(2, 5);
    NetBuf pdu;
    pdu.putData(fault.data(), fault.size());
    pdu.setCursor(0);
    rig.sec->decode(pdu);
    EXPECT_EQ(vexo::test::bufferBytes(pdu), fault);
    rig.transport->replies.push_back(fault);
    EXPECT_EQ(vexo::test::rpcOutcome([&] { rig.call("x"); }).code, 5u);
}

}  // namespace
