// RPC sessions against the lab's Samba DC as a joined client sees them: the
// agent interface answered by a double that names dc1, the domain map and
// the users; the machine's cache and key from the Kerberos fixture's
// CLIENT$ (or the administrator's cache where the directory wants rights).
// Kerberos-authenticated SAMR sessions (raw and SPNEGO, signed and sealed,
// tshark watching), a user created, read and changed through SAMR and its
// password changed (kinit proves it), and the cached NETLOGON channel:
// labuser's logons through it, a wrong password that leaves it in place,
// the workstation's domain information, its set-ups counted on the wire,
// its health records and the channel coming back after the DC dropped it.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "credapi/syshealth.h"
#include "crypto/kcrypt.h"
#include "discovery/netstate.h"
#include "msrpc/netlogon.h"
#include "net/dnscache.h"
#include "net/dnswrap.h"
#include "msrpc/ntlmdomainmap.h"
#include "msrpc/rpc_agent.h"
#include "msrpc/rpcclient.h"
#include "msrpc/rpcparams.h"
#include "msrpc/rpcsec.h"
#include "msrpc/rpcsec_factory.h"
#include "msrpc/rpctransport.h"
#include "msrpc/rpcwrap.h"
#include "msrpc/sam.h"
#include "msrpc/smbsession.h"
#include "runtime/log.h"
#include "runtime/log_destination.h"
#include "runtime/properties.h"
#include "smb/client/smbclient.h"
#include "tests/msrpc/peer/lab_pac.h"
#include "tests/msrpc/peer/response_sizes.h"
#include "tests/msrpc/peer/wire_payload.h"
#include "tests/msrpc/support/channel_scope.h"
#include "tests/msrpc/support/rpc_outcome.h"
#include "tests/msrpc/support/syslog_audit.h"
#include "tests/objecthelper/support/main_queue.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/smb/support/smb_bytes.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "tests/support/nft_output_table.h"
#include "tests/support/sandbox.h"
#include "tests/support/tshark.h"
#include "wire/sid.h"

