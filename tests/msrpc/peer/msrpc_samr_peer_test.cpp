// The RPC client against the lab's Samba DC through "\samr" on IPC$, with
// the joined computer's Kerberos cache for the SMB session: an
// unauthenticated bind and an NTLM-sealed one (the machine key from the
// fixture's keytab; its AUTHENTICATE with a MIC and the flags both sides
// asked for; a relay rewriting its NEGOTIATE is caught by the DC), each
// carrying SAMR calls written here as raw NDR
// stubs, in the default (SMB 3) and smb1 profiles. tshark shows what
// crossed "lab0".
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "msrpc/rpcclient.h"
#include "msrpc/rpcsec_ntlm.h"
#include "msrpc/rpctransport.h"
#include "runtime/error_util.h"
#include "smb/client/smbclient.h"
#include "smb/client/smbfh.h"
#include "tests/msrpc/peer/wire_payload.h"
#include "tests/runtime/scoped_key.h"
#include "tests/smb/support/smb2_server_double.h"
#include "tests/smb/support/smb_bytes.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "tests/support/tshark.h"
#include "wire/netbuf.h"

namespace {

using vexo::NetBuf;
using vexo::RPCClient;
using vexo::test::Lab;
using vexo::test::ScopedKey;
using vexo::test::payloadsHold;
using vexo::test::TsharkCapture;

constexpr uint16_t kConnect2 = 57;
constexpr uint16_t kClose = 1;
constexpr uint16_t kLookupDomain = 5;
constexpr uint16_t kOpenDomain = 7;
constexpr uint16_t kLookupIds = 18;
constexpr uint32_t kMaximumAllowed = 0x02000000;
constexpr uint32_t kNames = 1000;

std::string utf16(const std::string& ascii)
{
    std::string out;
    for (char c : ascii)
        out += std::string{c, '\0'};
    return out;
}

// An RPC_UNICODE_STRING's body: conformant varying characters, aligned.
void putStringBody(NetBuf& in, const std::string& text)
{
    in.putUint32(static_cast<uint32_t>(text.size()));
    in.putUint32(0);
    in.putUint32(static_cast<uint32_t>(text.size()));
    const std::string units = utf16(text);
    in.putData(units.data(), units.size());
    in.putFill(0, (4 - units.size() % 4) % 4);
}

void putStringHeader(NetBuf& in, const std::string& text, uint32_t referent)
{
    in.putUint16(static_cast<uint16_t>(2 * text.size()));
    in.putUint16(static_cast<uint16_t>(2 * text.size()));
    in.putUint32(referent);
}

struct SamrRun {
    std::vector<std::string> names;
    uint64_t replySize = 0;
    uint16_t recvFragSize = 0;
};

// The pipe between client and DC with a relay in it: every PDU passes
// unchanged, except that with `tamper` the last byte of the NEGOTIATE's
// workstation name in the bind is changed.
class NegotiateRewriter : public vexo::RPCTransport {
public:
    NegotiateRewriter(std::shared_ptr<vexo::RPCTransport> inner, bool tamper) : m_inner(std::move(inner)), m_tamper(tamper)
    {
    }
    void connect(const std::string& endpoint) override { m_inner->connect(endpoint); }
    void connect(const std::string& hostName, uint16_t port) override { m_inner->connect(hostName, port); }
    void close() override { m_inner->close(); }
    void transact(NetBuf& request, NetBuf& response, uint16_t maxResponse) override
    {
        rewrite(request);
        m_inner->transact(request, response, maxResponse);
    }
    void write(NetBuf& buffer) override
    {
        rewrite(buffer);
        m_inner->write(buffer);
    }
    void read(NetBuf& buffer) override { m_inner->read(buffer); }
    uint32_t protocolId() const override { return m_inner->protocolId(); }
    std::string providerName() const override { return m_inner->providerName(); }

    bool rewritten = false;

private:
    void rewrite(NetBuf& pdu)
    {
        const std::string bytes(reinterpret_cast<const char*>(pdu.start()), pdu.size());
        const size_t at = bytes.find(std::string("NTLMSSP\0\x01\0\0\0", 12));
        if (!m_tamper || at == std::string::npos || bytes.size() < at + 32)
            return;
        const uint16_t length = vexo::test::le16At(bytes, at + 24);
        const uint32_t offset = vexo::test::le32At(bytes, at + 28);
        if (length == 0 || at + offset + length > bytes.size())
            return;
        pdu.start()[at + offset + length - 1] ^= 0x01;
        rewritten = true;
    }

