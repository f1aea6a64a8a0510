// RPCClient's bind exchange and the checks of received PDUs, over a
// transport double: the PDUs written are compared byte for byte with
// goldens, the replies are built by hand.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "msrpc/rpcclient.h"
#include "msrpc/rpcerror.h"
#include "msrpc/rpcsec.h"
#include "runtime/error_util.h"
#include "tests/msrpc/support/rpc_outcome.h"
#include "tests/msrpc/support/scripted_transport.h"
#include "tests/smb/support/smb_bytes.h"
#include "wire/netbuf.h"

namespace {

using vexo::NetBuf;
using vexo::RPCClient;
using vexo::test::BindAckSpec;
using vexo::test::fromHex;
using vexo::test::ScriptedTransport;
using vexo::test::toHex;

// The SAMR bind as the base provider sends it.
const char* const kSamrBind =
    "05000b03 10000000 4800 0000 01000000 b810 b810 00000000 01 000000 0000 01 00"
    "78573412 3412 cdab ef00 0123456789ac 0100 0000"
    "045d888a eb1c c911 9fe8 08002b104860 02000000";

// A provider that returns scripted step codes and tokens and keeps the
// verifiers it was handed.
class StepProvider : public vexo::RpcSec {
public:
    StepProvider(std::vector<int32_t> codes, std::vector<std::string> tokens)
        : m_codes(std::move(codes)), m_tokens(std::move(tokens))
    {
    }
    int32_t initBindContext(NetBuf& token) override
    {
        received.push_back(toHex(vexo::test::bufferBytes(token)));
        const size_t step = received.size() - 1;
        token.reset();
        if (step < m_tokens.size() && !m_tokens[step].empty())
            token.putData(m_tokens[step].data(), m_tokens[step].size());
        token.setCursor(0);
        return step < m_codes.size() ? m_codes[step] : 0;
    }
    uint32_t authHdrSize() const override { return 8; }
    std::vector<std::string> received;

private:
    std::vector<int32_t> m_codes;
    std::vector<std::string> m_tokens;
};

struct BindRig {
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::unique_ptr<RPCClient> client;
    explicit BindRig(std::shared_ptr<vexo::RpcSec> sec = nullptr)
    {
        client = sec ? std::make_unique<RPCClient>(transport, sec) : std::make_unique<RPCClient>(transport);
    }
    void bindSamr() { client->bind("samr", 0); }
};

TEST(RpcBind, TheBaseProviderSendsOneBindOf72BytesAndTakesTheAck)
{
    BindRig rig;
    BindAckSpec ack;
    ack.maxXmit = 4280;
    ack.maxRecv = 2048;
    rig.transport->replies.push_back(vexo::test::bindAck(ack));
    rig.bindSamr();
    ASSERT_EQ(rig.transport->written.size(), 1u);
    EXPECT_EQ(toHex(rig.transport->written[0]), toHex(fromHex(kSamrBind)));
    EXPECT_EQ(rig.transport->reads, 1);
    EXPECT_TRUE(rig.client->bound());
    EXPECT_EQ(rig.transport->getMaxXmitFragSize(), 4280);
    EXPECT_EQ(rig.transport->getMaxRecvFragSize(), 2048);
    EXPECT_EQ(rig.client->callId(), 1u);
}

TEST(RpcBind, AnElevenByteSecondaryAddressStillFindsTheResultAfterAlignment)
{
    BindRig rig;
    BindAckSpec ack;
    ack.secondary = std::string("\\PIPE\\lsas\0", 11);
    ASSERT_EQ(ack.secondary.size(), 11u);
    rig.transport->replies.push_back(vexo::test::bindAck(ack));
    rig.bindSamr();
    EXPECT_TRUE(rig.client->bound());
}

TEST(RpcBind, BindThenAuth3AllWithCallIdOne)
{
    const std::string token1 = fromHex("0a06000001000000") + "NEGOTIATE";
    const std::string token2 = fromHex("0a06000001000000") + "AUTH3TKN";
    auto sec = std::make_shared<StepProvider>(std::vector<int32_t>{1, 2}, std::vector<std::string>{token1, token2});
    BindRig rig(sec);
    BindAckSpec ack;
    ack.verifier = fromHex("0a06000001000000") + "CHALLENGE";
    rig.transport->replies.push_back(vexo::test::bindAck(ack));
    rig.bindSamr();
    ASSERT_EQ(rig.transport->written.size(), 2u);
    const std::string& bind = rig.transport->written[0];
    EXPECT_EQ(toHex(bind.substr(0, 16)), toHex(fromHex("05000b03 10000000 5900 0900 01000000")));
    EXPECT_EQ(bind.substr(72), token1);
    // auth3: header, 4-byte pad, the token.
    EXPECT_EQ(toHex(rig.transport->written[1]),
              toHex(fromHex("05001003 10000000 2400 0800 01000000 00000000") + token2));
    EXPECT_EQ(rig.transport->reads, 1);
    ASSERT_EQ(sec->received.size(), 2u);
    EXPECT_EQ(sec->received[0], "");
    EXPECT_EQ(sec->received[1], toHex(ack.verifier));
    EXPECT_TRUE(rig.client->bound());
}

TEST(RpcBind, AlterContextThenAnUnknownStepCodeLeavesTheClientUnbound)
{
    const std::string token = fromHex("0a06000001000000") + "ALTER";
    auto sec = std::make_shared<StepProvider>(std::vector<int32_t>{3, 5}, std::vector<std::string>{token});
    BindRig rig(sec);
    BindAckSpec resp;
    resp.type = 15;
    rig.transport->replies.push_back(vexo::test::bindAck(resp));
    const auto outcome = vexo::test::rpcOutcome([&] { rig.bindSamr(); });
    ASSERT_EQ(rig.transport->written.size(), 1u);
    const std::string expected = std::string(fromHex(kSamrBind)).substr(0, 72);
    std::string alter = expected;
    alter[2] = 14;
    alter[8] = static_cast<char>(72 + token.size());
    alter[10] = static_cast<char>(token.size() - 8);
    EXPECT_EQ(toHex(rig.transport->written[0]), toHex(alter + token));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.code, 1732u);
    EXPECT_EQ(outcome.text, std::string("RPCClient::bind - unknown binding return code: ") + vexo::errorCodeText(1732));
    EXPECT_FALSE(rig.client->bound());
}