namespace msrpc_session_peer {

using vexo::test::Lab;
using vexo::test::rpcOutcome;
using vexo::test::ScopedKey;
using vexo::test::toHex;
using vexo::test::TsharkCapture;

constexpr uint32_t kMaximumAllowed = 0x02000000;
constexpr uint32_t kNormalAccount = 0x10;
constexpr uint32_t kWrongPassword = 0xC000006A;

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Every channel of the RPC and SMB layers at TRACE while it lives (levels a
// channel resolved once stay its own, so the parent's level is not enough).
class TraceChannels {
public:
    TraceChannels()
    {
        for (const char* name :
             {"smb.rpc.netlogon", "smb.rpc.rpcclient", "smb.rpc.rpcsec", "smb.rpc.rpcwrap", "smb.rpc.sam",
              "smb.rpc.schannel", "smb.rpc.smbsession", "smb.util.ntlmssp", "lindra.smb.smb2packet",
              "lindra.smb.smb3packet", "lindra.smb.smbclient", "lindra.smb.smbpacket", "lindra.smb.smbserver",
              "lindra.smb.smbuser", "util.hostpwd", "net.trace"}) {
            vexo::LoggerPtr logger = vexo::getLogger(name);
            m_saved.emplace_back(logger, logger->ownOutputLevel());
            logger->setOutputLevel(vexo::Logger::TRACE);
        }
    }
    ~TraceChannels()
    {
        for (auto& [logger, level] : m_saved)
            logger->setOutputLevel(level);
    }
    TraceChannels(const TraceChannels&) = delete;
    TraceChannels& operator=(const TraceChannels&) = delete;

private:
    std::vector<std::pair<vexo::LoggerPtr, int>> m_saved;
};

// The agent as the wrappers see it: the lab's domain, dc1, the domain map
// and the users it knows.
struct AgentDouble : vexo::RpcAgent {
    vexo::NtlmDomainMap map{vexo::getLogger("base.adagent")};
    std::string domain;
    std::string server;
    std::map<std::string, std::string> userDns;  // lower-cased name -> DN

    std::string joinedDomain() override { return domain; }
    vexo::NtlmDomainMap* domainMap() override { return &map; }
    std::string bindingServer() override { return server; }
    vexo::ADObject findUserByName(const std::string& name) override
    {
        const auto it = userDns.find(lower(name));
        if (it == userDns.end())
            return vexo::ADObject();
        vexo::ADObject user;
        user["sAMAccountName"].add(it->first);
        user["_dn"].add(it->second);
        return user;
    }
};

class MsrpcSessionPeer : public testing::Test {
protected:
    void SetUp() override
    {
        m_lab = std::make_unique<Lab>(Lab::fromEnvironment());
        m_kerberos = std::make_unique<Lab>(m_lab->kerberosFixture());
        m_cachePath = m_dir.path() + "/ccache";
        const auto kinit = vexo::test::runTool({"kinit", "-k", "-t", m_kerberos->clientKeytab(), "-c",
                                                "FILE:" + m_cachePath, m_kerberos->clientPrincipal()});
        ASSERT_EQ(kinit.exitCode, 0) << kinit.output;
        const std::string& realm = m_lab->realm();
        m_workgroup = realm.substr(0, realm.find('.'));
        m_keys.push_back(std::make_unique<ScopedKey>("kset.prew2k.host", "CLIENT"));
        m_keys.push_back(std::make_unique<ScopedKey>("kset.domain", m_lab->domain()));
        m_keys.push_back(std::make_unique<ScopedKey>("agentrix.krb5.keytab", m_kerberos->clientKeytab()));
        m_keys.push_back(std::make_unique<ScopedKey>("agentrix.krb5.ccache.file", m_cachePath));
        m_password = Lab::readSecret(m_lab->userPasswordFile()).str();
        m_agent.domain = m_lab->domain();
        m_agent.server = m_lab->dcName();
        m_agent.map.addMap(m_lab->domain(), m_workgroup);
        m_agent.userDns["labuser"] = "CN=labuser,CN=Users," + baseDn();
        vexo::setRpcAgent(&m_agent);
    }

    void TearDown() override
    {
        vexo::ReleaseNetLogonConnection(true);
        vexo::setRpcAgent(nullptr);
    }

    std::string baseDn() const
    {
        std::string dn;
        std::string rest = m_lab->domain();
        for (size_t at; (at = rest.find('.')) != std::string::npos; rest.erase(0, at + 1))
            dn += "DC=" + rest.substr(0, at) + ",";
        return dn + "DC=" + rest;
    }

public:
    // samba-tool against dc1 with the administrator's cache.
    vexo::test::ToolResult sambaTool(const std::string& args)
    {
        return vexo::test::runTool({"sh", "-c",
                                    "KRB5CCNAME=" + m_lab->dir() + "/admin.ccache samba-tool " + args +
                                        " -H ldap://" + m_lab->dcName() + " --use-kerberos=required -s " +
                                        m_lab->dir() + "/client/smb.conf 2>&1"});
    }

protected:
    // One attribute of an object of dc1's database, read with python3-samba.
    std::string dcAttribute(const std::string& account, const std::string& attribute)
    {
        const auto run = vexo::test::runTool({"/usr/bin/python3", "-c", R"PY(
import sys
from samba.samdb import SamDB
from samba.auth import system_session
from samba.param import LoadParm
from samba.dcerpc import security
from samba.ndr import ndr_unpack
import ldb
dc, account, attr = sys.argv[1:4]
lp = LoadParm()
lp.load(dc + "/etc/smb.conf")
db = SamDB(url=dc + "/private/sam.ldb", session_info=system_session(), lp=lp)
if account == "":
    res = db.search(base=db.domain_dn(), scope=ldb.SCOPE_BASE, attrs=[attr])
else:
    res = db.search(base=db.domain_dn(), scope=ldb.SCOPE_SUBTREE,
                    expression="(sAMAccountName=%s)" % ldb.binary_encode(account), attrs=[attr])
v = res[0].get(attr, idx=0)
print(str(ndr_unpack(security.dom_sid, v)) if attr == "objectSid" else ("" if v is None else str(v)))
)PY", m_lab->dir() + "/dc", account, attribute},
                                             "", false);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return trimmed(run.output);
    }

    // labuser's NTLMv2 response to the challenge and the user session key
    // the DC must hand back.
    std::pair<std::string, std::string> ntlmv2(const std::string& password, const std::string& challenge)
    {
        const std::string v2 = vexo::ntlmV2Hash(vexo::ntPasswordHash(password), "labuser", m_workgroup);
        std::string blob = std::string("\x01\x01\0\0\0\0\0\0", 8);
        const uint64_t now = (static_cast<uint64_t>(std::time(nullptr)) + 11644473600ULL) * 10000000ULL;
        for (int i = 0; i < 8; ++i)
            blob += static_cast<char>(now >> (8 * i));
        blob += std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8) + std::string(4, '\0');
        std::string units;
        for (char c : m_workgroup)
            units += std::string{c, '\0'};
        blob += std::string{2, 0, static_cast<char>(units.size()), 0} + units + std::string(8, '\0');
        vexo::HMacMD5 mac(v2, 23, 100);
        const std::string proof = mac.hash((challenge + blob).data(), challenge.size() + blob.size());
        return {proof + blob, mac.hash(proof.data(), proof.size())};
    }

    // The body with controller selection asking the lab's DNS and the
    // provider of the secure channel; the channel is closed at the end.
    void withLabDns(const std::function<void()>& body, const char* type = "2")
    {
        ScopedKey dns("dns.servers", m_lab->dcIp());
        ScopedKey provider(vexo::SmbSession::TYPE_KEY, type);
        vexo::FlushDnsCache();
        vexo::NetworkState::flush();
        vexo::resetDnsServers();
        body();
        vexo::ReleaseNetLogonConnection(true);
    }

    void channelLogons();
    void channelFailures();

    // Connect2, the domain and labuser's RID, which must be the directory's.
    void samrLookup(vexo::SAM& sam)
    {
        sam.connect2("\\\\" + m_lab->dcName(), kMaximumAllowed);
        EXPECT_TRUE(sam.policyHandleOpen());
        vexo::SID domainSid(dcAttribute("", "objectSid"));
        sam.openDomain(kMaximumAllowed, domainSid);
        uint32_t rid = 0;
        sam.lookupNamesInDomain("labuser", rid);
        EXPECT_EQ(vexo::SID(dcAttribute("labuser", "objectSid")).getRid(), rid);
        sam.closeDomain();
    }

    // Whether the records hold the bytes (16 or more, random), written whole
    // or in a hex dump of any alignment (rows of 16 bytes keep an 8-byte run
    // of them on one row).
    static bool holdsBytes(const std::vector<std::string>& records, const std::string& bytes)
    {
        const std::string hex = lower(toHex(bytes));
        for (const std::string& record : records) {
            std::string flat;
            for (char c : record)
                if (c != ' ')
                    flat += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            for (size_t at = 0; at + 16 <= hex.size(); at += 2)
                if (flat.find(hex.substr(at, 16)) != std::string::npos)
                    return true;
            if (bytes.size() >= 6 && record.find(bytes) != std::string::npos)
                return true;
        }
        return false;
    }

    static void expectNoSecret(const std::vector<std::string>& records, const std::vector<std::string>& secrets)
    {
        for (size_t i = 0; i < secrets.size(); ++i)
            EXPECT_FALSE(holdsBytes(records, secrets[i])) << "secret " << i << " is in the records";
    }

    // Every request of the capture has the auth type and level; the stub
    // naming labuser is in clear at level 5 only.
    static void expectRequests(TsharkCapture& wire, const std::string& type, const std::string& level)
    {
        const auto requests = wire.fields({"dcerpc.auth_type", "dcerpc.auth_level"}, "dcerpc.pkt_type == 0");
        ASSERT_GE(requests.size(), 4u);
        for (const auto& r : requests) {
            EXPECT_EQ(r[0], type);
            EXPECT_EQ(r[1], level);
        }
        EXPECT_EQ(vexo::test::payloadsHold(wire, vexo::test::utf16Of("labuser")), level == "5");
    }

    vexo::test::ScratchDir m_dir{"session-peer"};
    std::unique_ptr<Lab> m_lab;
    std::unique_ptr<Lab> m_kerberos;
    std::vector<std::unique_ptr<ScopedKey>> m_keys;
    std::string m_cachePath;
    std::string m_workgroup;
    std::string m_password;
    AgentDouble m_agent;
};

// SAMR through the Kerberos provider at each level, tshark watching: every
// request carries the provider's auth type and the level asked for, and
// labuser's name (the lookup's stub) crosses in clear at 5, never at 6.
TEST_F(MsrpcSessionPeer, SamrRunsThroughKerberosSignedAndSealed)
{
    for (const char* level : {"5", "6"}) {
        SCOPED_TRACE(level);
        ScopedKey key("rpcsec.security.level", level);
        TsharkCapture wire("tcp port 445 and host " + m_lab->dcIp(), "lab0");
        vexo::RPCParams params;
        params.setDomainInfo();
        vexo::SamSession session(params);
        EXPECT_EQ(session.rpcSecType(), 16);
        session.bindPipe(params);
        session.bindPipe(params);  // once
        EXPECT_EQ(session.rpcSec()->providerName(), "Kerberos");
        EXPECT_EQ(session.rpcSec()->authLevel(), std::atoi(level));
        samrLookup(session.sam());
        session.close();
        expectRequests(wire, "16", level);
    }
    EXPECT_TRUE(vexo::IsSubSystemHealthy("SMB"));
}

TEST_F(MsrpcSessionPeer, SpnegoFramesTheSameKerberosBind)
{
    for (const char* level : {"5", "6"}) {
        SCOPED_TRACE(level);
        ScopedKey key("rpcsec.security.level", level);
        TsharkCapture wire("tcp port 445 and host " + m_lab->dcIp(), "lab0");
        vexo::RPCParams params;
        params.setDomainInfo();
        auto smb = std::make_shared<vexo::SMBClient>(m_lab->realm().c_str(),
                                                     "\\\\" + m_lab->dcName() + "\\IPC$", "IPC",
                                                     ("FILE:" + m_cachePath).c_str());
        smb->connect();
        auto transport = std::make_shared<vexo::SMBRPCTransport>(smb);
        using T = vexo::SMBRPCTransport;
        transport->setPipeHandle(smb->openFile("\\samr", T::PIPE_DISPOSITION, 0, T::PIPE_ACCESS, 0, 0,
                                               T::PIPE_OPTIONS, T::PIPE_SHARE, 0, T::PIPE_IMPERSONATION));
        std::shared_ptr<vexo::RpcSec> sec = vexo::NewRpcSec(9, &params.domain, &params.localHostName, nullptr, 0,
                                                            &params.serverShortName, &params.credCacheName);
        EXPECT_EQ(sec->providerName(), "SPNEGO");
        vexo::SAM sam(transport, sec);
        sam.bind("samr", 0);
        EXPECT_EQ(sec->authLevel(), std::atoi(level));
        samrLookup(sam);
        sam.closeServerHandle();
        sam.disconnect();
        smb->disconnect();
        expectRequests(wire, "9", level);
    }
}

TEST_F(MsrpcSessionPeer, AUserIsCreatedChangedAndGetsANewPassword)
{
    std::random_device device;
    const std::string name = "vx88u" + std::to_string(device() % 100000);
    m_keys.push_back(std::make_unique<ScopedKey>("agentrix.krb5.ccache.file", m_lab->dir() + "/admin.ccache"));
    struct Cleanup {
        MsrpcSessionPeer* test;
        std::string name;
        ~Cleanup() { test->sambaTool("user delete " + name); }
    } cleanup{this, name};
    // What the DC answers this system's SAMR calls, measured on the wire.
    TsharkCapture wire("tcp port 445 and host " + m_lab->dcIp(), "lab0");

    uint32_t rid = 0;
    {
        vexo::RPCParams params;
        params.setDomainInfo();
        vexo::SamSession session(params);
        session.bindPipe(params);
        vexo::SAM& sam = session.sam();
        sam.connect2("\\\\" + m_lab->dcName(), kMaximumAllowed);
        sam.openDomain(kMaximumAllowed, vexo::SID(dcAttribute("", "objectSid")));
        uint32_t granted = 0;
        sam.createUser2(name, kNormalAccount, kMaximumAllowed, granted, rid);
        EXPECT_NE(granted, 0u);
        EXPECT_EQ(sambaTool("user show " + name).exitCode, 0);
        EXPECT_EQ(vexo::SID(dcAttribute(name, "objectSid")).getRid(), rid);

        uint8_t user[20] = {};
        sam.openUser(rid, kMaximumAllowed, user);
        uint32_t control = 0;
        sam.queryInformationUser(user, 16, control);
        EXPECT_NE(control & 0x1, 0u) << "a new account starts disabled";
        sam.setUserInformation(user, 16, kNormalAccount);
        sam.queryInformationUser(user, 16, control);
        EXPECT_EQ(control & 0x11, kNormalAccount);
        EXPECT_EQ(dcAttribute(name, "userAccountControl"), "512");
        sam.closeUser(user);
        uint32_t looked = 0;
        sam.lookupNamesInDomain(name, looked);
        EXPECT_EQ(looked, rid);
        sam.closeDomain();
    }

    const std::string oldPassword = "Vx88-Old!" + std::to_string(device() % 1000);
    const std::string newPassword = "Vx88-New!" + std::to_string(device() % 1000);
    ASSERT_EQ(sambaTool("user setpassword " + name + " --newpassword='" + oldPassword + "' --must-change-at-next-login")
                  .exitCode,
              0);
    m_agent.userDns[name] = "CN=" + name + ",CN=Users," + baseDn();
    const std::string oldHash = vexo::ntPasswordHash(oldPassword);
    const std::string newHash = vexo::ntPasswordHash(newPassword);
    vexo::SamPwdBuffer block(newPassword, oldHash, 0);
    vexo::SamPwdVerifier verifier(reinterpret_cast<const unsigned char*>(newHash.data()),
                                  reinterpret_cast<const unsigned char*>(oldHash.data()));
    const std::string blockBytes(reinterpret_cast<const char*>(block.data()), block.size());
    const std::string verifierBytes(reinterpret_cast<const char*>(verifier.data()), verifier.size());

    const auto shortLm = rpcOutcome([&] {
        vexo::SamChangePasswordUser2(name, blockBytes, verifierBytes, std::string(515, '\0'), verifierBytes);
    });
    EXPECT_EQ(shortLm.code, 0xC000000Du);

    {
        vexo::test::RecordCapture capture("smb", vexo::Logger::TRACE);
        TraceChannels trace;
        EXPECT_EQ(vexo::SamChangePasswordUser2(name, blockBytes, verifierBytes, "", ""), 0u);
        const auto records = vexo::test::RecordCapture::take();
        // The protected requests were dumped, the secrets were not.
        EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const std::string& r) {
            return r.find("RpcSecKeberos::encode") != std::string::npos;
        }));
        expectNoSecret(records, {blockBytes, verifierBytes, oldHash, newHash, vexo::test::utf16Of(newPassword)});
    }
    const std::string principal = name + "@" + m_lab->realm();
    const auto withNew = vexo::test::runTool({"kinit", "-c", "FILE:" + m_dir.path() + "/user.cc", principal},
                                             newPassword + "\n");
    EXPECT_EQ(withNew.exitCode, 0) << withNew.output;
    const auto withOld = vexo::test::runTool({"kinit", "-c", "FILE:" + m_dir.path() + "/user2.cc", principal},
                                             oldPassword + "\n");
    EXPECT_NE(withOld.exitCode, 0) << withOld.output;
    // The hash form has no operation behind it.
    const auto byHashes = rpcOutcome([&] {
        vexo::SamChangePasswordUser(name, newHash, oldHash, std::string(16, 'c'), std::string(16, 'd'));
    });
    EXPECT_EQ(byHashes.code, 0xC000000Du);
    EXPECT_EQ(byHashes.text.rfind("RPCParams: Missing required parameter: ntNewPassword", 0), 0u) << byHashes.text;

    const std::vector<uint64_t> sizes = vexo::test::responseSizes(wire);
    ASSERT_GE(sizes.size(), 10u) << "binds, the account's calls and the change";
    const uint64_t largest = vexo::test::largestResponse(wire);
    std::cout << "SAMR responses: " << sizes.size() << ", the largest " << largest << " bytes" << std::endl;
    RecordProperty("largestSamrResponse", std::to_string(largest));
    EXPECT_LE(largest * 64, vexo::RPCClient::MAX_RESPONSE);
}