    std::shared_ptr<vexo::RPCTransport> m_inner;
    bool m_tamper;
};

class MsrpcSamrPeer : public testing::Test {
protected:
    void SetUp() override
    {
        m_lab = std::make_unique<Lab>(Lab::fromEnvironment());
        m_kerberos = std::make_unique<Lab>(m_lab->kerberosFixture());
        m_cache = "FILE:" + m_dir.path() + "/ccache";
        const auto kinit = vexo::test::runTool({"kinit", "-k", "-t", m_kerberos->clientKeytab(), "-c", m_cache,
                                                m_kerberos->clientPrincipal()});
        ASSERT_EQ(kinit.exitCode, 0) << kinit.output;
        // The lab's NetBIOS domain is its realm's first label.
        const std::string& realm = m_lab->realm();
        m_workgroup = realm.substr(0, realm.find('.'));
    }

    // Bind to "\samr" and run Connect2, LookupDomain, OpenDomain, a lookup
    // of 1000 copies of RID 500 and the closes.
    SamrRun run(std::shared_ptr<vexo::RpcSec> sec)
    {
        SamrRun result;
        auto smb = std::make_shared<vexo::SMBClient>(m_lab->realm().c_str(), "\\\\" + m_lab->dcName() + "\\IPC$",
                                                     "IPC", m_cache.c_str());
        auto transport = std::make_shared<vexo::SMBRPCTransport>(smb);
        using T = vexo::SMBRPCTransport;
        transport->setPipeHandle(smb->openFile("\\samr", T::PIPE_DISPOSITION, 0, T::PIPE_ACCESS, 0, 0,
                                               T::PIPE_OPTIONS, T::PIPE_SHARE, 0, T::PIPE_IMPERSONATION));
        auto client = sec ? std::make_unique<RPCClient>(transport, sec) : std::make_unique<RPCClient>(transport);
        m_step = "bind";
        client->bind("samr", 0);
        EXPECT_TRUE(client->bound());

        NetBuf connect;
        connect.putUint32(0);  // no server name
        connect.putUint32(kMaximumAllowed);
        m_step = "SamrConnect2";
        client->openPolicyHandle(kConnect2, kClose, connect);
        EXPECT_TRUE(client->policyHandleOpen());
        const std::string server(reinterpret_cast<const char*>(client->policyHandle()), 20);

        NetBuf lookupDomain;
        lookupDomain.putData(server.data(), 20);
        putStringHeader(lookupDomain, m_workgroup, 0x00020000);
        putStringBody(lookupDomain, m_workgroup);
        NetBuf sidReply;
        m_step = "SamrLookupDomainInSamServer";
        client->transaction(kLookupDomain, lookupDomain, sidReply);
        EXPECT_NE(sidReply.getUint32(), 0u) << "a SID pointer";
        const uint32_t subAuthorities = sidReply.getUint32();
        const std::string sid = sidReply.getBytes(8 + 4 * static_cast<uint64_t>(subAuthorities));
        EXPECT_EQ(sidReply.getUint32(), 0u) << "LookupDomain status";

        NetBuf openDomain;
        openDomain.putData(server.data(), 20);
        openDomain.putUint32(kMaximumAllowed);
        openDomain.putUint32(subAuthorities);
        openDomain.putData(sid.data(), sid.size());
        NetBuf domainReply;
        m_step = "SamrOpenDomain";
        client->transaction(kOpenDomain, openDomain, domainReply);
        uint8_t domain[20];
        std::copy_n(domainReply.getDataPointer(20), 20, domain);
        EXPECT_EQ(domainReply.getUint32(), 0u) << "OpenDomain status";

        // 1000 copies of RID 500: the request stays within the server's
        // 4280-byte fragments, the answer of 1000 names does not.
        NetBuf rids;
        rids.putData(domain, 20);
        rids.putUint32(kNames);
        rids.putUint32(kNames);
        rids.putUint32(0);
        rids.putUint32(kNames);
        for (uint32_t i = 0; i < kNames; ++i)
            rids.putUint32(500);
        NetBuf namesReply;
        m_step = "SamrLookupIdsInDomain";
        client->transaction(kLookupIds, rids, namesReply);
        result.recvFragSize = transport->getMaxRecvFragSize();
        result.replySize = namesReply.remaining();
        const uint32_t count = namesReply.getUint32();
        namesReply.getUint32();  // pointer
        EXPECT_EQ(namesReply.getUint32(), count) << "conformance";
        std::vector<uint32_t> referents;
        for (uint32_t i = 0; i < count; ++i) {
            namesReply.getUint32();  // Length, MaximumLength
            referents.push_back(namesReply.getUint32());
        }
        for (uint32_t referent : referents) {
            if (referent == 0) {
                result.names.emplace_back();
                continue;
            }
            namesReply.getUint32();
            namesReply.getUint32();
            const uint32_t units = namesReply.getUint32();
            const std::string text = namesReply.getBytes(2 * static_cast<uint64_t>(units));
            namesReply.getBytes((4 - text.size() % 4) % 4);
            std::string ascii;
            for (size_t i = 0; i < text.size(); i += 2)
                ascii.push_back(text[i]);
            result.names.push_back(ascii);
        }

        m_step = "closes";
        client->closeHandle(kClose, domain);
        client->closePolicyHandle();
        client->closePolicyHandle();
        client->disconnect();
        return result;
    }

