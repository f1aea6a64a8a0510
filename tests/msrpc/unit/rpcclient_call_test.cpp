// RPCClient's calls over a transport double: the request PDU, responses in
// one and several fragments, faults and foreign PDUs among them, the
// refusal of requests one PDU cannot hold, policy handles, the description
// text and the endpoint table.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "msrpc/rpcclient.h"
#include "msrpc/rpctransport.h"
#include "runtime/error_util.h"
#include "smb/client/smbclient.h"
#include "tests/msrpc/support/rpc_outcome.h"
#include "tests/msrpc/support/scripted_transport.h"
#include "tests/smb/support/smb_bytes.h"
#include "wire/netbuf.h"

namespace {

using vexo::NetBuf;
using vexo::RPCClient;
using vexo::test::fromHex;
using vexo::test::le16;
using vexo::test::le32;
using vexo::test::responsePdu;
using vexo::test::ScriptedTransport;
using vexo::test::toHex;

struct CallRig {
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    RPCClient client{transport};

    std::string call(uint16_t opnum, const std::string& stub)
    {
        NetBuf in;
        if (!stub.empty())
            in.putData(stub.data(), stub.size());
        NetBuf out;
        client.transaction(opnum, in, out);
        return out.getBytes(out.remaining());
    }
};

TEST(RpcCall, ATenThousandByteStubGoesOutAsOnePdu)
{
    CallRig rig;
    rig.transport->replies.push_back(responsePdu(1, 0x03, "reply"));
    const std::string stub(10000, 'S');
    EXPECT_EQ(rig.call(57, stub), "reply");
    ASSERT_EQ(rig.transport->written.size(), 1u);
    const std::string& pdu = rig.transport->written[0];
    EXPECT_EQ(pdu.size(), 10024u);
    EXPECT_EQ(toHex(pdu.substr(0, 24)),
              toHex(fromHex("05000003 10000000") + le16(10024) + le16(0) + le32(1) + le32(10000) + le16(0) + le16(57)));
    EXPECT_EQ(pdu.substr(24), stub);
    ASSERT_EQ(rig.transport->transactLimits.size(), 1u);
    EXPECT_EQ(rig.transport->transactLimits[0], 4280);
    EXPECT_EQ(rig.transport->reads, 0);
}

TEST(RpcCall, ThreeFragmentsAreJoinedInOrder)
{
    CallRig rig;
    rig.transport->replies = {responsePdu(1, 0x01, "first-"), responsePdu(1, 0x00, "second-"),
                              responsePdu(1, 0x02, "third")};
    EXPECT_EQ(rig.call(1, "x"), "first-second-third");
    EXPECT_EQ(rig.transport->transacts, 1);
    EXPECT_EQ(rig.transport->reads, 2);
}

// A response in `count` fragments of `size` bytes each (header included),
// the last one `extra` bytes longer: one that ends exactly at the bound, and
// one a byte past it (whose stub alone would stay under it: headers count).
TEST(RpcCall, AResponseIsBoundedByWhatItsFragmentsTake)
{
    constexpr uint64_t kBound = RPCClient::MAX_RESPONSE;
    struct Row {
        const char* name;
        uint32_t size;
        uint32_t count;
        uint32_t extra;
        uint32_t refusedAt;  // the fragment that passes the bound; 0: none
    };
    const Row rows[] = {
        {"exactly at the bound", 4096, kBound / 4096, 0, 0},
        {"one byte past it", 4096, kBound / 4096, 1, kBound / 4096},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CallRig rig;
        for (uint32_t i = 0; i < r.count; ++i) {
            const bool last = i + 1 == r.count;
            const uint8_t flags = (i == 0 ? 0x01 : 0x00) | (last ? 0x02 : 0x00);
            rig.transport->replies.push_back(responsePdu(1, flags, std::string(r.size - 24 + (last ? r.extra : 0), 'd')));
        }
        std::string stub;
        const auto outcome = vexo::test::rpcOutcome([&] { stub = rig.call(1, "x"); });
        if (r.refusedAt == 0) {
            EXPECT_TRUE(outcome.ok) << outcome.text;
            EXPECT_EQ(stub.size(), kBound - 24ull * r.count);
            continue;
        }
        ASSERT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.code, 0x6C0u);
        EXPECT_EQ(outcome.text, "RPCClient::defragResponse - response larger than 4194304 bytes: " +
                                    std::string(vexo::errorCodeText(0x6C0)));
        // Refused at the fragment that passed the bound: nothing after it read.
        EXPECT_EQ(static_cast<uint32_t>(rig.transport->reads) + 1, r.refusedAt);
        EXPECT_EQ(rig.transport->replies.size(), r.count - r.refusedAt);
    }
}