TEST_F(MsrpcSessionPeer, TheCachedChannelCarriesLogonsAndKeepsItselfOnAWrongPassword)
{
    withLabDns([&] { channelLogons(); });
}

void MsrpcSessionPeer::channelLogons()
{
    vexo::test::RecordCapture capture("smb", vexo::Logger::TRACE);
    TraceChannels trace;
    const std::string challenge("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
    const auto right = ntlmv2(m_password, challenge);
    std::string key;
    std::string validation;
    ASSERT_EQ(vexo::NetLogonSamLogon("labuser", challenge, right.first, "", 0, key, validation), 0u);
    EXPECT_EQ(toHex(key), toHex(right.second));
    EXPECT_TRUE(vexo::isCachedChannelEstablished());
    const std::shared_ptr<vexo::NetLogon> first = vexo::PeekCachedNetLogon();
    ASSERT_TRUE(first);
    EXPECT_TRUE(vexo::IsSubSystemHealthy("SMB"));

    const auto wrong = ntlmv2(m_password + "x", challenge);
    EXPECT_EQ(vexo::NetLogonSamLogon("labuser", challenge, wrong.first, "", 0, key, validation), kWrongPassword);
    EXPECT_EQ(vexo::PeekCachedNetLogon(), first) << "the channel stays";

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(vexo::NetLogonSamLogon("labuser", challenge, right.first, "", 0, key, validation), 0u);
    EXPECT_EQ(vexo::PeekCachedNetLogon(), first);

    const auto unknown = rpcOutcome(
        [&] { vexo::NetLogonSamLogon("nobody-here", challenge, right.first, "", 0, key, validation); });
    EXPECT_EQ(unknown.code, 0xC0000064u);
    EXPECT_EQ(unknown.text.rfind("Unable to find user or host nobody-here", 0), 0u) << unknown.text;

    // A real PAC passes the DC's check, a tampered one does not.
    vexo::PacInfo info;
    vexo::test::labUserPac(*m_lab, *m_kerberos, m_password, info);
    ASSERT_FALSE(info.serverSignature.Signature.empty());
    std::string message;
    info.buildVerifyPacRequest(message);
    EXPECT_EQ(vexo::NetLogonValidatePac(m_workgroup, message), 0u);
    info.serverSignature.Signature[0] = static_cast<char>(info.serverSignature.Signature[0] ^ 1);
    info.buildVerifyPacRequest(message);
    EXPECT_NE(vexo::NetLogonValidatePac(m_workgroup, message), 0u);
    EXPECT_EQ(vexo::PeekCachedNetLogon(), first) << "a refused PAC is no channel failure";

    vexo::WorkstationInfo ws;
    ws.dnsHostName = "client." + m_lab->domain();
    ws.osName = "Vexo Session OS " + std::to_string(std::time(nullptr));
    ws.majorVersion = 6;
    EXPECT_EQ(vexo::NetLogonGetDomainInfo(ws), 0u);
    EXPECT_EQ(dcAttribute("CLIENT$", "operatingSystem"), ws.osName);

    // A channel the DC has dropped is replaced by the next logon.
    vexo::ReleaseNetLogonConnection(true);
    EXPECT_FALSE(vexo::isCachedChannelEstablished());
    EXPECT_EQ(vexo::NetLogonSamLogon("labuser", challenge, right.first, "", 0, key, validation), 0u);
    EXPECT_TRUE(vexo::isCachedChannelEstablished());
    EXPECT_NE(vexo::PeekCachedNetLogon(), first);

    // Not kept between calls: each logon sets up a channel of its own.
    {
        ScopedKey kept(vexo::NETLOGON_CACHE_CONNECTION_KEY, "0");
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(vexo::NetLogonSamLogon("labuser", challenge, right.first, "", 0, key, validation), 0u);
            EXPECT_FALSE(vexo::isCachedChannelEstablished());
        }
    }

    // One audit record per channel opened (the first, its replacement, the
    // one of the second uncached logon), as the machine account, naming the
    // DC.
    const auto records = vexo::test::RecordCapture::take();
    int opened = 0;
    for (const std::string& r : records) {
        if (r.find("AUDIT_TRAIL|Vorantis Suite|Trusted Path|") != std::string::npos &&
            r.find("|2700|") != std::string::npos && r.find("user=client$ ") != std::string::npos &&
            r.find("server=" + m_lab->dcName()) != std::string::npos)
            ++opened;
    }
    EXPECT_EQ(opened, 3);

    // Nothing secret at TRACE.
    // The NT responses by their proofs (the blobs behind are mostly zeros).
    expectNoSecret(records, {right.first.substr(0, 16), wrong.first.substr(0, 16), right.second, key});

    // With a configured list, a status outside it counts against the
    // channel: the DC is reported after each of the two attempts, the second
    // on a new channel. A user's verdict still does not, though the list
    // omits it.
    ScopedKey list(vexo::NETLOGON_BENIGN_ERRORS_KEY, "0xC0000234");
    ASSERT_EQ(vexo::NetLogonSamLogon("labuser", challenge, right.first, "", 0, key, validation), 0u);
    const std::shared_ptr<vexo::NetLogon> kept = vexo::PeekCachedNetLogon();
    const vexo::DCStatPtr stats = vexo::NetworkState::getDCStat(lower(m_lab->dcName()));
    const int failures = stats->failures.load();
    EXPECT_EQ(vexo::NetLogonSamLogon("labuser", challenge, wrong.first, "", 0, key, validation), kWrongPassword);
    EXPECT_EQ(vexo::PeekCachedNetLogon(), kept);
    EXPECT_EQ(stats->failures.load(), failures);

    m_agent.userDns["vx88absent"] = "CN=vx88absent,CN=Users," + baseDn();  // unknown to the DC
    EXPECT_EQ(vexo::NetLogonSamLogon("vx88absent", challenge, right.first, "", 0, key, validation), 0xC0000064u);
    EXPECT_EQ(stats->failures.load(), failures + 2);
    EXPECT_TRUE(vexo::isCachedChannelEstablished());
    EXPECT_NE(vexo::PeekCachedNetLogon(), kept);
}

