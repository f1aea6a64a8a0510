// The NETLOGON secure channel against the lab's Samba DC, as the Kerberos
// fixture's CLIENT$ (its keytab's arcfour key is the machine's NT hash):
// the channel set up on "\NetLogon", its session key checked with
// impacket, a second pipe protected by the secure-channel provider carrying
// NetrLogonSamLogonEx (labuser's NTLMv2 network logon, a wrong password,
// the validation of a real PAC) and the domain queries; the same network
// logon through NetrLogonSamLogon with authenticators in the
// schannel-relaxed profile; integrity-only protection refused by the
// default DC. The logs at TRACE never hold the session key or the response.
#include <gtest/gtest.h>

#include <krb5/krb5.h>

#include <cstring>
#include <iostream>
#include <ctime>
#include <memory>
#include <type_traits>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/kcrypt.h"
#include "krb5/pac.h"
#include "msrpc/hostpwd.h"
#include "msrpc/netlogon.h"
#include "msrpc/rpcclient.h"
#include "msrpc/rpctransport.h"
#include "msrpc/schannel.h"
#include "runtime/error_util.h"
#include "smb/client/smbclient.h"
#include "smb/client/smbfh.h"
#include "tests/msrpc/peer/lab_pac.h"
#include "tests/msrpc/peer/response_sizes.h"
#include "tests/msrpc/support/rpc_outcome.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/smb/support/smb_bytes.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"

namespace {

using vexo::NetLogon;
using vexo::test::Lab;
using vexo::test::labUserPac;
using vexo::test::rpcOutcome;
using vexo::test::ScopedKey;
using vexo::test::toHex;

constexpr uint32_t kWrongPassword = 0xC000006A;

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// One attribute of an object of dc1's database, read with python3-samba.
std::string dcAttribute(const Lab& lab, const std::string& account, const std::string& attribute)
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
res = db.search(base=db.domain_dn(), scope=ldb.SCOPE_SUBTREE,
                expression="(sAMAccountName=%s)" % ldb.binary_encode(account), attrs=[attr])
v = res[0].get(attr, idx=0)
if attr == "objectSid":
    print(str(ndr_unpack(security.dom_sid, v)).split("-")[-1])
else:
    print("" if v is None else str(v))
)PY", lab.dir() + "/dc", account, attribute},
                                         "", false);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::string text = run.output;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// labuser's NTLMv2 response to the challenge (an 8-byte server challenge),
// and the user session key the DC must hand back.
struct Ntlmv2 {
    std::string response;
    std::string userSessionKey;
};

Ntlmv2 ntlmv2(const std::string& password, const std::string& user, const std::string& domain,
              const std::string& challenge)
{
    const std::string v2 = vexo::ntlmV2Hash(vexo::ntPasswordHash(password), user, domain);
    std::string blob = std::string("\x01\x01\0\0\0\0\0\0", 8);
    const uint64_t now = (static_cast<uint64_t>(std::time(nullptr)) + 11644473600ULL) * 10000000ULL;
    for (int i = 0; i < 8; ++i)
        blob += static_cast<char>(now >> (8 * i));
    blob += std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    blob += std::string(4, '\0');
    auto avPair = [](uint16_t id, const std::string& ascii) {
        std::string units;
        for (char c : ascii)
            units += std::string{c, '\0'};
        return std::string{static_cast<char>(id), 0, static_cast<char>(units.size()), 0} + units;
    };
    blob += avPair(2, domain) + avPair(1, "CLIENT") + std::string(4, '\0');
    blob += std::string(4, '\0');
    vexo::HMacMD5 mac(v2, 23, 100);
    const std::string proof = mac.hash((challenge + blob).data(), challenge.size() + blob.size());
    Ntlmv2 out;
    out.response = proof + blob;
    out.userSessionKey = mac.hash(proof.data(), proof.size());
    return out;
}

