// The RPC client against the lab's Samba DC through "\samr" on IPC$, with
// the joined computer's Kerberos cache for the SMB session: an
// unauthenticated bind and an NTLM-sealed one (the machine key from the
// fixture's keytab), each carrying SAMR calls written here as raw NDR
// stubs, in the default (SMB 3) and smb1 profiles. tshark shows what
// crossed "lab0".
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "msrpc/rpcclient.h"
#include "msrpc/rpcsec_ntlm.h"
#include "msrpc/rpctransport.h"
#include "smb/client/smbclient.h"
#include "smb/client/smbfh.h"
#include "tests/runtime/scoped_key.h"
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
using vexo::test::TsharkCapture;

constexpr uint16_t kConnect2 = 57;
constexpr uint16_t kClose = 1;
constexpr uint16_t kLookupDomain = 5;
constexpr uint16_t kOpenDomain = 7;
constexpr uint16_t kLookupNames = 17;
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

std::string hexOf(const std::string& bytes) { return vexo::test::toHex(bytes); }

struct SamrRun {
    std::vector<uint32_t> rids;
    uint16_t recvFragSize = 0;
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
    // of 1000 "Administrator" names and the closes.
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
        client->bind("samr", 0);
        EXPECT_TRUE(client->bound());

        NetBuf connect;
        connect.putUint32(0);  // no server name
        connect.putUint32(kMaximumAllowed);
        client->openPolicyHandle(kConnect2, kClose, connect);
        EXPECT_TRUE(client->policyHandleOpen());
        const std::string server(reinterpret_cast<const char*>(client->policyHandle()), 20);

        NetBuf lookupDomain;
        lookupDomain.putData(server.data(), 20);
        putStringHeader(lookupDomain, m_workgroup, 0x00020000);
        putStringBody(lookupDomain, m_workgroup);
        NetBuf sidReply;
        client->transaction(kLookupDomain, lookupDomain, sidReply);
        EXPECT_NE(sidReply.getUint32(), 0u) << "a SID pointer";
        const uint32_t count = sidReply.getUint32();
        const std::string sid = sidReply.getBytes(8 + 4 * static_cast<uint64_t>(count));
        EXPECT_EQ(sidReply.getUint32(), 0u) << "LookupDomain status";

        NetBuf openDomain;
        openDomain.putData(server.data(), 20);
        openDomain.putUint32(kMaximumAllowed);
        openDomain.putUint32(count);
        openDomain.putData(sid.data(), sid.size());
        NetBuf domainReply;
        client->transaction(kOpenDomain, openDomain, domainReply);
        uint8_t domain[20];
        std::copy_n(domainReply.getDataPointer(20), 20, domain);
        EXPECT_EQ(domainReply.getUint32(), 0u) << "OpenDomain status";

        NetBuf names;
        names.putData(domain, 20);
        names.putUint32(kNames);
        names.putUint32(kNames);
        names.putUint32(0);
        names.putUint32(kNames);
        for (uint32_t i = 0; i < kNames; ++i)
            putStringHeader(names, "Administrator", 0x00020000 + 4 * i);
        for (uint32_t i = 0; i < kNames; ++i)
            putStringBody(names, "Administrator");
        NetBuf ridReply;
        client->transaction(kLookupNames, names, ridReply);
        result.recvFragSize = transport->getMaxRecvFragSize();
        const uint32_t ridCount = ridReply.getUint32();
        ridReply.getUint32();  // pointer
        EXPECT_EQ(ridReply.getUint32(), ridCount) << "conformance";
        for (uint32_t i = 0; i < ridCount; ++i)
            result.rids.push_back(ridReply.getUint32());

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
            const SamrRun plain = run(nullptr);
            EXPECT_EQ(plain.rids, std::vector<uint32_t>(kNames, 500));
            EXPECT_EQ(plain.recvFragSize, expectedFragSize);
            const auto binds = wire.fields({"dcerpc.cn_frag_len"}, "dcerpc.pkt_type == 11");
            ASSERT_EQ(binds.size(), 1u);
            EXPECT_EQ(binds[0][0], "72");
            const auto closes = wire.fields({"dcerpc.opnum"}, "dcerpc.pkt_type == 0 && dcerpc.opnum == 1");
            EXPECT_EQ(closes.size(), 2u) << "the domain handle's and one policy close";
            const auto fragments =
                wire.fields({"dcerpc.cn_flags"}, "dcerpc.pkt_type == 2 && dcerpc.cn_frag_len > 0");
            EXPECT_GE(fragments.size(), 6u) << "the lookup came in several fragments";
            EXPECT_TRUE(payloadsHold(wire, utf16(m_workgroup)));
        }
        {
            ScopedKey keytab("agentrix.krb5.keytab", m_kerberos->clientKeytab());
            ScopedKey host("kset.prew2k.host", "CLIENT");
            ScopedKey domain("kset.domain", m_lab->domain());
            TsharkCapture wire("tcp port 445 and host " + m_lab->dcIp(), "lab0");
            const SamrRun sealed = run(ntlmProvider());
            EXPECT_EQ(sealed.rids, std::vector<uint32_t>(kNames, 500));
            const auto requests =
                wire.fields({"dcerpc.auth_type", "dcerpc.auth_level"}, "dcerpc.pkt_type == 0");
            ASSERT_FALSE(requests.empty());
            for (const auto& r : requests) {
                EXPECT_EQ(r[0], "10");
                EXPECT_EQ(r[1], "6");
            }
            EXPECT_FALSE(payloadsHold(wire, utf16(m_workgroup))) << "the domain name crossed in clear";
        }
    }

    // Whether any SMB payload of the capture holds the bytes.
    static bool payloadsHold(TsharkCapture& wire, const std::string& bytes)
    {
        const std::string needle = hexOf(bytes);
        for (const auto& row : wire.fields({"tcp.payload"}, "tcp.len > 0")) {
            std::string hex = row[0];
            hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
            std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::tolower(c); });
            if (hex.find(needle) != std::string::npos)
                return true;
        }
        return false;
    }

    std::unique_ptr<Lab> m_lab;
    std::unique_ptr<Lab> m_kerberos;
    vexo::test::ScratchDir m_dir{"msrpc-peer"};
    std::string m_cache;
    std::string m_workgroup;
};

TEST_F(MsrpcSamrPeer, Smb3PipeUnauthenticatedAndNtlmSealed)
{
    bothRuns(65460);
}

TEST_F(MsrpcSamrPeer, Smb1PipeUnauthenticatedAndNtlmSealed)
{
    Lab::DcProfile profile(*m_lab, "smb1");
    bothRuns(4280);
}

}  // namespace