// On the wire: twenty logons through the kept channel set it up once (the
// NetrServerAuthenticate3 requests of one set-up, answered each), against
// one set-up per logon when the channel is not kept.
TEST_F(MsrpcSessionPeer, KeptChannelAuthenticatesOnceForTwentyLogons)
{
    withLabDns([&] {
        const std::string challenge("\x21\x43\x65\x87\xa9\xcb\xed\x0f", 8);
        const auto right = ntlmv2(m_password, challenge);
        std::string key;
        std::string validation;
        const std::string filter = "tcp port 445 and host " + m_lab->dcIp();
        auto count = [](TsharkCapture& wire, int type) {
            return wire.fields({"dcerpc.opnum"}, "dcerpc.pkt_type == " + std::to_string(type) +
                                                     " && dcerpc.opnum == 26")
                .size();
        };
        size_t perSetUp = 0;
        {
            TsharkCapture wire(filter, "lab0");
            for (int i = 0; i < 20; ++i)
                ASSERT_EQ(vexo::NetLogonSamLogon("labuser", challenge, right.first, "", 0, key, validation), 0u);
            perSetUp = count(wire, 0);
            EXPECT_EQ(perSetUp, 2u) << "a type-68 session authenticates twice: its pipe, then the channel";
            EXPECT_EQ(count(wire, 2), perSetUp);
            const auto logons = wire.fields({"dcerpc.opnum"}, "dcerpc.pkt_type == 0 && dcerpc.opnum == 39");
            EXPECT_EQ(logons.size(), 20u);
        }
        vexo::ReleaseNetLogonConnection(true);
        ScopedKey kept(vexo::NETLOGON_CACHE_CONNECTION_KEY, "0");
        TsharkCapture wire(filter, "lab0");
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(vexo::NetLogonSamLogon("labuser", challenge, right.first, "", 0, key, validation), 0u);
        EXPECT_EQ(count(wire, 0), 3 * perSetUp);
    });
}