TEST(RpcBind, TheBaseProviderPassesFaultsAndRequestsUntouched)
{
    vexo::RpcSec base;
    NetBuf pdu;
    const std::string fault = vexo::test::faultPdu(1, 5);
    pdu.putData(fault.data(), fault.size());
    pdu.setCursor(0);
    base.decode(pdu);
    base.encode(pdu);
    EXPECT_EQ(vexo::test::bufferBytes(pdu), fault);
    EXPECT_EQ(base.padFragSize(61), 61u);
    EXPECT_EQ(base.providerName(), "No Authentication");
    NetBuf token;
    EXPECT_EQ(base.initBindContext(token), 1);
    EXPECT_EQ(base.initBindContext(token), 0);
    EXPECT_EQ(base.initBindContext(token), 0);
    EXPECT_EQ(token.size(), 0u);
}

// One received PDU that fails a check.
struct ReceivedCase {
    const char* name;
    std::string reply;
    bool throughRecv;  // read by recv instead of bind
    uint32_t code;
    std::string text;
};

std::vector<ReceivedCase> receivedCases()
{
    using vexo::test::bindAck;
    auto with = [](auto change) {
        BindAckSpec s;
        change(s);
        return bindAck(s);
    };
    const std::string foreign(16, '\x11');
    std::string shortSecondary = with([](BindAckSpec&) {});
    shortSecondary[24] = static_cast<char>(0xF0);  // secondary length 0x??F0 past the end
    shortSecondary[25] = 0x00;
    return {
        {"Version4", with([](BindAckSpec& s) { s.version = 4; }), false, 1756,
         "RPCClient::recvRPCCommon bad version number(s)"},
        {"BigEndianDrep", with([](BindAckSpec& s) { s.drep = 0; }), false, 1730,
         "RPCClient::recvRPCCommon bad data representation"},
        {"WrongCallIdBeforeType", vexo::test::rpcHeader(13, 3, 16, 0, 7), false, 1704,
         "RPCClient::recvRPCCommon callID mismatch"},
        {"FaultStatus5", vexo::test::faultPdu(1, 5), false, 5,
         "RPCClient::recvRPCCommon - DCERPC Fault response (status:0x5) received"},
        {"BindNak", vexo::test::rpcHeader(13, 3, 16, 0, 1) + vexo::test::le16(0), true, 1718,
         "RPCClient::recv bind nack"},
        {"Result2", with([](BindAckSpec& s) { s.result = 2; }), false, 1718,
         "RPCClient::recvCommonBindResp(12) - ackResults=2"},
        {"ForeignSyntax", with([&](BindAckSpec& s) { s.syntax = foreign; }), false, 1730,
         "RPCClient::recvCommonBindResp(12) - Unsupported Transfer Syntax"},
        {"NdrVersion1", with([](BindAckSpec& s) { s.syntaxVersion = 1; }), false, 1730,
         "RPCClient::recvCommonBindResp(12) - syntaxVersion=1"},
        {"SecondaryPastTheEnd", shortSecondary, false, 0x6F7,
         "RPCClient::recvCommonBindResp(12) - secondary address length 240 past the end"},
        {"AlterRespForABind", with([](BindAckSpec& s) { s.type = 15; }), false, 0x8001FFFF,
         "RPCClient::recvCommonBindResp(cmd=12) unexpected rpcType=0xf"},
    };
}

TEST(RpcReceived, EachCheckRaisesItsCodeAndText)
{
    for (const ReceivedCase& c : receivedCases()) {
        SCOPED_TRACE(c.name);
        BindRig rig;
        rig.transport->replies.push_back(c.reply);
        const auto outcome = vexo::test::rpcOutcome([&] {
            if (c.throughRecv) {
                NetBuf pdu;
                vexo::RpcHeader header;
                // recv checks against the last id sent.
                NetBuf scratch;
                rig.client->putCommonHeader(scratch, 0, 16, 0, 0);
                rig.client->recv(pdu, header);
            } else {
                rig.bindSamr();
            }
        });
        ASSERT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.text.rfind(c.text, 0), 0u) << outcome.text;
        EXPECT_NE(outcome.text.find(std::string(": ") + vexo::errorCodeText(c.code)), std::string::npos)
            << outcome.text;
        EXPECT_FALSE(rig.client->bound());
    }
}

TEST(RpcReceived, MessagesAreCutAt511Characters)
{
    const std::string text = vexo::rpcErrorText(1700, std::string(600, 'x'));
    EXPECT_EQ(text.size(), 511u);
    EXPECT_EQ(vexo::rpcErrorText(5, "op"), std::string("op: ") + vexo::errorCodeText(5));
}

}  // namespace