    std::shared_ptr<vexo::RpcSec> ntlmProvider()
    {
        return std::make_shared<vexo::RpcSecNtlm>(m_workgroup, "CLIENT", "", "");
    }

    // Both runs in one profile: unauthenticated, then NTLM at level 6.
    void bothRuns(uint16_t expectedFragSize)
    {
        {
            TsharkCapture wire("tcp port 445 and host " + m_lab->dcIp(), "lab0");
            SCOPED_TRACE("unauthenticated");
            const SamrRun plain = guarded([&] { return run(nullptr); });
            EXPECT_EQ(plain.names, std::vector<std::string>(kNames, "Administrator"));
            EXPECT_GT(plain.replySize, 4280u);
            EXPECT_EQ(plain.recvFragSize, expectedFragSize);
            const auto binds = wire.fields({"dcerpc.cn_frag_len"}, "dcerpc.pkt_type == 11");
            ASSERT_EQ(binds.size(), 1u);
            EXPECT_EQ(binds[0][0], "72");
            const auto closes = wire.fields({"dcerpc.opnum"}, "dcerpc.pkt_type == 0 && dcerpc.opnum == 1");
            EXPECT_EQ(closes.size(), 2u) << "the domain handle's and one policy close";
            const auto fragments =
                wire.fields({"dcerpc.cn_flags"}, "dcerpc.pkt_type == 2 && dcerpc.cn_frag_len > 0");
            EXPECT_GE(fragments.size(), 6u) << "the lookup came in several fragments";
            EXPECT_TRUE(payloadsHold(wire, utf16("Administrator")));
        }
        {
            ScopedKey keytab("agentrix.krb5.keytab", m_kerberos->clientKeytab());
            ScopedKey host("kset.prew2k.host", "CLIENT");
            ScopedKey domain("kset.domain", m_lab->domain());
            TsharkCapture wire("tcp port 445 and host " + m_lab->dcIp(), "lab0");
            SCOPED_TRACE("NTLM");
            const SamrRun sealed = guarded([&] { return run(ntlmProvider()); });
            EXPECT_EQ(sealed.names, std::vector<std::string>(kNames, "Administrator"));
            const auto requests =
                wire.fields({"dcerpc.auth_type", "dcerpc.auth_level"}, "dcerpc.pkt_type == 0");
            ASSERT_FALSE(requests.empty());
            for (const auto& r : requests) {
                EXPECT_EQ(r[0], "10");
                EXPECT_EQ(r[1], "6");
            }
            EXPECT_FALSE(payloadsHold(wire, utf16("Administrator"))) << "a stub crossed in clear";
            expectMicAndCommonFlags(wire);
        }
    }