TEST(RpcCall, AFaultInALaterFragmentRaisesItsStatus)
{
    CallRig rig;
    rig.transport->replies = {responsePdu(1, 0x01, "first-"), vexo::test::faultPdu(1, 0x1C010002)};
    const auto outcome = vexo::test::rpcOutcome([&] { rig.call(1, "x"); });
    ASSERT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.code, 0x1C010002u);
}

TEST(RpcCall, ABindAckAmongTheFragmentsIsRefused)
{
    CallRig rig;
    vexo::test::BindAckSpec ack;
    rig.transport->replies = {responsePdu(1, 0x01, "first-"), vexo::test::bindAck(ack)};
    const auto outcome = vexo::test::rpcOutcome([&] { rig.call(1, "x"); });
    ASSERT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.code, 0x8001FFFFu);
    EXPECT_EQ(outcome.text.rfind("RPCClient::defragResponse expected a command response but got: 0xc", 0), 0u)
        << outcome.text;
}

TEST(RpcCall, AFirstReplyOfAnotherTypeIsRefused)
{
    CallRig rig;
    vexo::test::BindAckSpec ack;
    ack.callId = 1;
    rig.transport->replies = {vexo::test::bindAck(ack)};
    const auto outcome = vexo::test::rpcOutcome([&] { rig.call(1, "x"); });
    EXPECT_EQ(outcome.code, 0x8001FFFFu);
    EXPECT_EQ(outcome.text.rfind("RPCClient::transaction expected a command response but got: 0xc", 0), 0u)
        << outcome.text;
}

TEST(RpcCall, AResponseWhoseSizeIsNotItsFragLengthIsRefused)
{
    CallRig rig;
    rig.transport->replies = {responsePdu(1, 0x03, "abc") + "trailing"};
    const auto outcome = vexo::test::rpcOutcome([&] { rig.call(1, "x"); });
    EXPECT_EQ(outcome.code, 0xC003000Cu);
    EXPECT_EQ(outcome.text.rfind("RPC Response: size mismatch: expected=27 actual=35", 0), 0u) << outcome.text;
}

TEST(RpcCall, ARequestOnePduCannotHoldIsRefusedBeforeAnythingIsSent)
{
    CallRig rig;
    const auto outcome = vexo::test::rpcOutcome([&] { rig.call(1, std::string(70000, 'x')); });
    ASSERT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.code, 0x8001FFFFu);
    EXPECT_EQ(outcome.text, std::string("RPCClient::transaction - request too large (70024 bytes): ") +
                                vexo::errorCodeText(0x8001FFFF));
    EXPECT_TRUE(rig.transport->written.empty());
    EXPECT_EQ(rig.client.callId(), 0u);
    // The largest request that fits still goes.
    rig.transport->replies.push_back(responsePdu(1, 0x03, ""));
    EXPECT_EQ(rig.call(1, std::string(0xFFFF - 24, 'x')), "");
    EXPECT_EQ(rig.transport->written.at(0).size(), 0xFFFFu);
}