// A domain the lab's DNS knows no controller of: no SMB server is found,
// 1311 from the set-up and from the PAC check, nothing to report against a
// DC; the joined domain's channel comes up afterwards as usual.
TEST_F(MsrpcSessionPeer, NoControllerFoundIs1311)
{
    withLabDns([&] {
        const std::string joined = m_agent.domain;
        m_agent.domain = "nodc." + joined;
        m_agent.map.addMap(m_agent.domain, "NODC");
        const auto outcome = rpcOutcome([] { vexo::GetCachedNetLogon(true); });
        EXPECT_EQ(outcome.code, 1311u) << outcome.text;
        EXPECT_EQ(outcome.text.rfind("Get Netlogon Secure Channel failed", 0), 0u) << outcome.text;
        EXPECT_EQ(vexo::NetLogonValidatePac("NODC", "message"), 1311u);
        EXPECT_NE(vexo::DumpSystemHealth().find("Netlogon Secure Channel Setup"), std::string::npos);
        m_agent.domain = joined;
        EXPECT_NO_THROW(vexo::GetCachedNetLogon(true));
        EXPECT_TRUE(vexo::IsSubSystemHealthy("SMB"));
    });
}

// Ageing: a call after the period replaces the channel once, and the
// period starts again with the new one.
TEST_F(MsrpcSessionPeer, AnAgedChannelIsReplacedOnce)
{
    withLabDns([&] {
        ScopedKey period(vexo::NETLOGON_CACHE_TIMEOUT_KEY, "2");
        const std::string challenge("\x13\x57\x9b\xdf\x24\x68\xac\xe0", 8);
        const auto right = ntlmv2(m_password, challenge);
        std::string key;
        std::string validation;
        auto logon = [&] {
            EXPECT_EQ(vexo::NetLogonSamLogon("labuser", challenge, right.first, "", 0, key, validation), 0u);
            return vexo::PeekCachedNetLogon();
        };
        // The first calls start a period (an earlier one may have run out).
        logon();
        const std::shared_ptr<vexo::NetLogon> first = logon();
        ASSERT_TRUE(first);
        EXPECT_EQ(logon(), first) << "within the period";
        std::this_thread::sleep_for(std::chrono::milliseconds(3200));
        const std::shared_ptr<vexo::NetLogon> second = logon();
        ASSERT_TRUE(second);
        EXPECT_NE(second, first) << "the aged channel is replaced";
        EXPECT_EQ(logon(), second) << "once: the period starts again";
        EXPECT_EQ(logon(), second);
    });
}