class MsrpcNetlogonPeer : public testing::Test {
protected:
    void SetUp() override
    {
        m_lab = std::make_unique<Lab>(Lab::fromEnvironment());
        m_kerberos = std::make_unique<Lab>(m_lab->kerberosFixture());
        m_cache = "FILE:" + m_dir.path() + "/ccache";
        const auto kinit = vexo::test::runTool({"kinit", "-k", "-t", m_kerberos->clientKeytab(), "-c", m_cache,
                                                m_kerberos->clientPrincipal()});
        ASSERT_EQ(kinit.exitCode, 0) << kinit.output;
        const std::string& realm = m_lab->realm();
        m_workgroup = realm.substr(0, realm.find('.'));
        m_host = std::make_unique<ScopedKey>("kset.prew2k.host", "CLIENT");
        m_domain = std::make_unique<ScopedKey>("kset.domain", m_lab->domain());
        m_keytab = std::make_unique<ScopedKey>("agentrix.krb5.keytab", m_kerberos->clientKeytab());
        m_password = Lab::readSecret(m_lab->userPasswordFile()).str();
        std::string user;
        m_ntHash = vexo::getMachineNtHash(user, true).str();
        m_smb = std::make_shared<vexo::SMBClient>(realm.c_str(), "\\\\" + m_lab->dcName() + "\\IPC$", "IPC",
                                                  m_cache.c_str());
        m_smb->connect();
    }

    void TearDown() override
    {
        if (m_smb)
            m_smb->disconnect();
    }

    std::shared_ptr<vexo::SmbFH> openNetlogonPipe()
    {
        using T = vexo::SMBRPCTransport;
        return m_smb->openFile("\\NetLogon", T::PIPE_DISPOSITION, 0, T::PIPE_ACCESS, 0, 0, T::PIPE_OPTIONS,
                               T::PIPE_SHARE, 0, T::PIPE_IMPERSONATION);
    }

    // A NETLOGON client on a pipe of its own, bound with the provider (none
    // for an unauthenticated bind).
    std::unique_ptr<NetLogon> boundClient(std::shared_ptr<vexo::RpcSec> sec)
    {
        auto transport = std::make_shared<vexo::SMBRPCTransport>(m_smb);
        transport->setPipeHandle(openNetlogonPipe());
        auto client = sec ? std::make_unique<NetLogon>(transport, sec) : std::make_unique<NetLogon>(transport);
        client->bind("NETLOGON", 0);
        return client;
    }

    // A client on a pipe of its own sealed under the channel's key, its
    // calls without authenticators.
    std::unique_ptr<NetLogon> sealedClient(vexo::SecureChannel& channel)
    {
        auto sec = std::make_shared<vexo::RpcSecChannel>(m_workgroup, "CLIENT", channel.getSessKey(),
                                                         channel.netlogon().negotiateFlags());
        auto client = boundClient(sec);
        client->logon("DC1", "CLIENT", m_ntHash, NetLogon::SCHANNEL_FLAGS, true);
        return client;
    }