    // The DC's CHALLENGE carries a timestamp: the AUTHENTICATE the DC took
    // carried MsvAvFlags 0x2 in its blob, a MIC, and the flags both sides
    // asked for (read from the message itself: tshark stops dissecting an
    // AUTHENTICATE whose empty LM response has offset 0).
    static void expectMicAndCommonFlags(TsharkCapture& wire)
    {
        const auto challenges =
            wire.fields({"ntlmssp.challenge.target_info.timestamp", "ntlmssp.negotiateflags"}, "ntlmssp.messagetype == 2");
        ASSERT_EQ(challenges.size(), 1u);
        EXPECT_FALSE(challenges[0][0].empty()) << "the DC sent no timestamp";
        const auto auths = wire.fields({"ntlmssp.ntlmv2_response.flags", "tcp.payload"}, "ntlmssp.messagetype == 3");
        ASSERT_EQ(auths.size(), 1u);
        EXPECT_EQ(auths[0][0], "0x00000002") << "MsvAvFlags in the blob";
        std::string hex = auths[0][1];
        hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
        const std::string payload = vexo::test::fromHex(hex);
        const size_t at = payload.find(std::string("NTLMSSP\0\x03\0\0\0", 12));
        ASSERT_NE(at, std::string::npos);
        ASSERT_GE(payload.size(), at + 88);
        const uint32_t flags = vexo::test::le32At(payload, at + 60);
        EXPECT_EQ(flags, 0x60080235u & std::stoul(challenges[0][1], nullptr, 0));
        EXPECT_EQ(vexo::test::le32At(payload, at + 24), 88u) << "the payload after Version and MIC";
        EXPECT_NE(payload.substr(at + 72, 16), std::string(16, '\0')) << "a MIC";
    }

    // A failure names the call it stopped at.
    template <typename Body>
    SamrRun guarded(Body&& body)
    {
        try {
            return body();
        } catch (const std::exception& e) {
            ADD_FAILURE() << m_step << ": " << e.what();
            return {};
        }
    }

    std::unique_ptr<Lab> m_lab;
    std::unique_ptr<Lab> m_kerberos;
    vexo::test::ScratchDir m_dir{"msrpc-peer"};
    std::string m_cache;
    std::string m_workgroup;
    std::string m_step;
};

// A relay between client and DC that rewrites one byte of the NEGOTIATE
// (the workstation's name, which nothing else checks): the DC recomputes the
// MIC over what it received and refuses the context, so the first call on
// it fails; the same relay passing the bytes unchanged lets it work.
TEST_F(MsrpcSamrPeer, ARelayThatRewritesTheNegotiateIsCaughtByTheMic)
{
    ScopedKey offer("smb.negotiate.smb2", "yes");
    ScopedKey keytab("agentrix.krb5.keytab", m_kerberos->clientKeytab());
    ScopedKey host("kset.prew2k.host", "CLIENT");
    ScopedKey domain("kset.domain", m_lab->domain());
    for (const bool tamper : {false, true}) {
        SCOPED_TRACE(tamper ? "rewritten" : "passed through");
        auto smb = std::make_shared<vexo::SMBClient>(m_lab->realm().c_str(), "\\\\" + m_lab->dcName() + "\\IPC$",
                                                     "IPC", m_cache.c_str());
        auto pipe = std::make_shared<vexo::SMBRPCTransport>(smb);
        using T = vexo::SMBRPCTransport;
        pipe->setPipeHandle(smb->openFile("\\samr", T::PIPE_DISPOSITION, 0, T::PIPE_ACCESS, 0, 0, T::PIPE_OPTIONS,
                                          T::PIPE_SHARE, 0, T::PIPE_IMPERSONATION));
        auto relay = std::make_shared<NegotiateRewriter>(pipe, tamper);
        RPCClient client(relay, ntlmProvider());
        bool connected = false;
        try {
            client.bind("samr", 0);
            NetBuf connect;
            connect.putUint32(0);
            connect.putUint32(kMaximumAllowed);
            client.openPolicyHandle(kConnect2, kClose, connect);
            connected = true;
            client.closePolicyHandle();
        } catch (const VEXOException& e) {
            std::cout << "refused: " << e.what() << std::endl;
        }
        EXPECT_EQ(relay->rewritten, tamper);
        EXPECT_EQ(connected, !tamper);
        try {
            client.disconnect();
        } catch (const VEXOException&) {
        }
    }
}

TEST_F(MsrpcSamrPeer, Smb3PipeUnauthenticatedAndNtlmSealed)
{
    ScopedKey offer("smb.negotiate.smb2", "yes");
    bothRuns(65460);
}

TEST_F(MsrpcSamrPeer, Smb1PipeUnauthenticatedAndNtlmSealed)
{
    Lab::DcProfile profile(*m_lab, "smb1");
    ScopedKey offer("smb.negotiate.smb2", "no");
    // Samba announces a buffer of 16644 bytes (a Windows DC 4356: 4280).
    bothRuns(16644 - 76);
}

}  // namespace