// A DC that refuses SMB: controller selection probes the port and leaves it
// out, so the logon fails with 1311 ("No suitable SMB servers found."),
// "SMB" reads Unhealthy from the channel's set-up and one retry is posted;
// once the DC answers again the posted retry brings the channel back and
// "SMB" reads Healthy.
TEST_F(MsrpcSessionPeer, ADcThatRefusesSmbIsLeftOutAndTheRetryRestoresTheChannel)
{
    withLabDns([&] {
        vexo::test::MainQueueScope queue;
        ScopedKey retry(vexo::NETLOGON_RETRY_KEY, "2s");
        const std::string challenge("\x31\x75\xb9\xfd\x42\x86\xca\x0e", 8);
        const auto right = ntlmv2(m_password, challenge);
        std::string key;
        std::string validation;
        vexo::ClearSystemHealth();
        {
            vexo::test::NftOutputTable refused("vexo_smbreject",
                                               {"ip daddr " + m_lab->dcIp() + " tcp dport 445 reject with tcp reset"});
            const auto outcome = rpcOutcome(
                [&] { vexo::NetLogonSamLogon("labuser", challenge, right.first, "", 0, key, validation); });
            EXPECT_EQ(outcome.code, 1311u) << outcome.text;
            EXPECT_EQ(outcome.text.rfind("Get Netlogon Secure Channel failed", 0), 0u) << outcome.text;
            EXPECT_FALSE(vexo::IsSubSystemHealthy("SMB"));
            const std::string health = vexo::DumpSystemHealth();
            EXPECT_NE(health.find("LastReason:\tNo suitable SMB servers found."), std::string::npos) << health;
            EXPECT_NE(health.find("LastOperation:\tNetlogon Secure Channel Setup"), std::string::npos) << health;
            const auto tasks = queue.queue->tasks();
            ASSERT_EQ(tasks.size(), 1u);
            EXPECT_EQ(tasks[0].first, "NetLogonRetryConnect");
        }
        queue.queue->runFirstNow();
        EXPECT_TRUE(vexo::isCachedChannelEstablished());
        EXPECT_TRUE(vexo::IsSubSystemHealthy("SMB")) << vexo::DumpSystemHealth();
        EXPECT_TRUE(queue.queue->tasks().empty());
        EXPECT_EQ(vexo::NetLogonSamLogon("labuser", challenge, right.first, "", 0, key, validation), 0u);
    });
}