    void expectNetworkLogon(NetLogon& client)
    {
        const std::string challenge("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
        const Ntlmv2 right = ntlmv2(m_password, "labuser", m_workgroup, challenge);
        m_responses.push_back(right.response);
        std::string key, validation;
        const uint32_t status =
            client.samLogonNetworkLogon("labuser", m_workgroup, challenge, right.response, "", 0, key, validation);
        ASSERT_EQ(status, 0u);
        EXPECT_EQ(toHex(key), toHex(right.userSessionKey));
        vexo::PacInfo info;
        vexo::parseNtlmLogonInfo(validation, info);
        EXPECT_EQ(lower(info.EffectiveName), "labuser");
        EXPECT_EQ(std::to_string(info.UserID), dcAttribute(*m_lab, "labuser", "objectSid"));
        EXPECT_EQ(lower(info.LogonDomainName), lower(m_workgroup));

        const Ntlmv2 wrong = ntlmv2(m_password + "x", "labuser", m_workgroup, challenge);
        m_responses.push_back(wrong.response);
        EXPECT_EQ(client.samLogonNetworkLogon("labuser", m_workgroup, challenge, wrong.response, "", 0, key,
                                              validation),
                  kWrongPassword);
    }

    // No record holds a key or a response.
    void expectNoSecretsLogged(const std::vector<std::string>& secrets)
    {
        const auto records = vexo::test::RecordCapture::take();
        EXPECT_FALSE(records.empty());
        for (const std::string& secret : secrets) {
            const std::string hexLower = lower(toHex(secret));
            std::string hexUpper = hexLower;
            for (char& c : hexUpper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            for (const std::string& r : records) {
                EXPECT_EQ(r.find(hexLower), std::string::npos) << r;
                EXPECT_EQ(r.find(hexUpper), std::string::npos) << r;
                // The hex dumps write bytes apart: the first 8 of them.
                std::string spaced;
                for (size_t i = 0; i < 8 && 2 * i + 1 < hexLower.size(); ++i)
                    spaced += (i ? " " : "") + hexLower.substr(2 * i, 2);
                EXPECT_EQ(lower(r).find(spaced), std::string::npos) << r;
            }
        }
    }

    vexo::test::ScratchDir m_dir{"netlogon-peer"};
    std::unique_ptr<Lab> m_lab;
    std::unique_ptr<Lab> m_kerberos;
    std::unique_ptr<ScopedKey> m_host, m_domain, m_keytab;
    std::string m_cache;
    std::string m_workgroup;
    std::string m_password;
    std::string m_ntHash;
    std::shared_ptr<vexo::SMBClient> m_smb;
    std::vector<std::string> m_responses;
};

TEST_F(MsrpcNetlogonPeer, SecureChannelCarriesSealedLogonsAndDomainQueries)
{
    vexo::test::RecordCapture capture("smb", vexo::Logger::TRACE);
    auto transport = std::make_shared<vexo::SMBRPCTransport>(m_smb);
    vexo::SecureChannel channel(m_smb, transport);
    EXPECT_TRUE(channel.getSessKey().empty());
    channel.open(m_workgroup, "DC1");
    channel.open(m_workgroup, "DC1");  // once only
    const std::string key = channel.getSessKey();
    NetLogon& setUp = channel.netlogon();
    ASSERT_TRUE(setUp.loggedOn());
    EXPECT_EQ(setUp.negotiateFlags() & 0x01000000, 0x01000000u);
    const auto oracle = vexo::test::runTool(
        {"/usr/bin/python3", "-c",
         "import sys, binascii as b\nfrom impacket.dcerpc.v5 import nrpc\n"
         "print(b.hexlify(nrpc.ComputeSessionKeyAES('', *(b.unhexlify(a) for a in sys.argv[2:4]), "
         "b.unhexlify(sys.argv[1]))).decode())\n",
         toHex(m_ntHash), toHex(setUp.clientChallenge()), toHex(setUp.serverChallenge())},
        "", false);
    ASSERT_EQ(oracle.exitCode, 0) << oracle.output;
    EXPECT_EQ(toHex(key), words(oracle.output).at(0));

    // A second pipe under the channel's key, sealed.
    auto sec = std::make_shared<vexo::RpcSecChannel>(m_workgroup, "client", key, setUp.negotiateFlags());
    EXPECT_EQ(sec->authLevel(), 6);
    auto client = boundClient(sec);
    client->logon("DC1", "CLIENT", m_ntHash, NetLogon::SCHANNEL_FLAGS, true);
    expectNetworkLogon(*client);
    EXPECT_GT(sec->seqNum(), 4u);

    // Domain queries.
    vexo::DomainControllerInfo dc;
    EXPECT_EQ(client->getDcNameEx2("\\\\DC1", m_lab->domain(), nullptr, 0x40000000, dc), 0u);
    EXPECT_EQ(lower(dc.domainControllerName), "\\\\" + lower(m_lab->dcName()));
    EXPECT_EQ(dc.domainControllerAddress, "\\\\" + m_lab->dcIp());
    EXPECT_EQ(dc.dcSiteName, "Default-First-Site-Name");
    EXPECT_EQ(lower(dc.domainName), lower(m_lab->domain()));

    vexo::WorkstationInfo ws;
    ws.dnsHostName = "client." + m_lab->domain();
    ws.osName = "Vexo Test OS " + std::to_string(std::time(nullptr));
    ws.majorVersion = 6;
    ws.minorVersion = 1;
    ws.buildNumber = 8700 + static_cast<uint32_t>(std::time(nullptr) % 100);
    ws.csdVersion = "Service Pack 9";
    EXPECT_EQ(client->getDomainInfo(ws), 0u);
    EXPECT_EQ(dcAttribute(*m_lab, "CLIENT$", "operatingSystem"), ws.osName);
    EXPECT_NE(dcAttribute(*m_lab, "CLIENT$", "operatingSystemVersion").find(std::to_string(ws.buildNumber)),
              std::string::npos);

    // Samba's DC does not implement NetrEnumerateTrustedDomainsEx: its
    // refusal (nca_s_op_rng_error) reaches the caller, the list untouched.
    vexo::ADObjectList trusts;
    const auto enumerated = rpcOutcome([&] { client->getDomainTrusts("\\\\DC1", trusts); });
    EXPECT_EQ(enumerated.code, 0x1C010002u) << enumerated.text;
    EXPECT_TRUE(trusts->empty());

    channel.close();
    expectNoSecretsLogged({key, client->sessionKey(), m_responses.at(0), m_responses.at(1)});
}

TEST_F(MsrpcNetlogonPeer, PacOfARealTicketIsValidated)
{
    auto transport = std::make_shared<vexo::SMBRPCTransport>(m_smb);
    vexo::SecureChannel channel(m_smb, transport);
    channel.open(m_workgroup, "DC1");
    auto client = sealedClient(channel);

    vexo::PacInfo info;
    labUserPac(*m_lab, *m_kerberos, m_password, info);
    ASSERT_FALSE(info.serverSignature.Signature.empty());

    for (const bool flip : {false, true}) {
        SCOPED_TRACE(flip);
        vexo::PacInfo sent = info;
        if (flip)
            sent.serverSignature.Signature[0] = static_cast<char>(sent.serverSignature.Signature[0] ^ 1);
        std::string message, encrypted, validation;
        sent.buildVerifyPacRequest(message);
        client->encryptLogonData(message, encrypted);
        const uint32_t status = client->samLogonGenericInfo("Kerberos", m_workgroup, encrypted, validation);
        if (flip)
            EXPECT_NE(status, 0u);
        else
            EXPECT_EQ(status, 0u);
    }
}

// What the DC really answers the calls this system makes over NETLOGON
// (the channel's set-up, labuser's sealed logons, a PAC validation, the
// domain controller and domain information), measured on the wire: far
// below the bound a reassembled response may reach.
TEST_F(MsrpcNetlogonPeer, RealAnswersStayFarBelowTheResponseBound)
{
    vexo::test::TsharkCapture wire("tcp port 445 and host " + m_lab->dcIp(), "lab0");
    auto transport = std::make_shared<vexo::SMBRPCTransport>(m_smb);
    vexo::SecureChannel channel(m_smb, transport);
    channel.open(m_workgroup, "DC1");
    auto client = sealedClient(channel);
    expectNetworkLogon(*client);
    vexo::PacInfo info;
    labUserPac(*m_lab, *m_kerberos, m_password, info);
    std::string message, encrypted, validation;
    info.buildVerifyPacRequest(message);
    client->encryptLogonData(message, encrypted);
    EXPECT_EQ(client->samLogonGenericInfo("Kerberos", m_workgroup, encrypted, validation), 0u);
    vexo::DomainControllerInfo dc;
    EXPECT_EQ(client->getDcNameEx2("\\\\DC1", m_lab->domain(), nullptr, 0x40000000, dc), 0u);
    vexo::WorkstationInfo ws;
    ws.dnsHostName = "client." + m_lab->domain();
    ws.osName = "Vexo Test OS";
    EXPECT_EQ(client->getDomainInfo(ws), 0u);
    channel.close();

    const std::vector<uint64_t> sizes = vexo::test::responseSizes(wire);
    ASSERT_GE(sizes.size(), 8u) << "bind, set-up, two logons, a validation and two queries";
    const uint64_t largest = vexo::test::largestResponse(wire);
    std::cout << "NETLOGON responses: " << sizes.size() << ", the largest " << largest << " bytes" << std::endl;
    RecordProperty("largestNetlogonResponse", std::to_string(largest));
    EXPECT_GT(largest, 0u);
    EXPECT_LE(largest * 64, vexo::RPCClient::MAX_RESPONSE);
}

// Integrity only: the default DC (which requires sealing) takes the signed
// bind and call and refuses the logon with access denied, in a response
// whose signature verifies; the schannel-relaxed DC logs the user on.
TEST_F(MsrpcNetlogonPeer, IntegrityOnlyIsRefusedByTheDefaultDc)
{
    auto transport = std::make_shared<vexo::SMBRPCTransport>(m_smb);
    vexo::SecureChannel channel(m_smb, transport);
    channel.open(m_workgroup, "DC1");
    ScopedKey level(vexo::RpcSecChannel::LEVEL_KEY, "5");
    auto sec = std::make_shared<vexo::RpcSecChannel>(m_workgroup, "CLIENT", channel.getSessKey(),
                                                     channel.netlogon().negotiateFlags());
    EXPECT_EQ(sec->authLevel(), 5);
    auto client = boundClient(sec);
    client->logon("DC1", "CLIENT", m_ntHash, NetLogon::SCHANNEL_FLAGS, true);
    const std::string challenge(8, '\x42');
    std::string key, validation;
    EXPECT_EQ(client->samLogonNetworkLogon("labuser", m_workgroup, challenge,
                                           ntlmv2(m_password, "labuser", m_workgroup, challenge).response, "", 0,
                                           key, validation),
              0xC0000022u);
    EXPECT_EQ(sec->seqNum(), 6u);
}

TEST_F(MsrpcNetlogonPeer, RelaxedDcTakesAuthenticatedLogonsWithoutSchannel)
{
    m_smb->disconnect();
    Lab::DcProfile relaxed(*m_lab, "schannel-relaxed");
    m_smb = std::make_shared<vexo::SMBClient>(m_lab->realm().c_str(), "\\\\" + m_lab->dcName() + "\\IPC$", "IPC",
                                              m_cache.c_str());
    m_smb->connect();
    auto client = boundClient(nullptr);
    client->logon("DC1", "CLIENT", m_ntHash, vexo::SamLogonParams::DEFAULT_FLAGS, true);
    const std::string before = client->storedCredential();
    expectNetworkLogon(*client);
    // Two authenticated calls moved the chain; their return authenticators
    // were checked.
    EXPECT_NE(client->storedCredential(), before);
    vexo::WorkstationInfo ws;
    ws.osName = "Vexo Relaxed";
    EXPECT_EQ(client->getDomainInfo(ws), 0u);

    // Integrity only is enough for this DC.
    vexo::test::RecordCapture capture("smb", vexo::Logger::TRACE);
    auto transport = std::make_shared<vexo::SMBRPCTransport>(m_smb);
    vexo::SecureChannel channel(m_smb, transport);
    channel.open(m_workgroup, "DC1");
    ScopedKey level(vexo::RpcSecChannel::LEVEL_KEY, "5");
    auto sec = std::make_shared<vexo::RpcSecChannel>(m_workgroup, "CLIENT", channel.getSessKey(),
                                                     channel.netlogon().negotiateFlags());
    auto signedOnly = boundClient(sec);
    signedOnly->logon("DC1", "CLIENT", m_ntHash, NetLogon::SCHANNEL_FLAGS, true);
    m_responses.clear();
    expectNetworkLogon(*signedOnly);
    expectNoSecretsLogged({channel.getSessKey(), signedOnly->sessionKey(), m_responses.at(0), m_responses.at(1)});
}

}  // namespace