TEST(RpcCall, PolicyHandlesOpenOnceAndCloseOnce)
{
    CallRig rig;
    const std::string handle = fromHex("00000000 0102030405060708090a0b0c0d0e0f10");
    rig.transport->replies = {responsePdu(1, 0x03, fromHex("00000000 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa") + le32(0xC0000022))};
    NetBuf in;
    in.putData("conn", 4);
    const auto refused = vexo::test::rpcOutcome([&] { rig.client.openPolicyHandle(57, 1, in); });
    EXPECT_EQ(refused.code, 0xC0000022u);
    const std::string reason = vexo::errorCodeText(0xC0000022);
    EXPECT_EQ(refused.text, "RPCClient::openPolicyHandle failed, reason=\"" + reason + "\": " + reason);
    EXPECT_FALSE(rig.client.policyHandleOpen());
    rig.client.closePolicyHandle();
    EXPECT_EQ(rig.transport->written.size(), 1u) << "nothing to close";

    rig.transport->replies = {responsePdu(2, 0x03, handle + le32(0))};
    rig.client.openPolicyHandle(57, 1, in);
    EXPECT_TRUE(rig.client.policyHandleOpen());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rig.client.policyHandle()), 20), handle);
    rig.transport->replies = {responsePdu(3, 0x03, std::string(20, '\0') + le32(0))};
    rig.client.closePolicyHandle();
    rig.client.closePolicyHandle();
    ASSERT_EQ(rig.transport->written.size(), 3u);
    const std::string& close = rig.transport->written[2];
    EXPECT_EQ(static_cast<uint8_t>(close[22]), 1) << "the closing opnum";
    EXPECT_EQ(close.substr(24), handle);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rig.client.policyHandle()), 20), std::string(20, '\0'));
}

TEST(RpcCall, DescribeNamesTransportAndProvider)
{
    auto smb = std::make_shared<vexo::SMBClient>("EXAMPLE.TEST", "\\\\dc1.example.test\\IPC$", "cifs", nullptr);
    RPCClient client(std::make_shared<vexo::SMBRPCTransport>(smb));
    EXPECT_EQ(client.describe(), "Tranport: RPC over SMB; Security Provider: No Authentication");
    EXPECT_EQ(client.transport()->protocolId(), 15u);
    RPCClient none(nullptr, nullptr);
    EXPECT_EQ(none.describe(), "Tranport: unknown; Security Provider: unknown");
}

TEST(RpcEndPoints, NamesMatchInAnyCaseAndPipeNamesAreNotEndpoints)
{
    struct Row {
        const char* name;
        const char* uuid;
        uint16_t major;
    };
    const Row rows[] = {
        {"NETLOGON", "78563412 3412 cdab ef00 01234567cffb", 1},
        {"samr", "78573412 3412 cdab ef00 0123456789ac", 1},
        {"LsaRpc", "78573412 3412 cdab ef00 0123456789ab", 0},
        {"epm", "0883afe1 1f5d c911 91a4 08002b14a0fa", 3},
        {"DRSUAPI", "354251e3 064b d111 ab04 00c04fc2dcd2", 4},
        {"spoolss", "78563412 3412 cdab ef00 0123456789ab", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const vexo::RpcEndPoint& e = RPCClient::getEndPoint(r.name);
        EXPECT_EQ(toHex(std::string(reinterpret_cast<const char*>(e.iface.uuid), 16)), toHex(fromHex(r.uuid)));
        EXPECT_EQ(e.iface.majorVersion, r.major);
        EXPECT_EQ(e.iface.minorVersion, 0);
        EXPECT_TRUE(RPCClient::isKnownEndPoint(r.name));
    }
    const auto outcome = vexo::test::rpcOutcome([] { RPCClient::getEndPoint("\\samr"); });
    EXPECT_EQ(outcome.code, 1700u);
    EXPECT_EQ(outcome.text.rfind("RPCClient::getEndPoint - Not Found: \\samr: ", 0), 0u) << outcome.text;
    EXPECT_FALSE(RPCClient::isKnownEndPoint("\\samr"));
}

}  // namespace