// A DC that does not answer: the controllers the channel is given (instead
// of NetworkState's selection) are a host at the lab's black hole. The
// logon fails after two attempts whose connects time out (0xC00000C4, the
// socket's text in the health record), "SMB" reads Unhealthy from the
// channel's set-up, the host is reported failed after each attempt and one
// retry is posted; then dc1 is named and the posted retry restores the
// channel, after which "SMB" reads Healthy.
TEST_F(MsrpcSessionPeer, ADcThatDoesNotAnswerIsReportedAndTheRetryRestoresTheChannel)
{
    constexpr const char* kBlackHole = "10.77.0.98";
    withLabDns([&] {
        vexo::test::MainQueueScope queue;
        ScopedKey retry(vexo::NETLOGON_RETRY_KEY, "2s");
        ScopedKey connect("agentrix.ldap.socket.timeout", "2");
        vexo::test::ChannelScope scope;
        scope.dcs = {kBlackHole};
        const std::string challenge("\x44\x75\xb9\xfd\x42\x86\xca\x0e", 8);
        const auto right = ntlmv2(m_password, challenge);
        std::string key;
        std::string validation;
        vexo::ClearSystemHealth();
        const auto start = std::chrono::steady_clock::now();
        const auto outcome =
            rpcOutcome([&] { vexo::NetLogonSamLogon("labuser", challenge, right.first, "", 0, key, validation); });
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        EXPECT_FALSE(outcome.ok);
        // A connect that times out is no SMB or RPC failure of the DC's.
        EXPECT_EQ(outcome.code, 0xC00000C4u) << outcome.text;
        EXPECT_EQ(outcome.text.rfind("Get Netlogon Secure Channel failed", 0), 0u) << outcome.text;
        EXPECT_FALSE(vexo::IsSubSystemHealthy("SMB"));
        const std::string health = vexo::DumpSystemHealth();
        EXPECT_NE(health.find("LastReason:\tBSDSockets::connect - connection to 10.77.0.98 failed."),
                  std::string::npos)
            << health;
        EXPECT_NE(health.find("LastOperation:\tNetlogon Secure Channel Setup"), std::string::npos) << health;
        EXPECT_EQ(vexo::NetworkState::getDCStat(kBlackHole)->failures.load(), 2);
        EXPECT_EQ(vexo::NetworkState::getDCStat(kBlackHole)->successes.load(), 0);
        const auto tasks = queue.queue->tasks();
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_EQ(tasks[0].first, "NetLogonRetryConnect");

        scope.dcs = {m_lab->dcName()};
        queue.queue->runFirstNow();
        EXPECT_TRUE(vexo::isCachedChannelEstablished());
        EXPECT_TRUE(vexo::IsSubSystemHealthy("SMB")) << vexo::DumpSystemHealth();
        EXPECT_TRUE(queue.queue->tasks().empty());
        EXPECT_EQ(vexo::NetLogonSamLogon("labuser", challenge, right.first, "", 0, key, validation), 0u);
        EXPECT_EQ(scope.domains, std::vector<std::string>(3, m_lab->realm()));
    });
}

TEST_F(MsrpcSessionPeer, ChannelSetUpFailuresAreReportedAndRetried)
{
    withLabDns([&] { channelFailures(); });
}

// A NETLOGON session of its own: the second openSecureChannel does nothing
// (one 2700 record); a closed session closes again quietly.
TEST_F(MsrpcSessionPeer, ASessionOpensItsSecureChannelOnce)
{
    ScopedKey provider(vexo::SmbSession::TYPE_KEY, "2");
    vexo::test::RecordCapture capture("smb.rpc.smbsession");
    vexo::SamLogonParams params;
    params.RPCParams::setDomainInfo();
    vexo::OpenNetLogon session(params);
    EXPECT_EQ(session.rpcSecType(), 68);
    EXPECT_EQ(session.rpcSec()->providerName(), "NetLogon (aka SChannel)");
    session.openSecureChannel(params);
    session.openSecureChannel(params);
    EXPECT_TRUE(session.netlogon().loggedOn());
    EXPECT_EQ(session.netlogon().serverDnsName(), m_lab->dcName());
    int opened = 0;
    for (const std::string& r : vexo::test::RecordCapture::take())
        opened += r.find("|2700|") != std::string::npos && r.find("user=client$ ") != std::string::npos;
    EXPECT_EQ(opened, 1);
    session.close();
    EXPECT_FALSE(session.netlogon().loggedOn());
    EXPECT_FALSE(session.connected());
    session.close();
}

// A DC that does not require schannel for NETLOGON takes the default
// Kerberos provider: logons with authenticators (opnum 2) on a sealed pipe.
TEST_F(MsrpcSessionPeer, TheRelaxedDcTakesTheDefaultKerberosChannel)
{
    Lab::DcProfile relaxed(*m_lab, "schannel-relaxed");
    withLabDns(
        [&] {
            vexo::test::RecordCapture capture("smb.rpc.netlogon");
            const std::string challenge("\x10\x32\x54\x76\x98\xba\xdc\xfe", 8);
            const auto right = ntlmv2(m_password, challenge);
            std::string key;
            std::string validation;
            EXPECT_EQ(vexo::NetLogonSamLogon("labuser", challenge, right.first, "", 0, key, validation), 0u);
            EXPECT_EQ(toHex(key), toHex(right.second));
            const std::shared_ptr<vexo::NetLogon> channel = vexo::PeekCachedNetLogon();
            ASSERT_TRUE(channel);
            EXPECT_EQ(channel->rpcSec()->providerName(), "Kerberos");
            EXPECT_EQ(channel->rpcSec()->authLevel(), 6);
            const auto wrong = ntlmv2(m_password + "x", challenge);
            EXPECT_EQ(vexo::NetLogonSamLogon("labuser", challenge, wrong.first, "", 0, key, validation),
                      kWrongPassword);
            EXPECT_EQ(vexo::PeekCachedNetLogon(), channel);
        },
        "3");
}

void MsrpcSessionPeer::channelFailures()
{
    // A machine key the DC does not know: the channel is refused.
    const std::string badKeytab = m_dir.path() + "/bad.keytab";
    const auto kt = vexo::test::runTool({"ktutil"}, "addent -password -p CLIENT$@" + m_lab->realm() +
                                                        " -k 3 -e arcfour-hmac\nNotTheRightOne1\nwkt " + badKeytab +
                                                        "\nquit\n");
    ASSERT_EQ(kt.exitCode, 0) << kt.output;
    {
        ScopedKey keytab("agentrix.krb5.keytab", badKeytab, m_kerberos->clientKeytab());
        const auto refused = rpcOutcome([] { vexo::GetCachedNetLogon(true); });
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.text.find("Get Netlogon Secure Channel failed"), std::string::npos) << refused.text;
        EXPECT_FALSE(vexo::IsSubSystemHealthy("SMB"));
        EXPECT_NE(vexo::DumpSystemHealth().find("Netlogon Secure Channel Setup"), std::string::npos)
            << vexo::DumpSystemHealth();
        EXPECT_FALSE(vexo::isCachedChannelEstablished());

        // Refused on the session's own pipe (the Kerberos provider sets
        // nothing up before): audit event 2701 with the failure's text.
        ScopedKey kerberos(vexo::SmbSession::TYPE_KEY, "3", "2");
        vexo::test::RecordCapture capture("smb.rpc.smbsession");
        const auto again = rpcOutcome([] { vexo::GetCachedNetLogon(true); });
        EXPECT_FALSE(again.ok);
        int denied = 0;
        for (const std::string& r : vexo::test::RecordCapture::take()) {
            if (r.find("AUDIT_TRAIL|Vorantis Suite|Trusted Path|") != std::string::npos &&
                r.find("|2701|") != std::string::npos && r.find("user=client$ ") != std::string::npos &&
                r.find(m_lab->dcName()) != std::string::npos && r.find("NetLogon::") != std::string::npos)
                ++denied;
            else if (r.find("|2701|") != std::string::npos)
                ADD_FAILURE() << r;
        }
        EXPECT_EQ(denied, 2) << "one per attempt";
    }
    // The background retry with the right key restores it and the health.
    vexo::NetLogonRetryConnect(nullptr);
    EXPECT_TRUE(vexo::isCachedChannelEstablished());
    EXPECT_TRUE(vexo::IsSubSystemHealthy("SMB")) << vexo::DumpSystemHealth();
}

// The audit records of the NETLOGON channels in the syslog (the Kerberos
// layer records the machine principal's service tickets as well).
std::vector<std::string> channelRecords()
{
    std::vector<std::string> out;
    for (const std::string& r : vexo::test::syslogAuditRecords())
        if (r.find("|user=client$ pid=") != std::string::npos)
            out.push_back(r);
    return out;
}

// The channels' audit records as the client's syslog receives them (a
// sandbox that sees the lab client's Kerberos and name configuration reads
// its "/dev/log"): one "Trusted path granted" record per channel opened,
// naming the machine account and dc1; one "Trusted path denied" record per
// attempt the DC refuses for a machine key it does not know, with the
// failure's text.
TEST_F(MsrpcSessionPeer, ChannelAuditRecordsReachTheSyslog)
{
    vexo::test::Sandbox sb;
    sb.seedNetworkFiles();
    sb.run([&] {
        // Whatever the process logged before reached the host's syslog, and
        // earlier cases may have left channels at TRACE: the configured
        // levels again, and the sandbox's own "/dev/log".
        vexo::closeDestination();
        vexo::Logger::ReconfigureLevels(vexo::Props());
        vexo::test::syslogAuditRecords();
        // The sandbox's /tmp is its own: the machine's cache and a wrong
        // keytab made again in there.
        vexo::test::ScratchDir dir("session-peer-audit");
        const std::string cache = dir.path() + "/ccache";
        const auto kinit = vexo::test::runTool({"kinit", "-k", "-t", m_kerberos->clientKeytab(), "-c",
                                                "FILE:" + cache, m_kerberos->clientPrincipal()});
        ASSERT_EQ(kinit.exitCode, 0) << kinit.output;
        ScopedKey cacheKey("agentrix.krb5.ccache.file", cache, m_cachePath);
        const std::string badKeytab = dir.path() + "/wrong.keytab";
        const auto kt = vexo::test::runTool({"ktutil"}, "addent -password -p CLIENT$@" + m_lab->realm() +
                                                            " -k 3 -e arcfour-hmac\nNotTheRightOne2\nwkt " +
                                                            badKeytab + "\nquit\n");
        ASSERT_EQ(kt.exitCode, 0) << kt.output;
        withLabDns([&] {
            const std::string challenge("\x5a\x4b\x3c\x2d\x1e\x0f\x01\x02", 8);
            const auto right = ntlmv2(m_password, challenge);
            std::string key;
            std::string validation;
            for (int round = 0; round < 2; ++round) {
                for (int call = 0; call < 2; ++call)
                    EXPECT_EQ(vexo::NetLogonSamLogon("labuser", challenge, right.first, "", 0, key, validation), 0u);
                vexo::ReleaseNetLogonConnection(true);
            }
            const std::string granted = vexo::test::trustedPathRecord(
                "2700|Trusted path granted|5", "client$",
                "vorantisEventID=23700 ZQSessID=N/A ZQInst=N/A status=GRANTED server=" + m_lab->dcName());
            EXPECT_EQ(channelRecords(), std::vector<std::string>(2, granted));

            // The session's own pipe refuses the channel (the Kerberos
            // provider sets nothing up before).
            ScopedKey keytab("agentrix.krb5.keytab", badKeytab, m_kerberos->clientKeytab());
            ScopedKey kerberos(vexo::SmbSession::TYPE_KEY, "3", "2");
            EXPECT_FALSE(rpcOutcome([] { vexo::GetCachedNetLogon(true); }).ok);
            // One per attempt, with the refusal's text (the trust failure
            // of a DC that takes AES but not this key).
            const std::string refusal = vexo::test::trustedPathRecord(
                "2701|Trusted path denied|5", "client$",
                "vorantisEventID=23701 ZQSessID=N/A ZQInst=N/A status=DENIED server=" + m_lab->dcName() +
                    " reason=NetLogon::authenticate failed: " + vexo::errorCodeText(0xC000018D));
            EXPECT_EQ(channelRecords(), std::vector<std::string>(2, refusal));
        });
    });
}

}  // namespace msrpc_session_peer
