// NETLOGON logons over a DC double: the request stubs of both operations
// and both logon levels equal python3-samba's NDR encoding of the same
// call (referents restarting with every call), the DC double checks the
// authenticators and returns its own, replies packed by python3-samba are
// read (the user session key, the Ex reply's shape, DataLength 0, an
// all-zero key), refusals before anything is sent, and the parameter
// record's dump lines.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/kcrypt.h"
#include "krb5/pac.h"
#include "msrpc/netlogon.h"
#include "msrpc/rpcsec.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "tests/msrpc/support/netlogon_dc.h"
#include "tests/msrpc/support/rpc_outcome.h"
#include "tests/runtime/record_capture.h"
#include "tests/smb/support/smb_bytes.h"
#include "tests/support/netenv.h"

namespace netlogon_logon {

using vexo::NetLogon;
using vexo::test::fromHex;
using vexo::test::NetlogonDc;
using vexo::test::ResponderTransport;
using vexo::test::rpcOutcome;
using vexo::test::RpcAnswer;
using vexo::test::StubReader;
using vexo::test::toHex;

// python3-samba's NDR of NETLOGON calls; the argument is a JSON object.
const char* const kNdr = R"PY(
import sys, json
from samba.dcerpc import netlogon, lsa, security
from samba import ndr
a = json.loads(sys.argv[1])
def setstr(o, f, t):
    if not t:
        return
    for k in (lsa.String, lsa.StringLarge):
        s = k(); s.string = t
        try:
            setattr(o, f, s); return
        except TypeError: pass
    raise Exception(f)
def auth(cred, ts):
    x = netlogon.netr_Authenticator(); x.cred = netlogon.netr_Credential()
    x.cred.data = list(bytes.fromhex(cred)); x.timestamp = ts; return x
ex = a['ex']
r = netlogon.netr_LogonSamLogonEx() if ex else netlogon.netr_LogonSamLogon()
if a['mode'] == 'request':
    r.in_server_name = a['server']; r.in_computer_name = a['computer']
    ident = netlogon.netr_IdentityInfo()
    setstr(ident, 'domain_name', a['domain'])
    ident.parameter_control = a.get('pc', 0)
    if a['level'] == 2:
        ident.logon_id = 0x5555555555555555
        setstr(ident, 'account_name', a['user']); setstr(ident, 'workstation', a['ws'])
        info = netlogon.netr_NetworkInfo(); info.identity_info = ident
        info.challenge = list(bytes.fromhex(a['challenge']))
        nt = netlogon.netr_ChallengeResponse(); d = bytes.fromhex(a['nt'])
        nt.length = nt.size = len(d); nt.data = list(d); info.nt = nt
        info.lm = netlogon.netr_ChallengeResponse()
    else:
        ident.logon_id = 0
        info = netlogon.netr_GenericInfo(); info.identity_info = ident
        setstr(info, 'package_name', a['package'])
        d = bytes.fromhex(a['data']); info.length = len(d); info.data = list(d)
    r.in_logon_level = a['level']; r.in_logon = info; r.in_validation_level = a['validation']
    if ex:
        r.in_flags = 0
    else:
        r.in_credential = auth(a['cred'], a['ts']); r.in_return_authenticator = auth('00' * 8, 0)
    print(ndr.ndr_pack_in(r).hex())
else:
    r.in_validation_level = a['validation']
    if a['validation'] == 3:
        v = netlogon.netr_SamInfo3(); b = netlogon.netr_SamBaseInfo()
        setstr(b, 'account_name', a['user']); b.rid = a['rid']
        b.key = netlogon.netr_UserSessionKey(); b.key.key = list(bytes.fromhex(a['key']))
        b.domain_sid = security.dom_sid(a['sid']); setstr(b, 'logon_domain', a['domain'])
        b.primary_gid = 513
        v.base = b
    else:
        v = netlogon.netr_GenericInfo2(); d = bytes.fromhex(a['data']); v.length = len(d); v.data = list(d)
    r.out_validation = v; r.out_authoritative = 1; r.result = a.get('status', 0)
    if ex:
        r.out_flags = 0
    else:
        r.out_return_authenticator = auth(a['cred'], a['ts'])
    print(ndr.ndr_pack_out(r).hex())
)PY";

std::string quote(const std::string& s) { return "\"" + s + "\""; }

// The JSON object of the pairs (values already JSON).
std::string json(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string out = "{";
    for (const auto& [k, v] : pairs)
        out += (out.size() > 1 ? "," : "") + quote(k) + ":" + v;
    return out + "}";
}

std::string ndr(const std::string& arguments)
{
    const auto run = vexo::test::runTool({"/usr/bin/python3", "-c", kNdr, arguments}, "", false);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::istringstream in(run.output);
    std::string hex;
    in >> hex;
    return fromHex(hex);
}

// A provider that reports the secure-channel type and protects nothing:
// the client then takes the Ex call.
struct ChannelTyped : vexo::RpcSec {
    ChannelTyped() { m_type = AUTH_NETLOGON; }
};

struct LogonRig {
    std::shared_ptr<ResponderTransport> transport = std::make_shared<ResponderTransport>();
    NetlogonDc dc;
    std::unique_ptr<NetLogon> client;
    // The reply of the next logon (given the request's authenticator).
    std::function<std::string(const std::string& cred, uint32_t ts)> reply;
    // Authenticators the DC double checked, and their verdicts.
    std::vector<bool> verified;
    bool corruptReturn = false;

    explicit LogonRig(bool ex)
    {
        dc.machineKey = fromHex("00112233445566778899aabbccddeeff");
        client = ex ? std::make_unique<NetLogon>(transport, std::make_shared<ChannelTyped>())
                    : std::make_unique<NetLogon>(transport);
        transport->respond = [this](uint16_t opnum, const std::string& stub) -> RpcAnswer {
            if (opnum == 4 || opnum == 15 || opnum == 26)
                return dc.answer(opnum, stub);
            std::string cred(8, '\0');
            uint32_t ts = 0;
            if (opnum == 2) {
                StubReader r(stub);
                const auto [in, stamp] = vexo::test::readLogonAuthenticator(r);
                verified.push_back(dc.stepAuthenticator(in, stamp, cred));
                ts = stamp;
                if (corruptReturn)
                    cred = dc.credential(vexo::test::addToFirstWord(dc.storedCredential, 1));
            }
            return {reply(toHex(cred), ts), 0};
        };
        client->logon("DC1", "CLIENT", dc.machineKey, 0x0017FFFF, true);
    }

    std::string lastStub() const { return transport->requests.back().stub; }
};

std::string encryptKey(const std::string& sessionKey, const std::string& clear)
{
    vexo::KCrypt aes(-200, sessionKey, 0);
    std::string out;
    aes.encrypt(clear.data(), clear.size(), out, nullptr);
    return out;
}

TEST(NetlogonLogon, NetworkLogonBothCallsAgreeWithSambaAndReadTheReply)
{
    const std::string challenge = fromHex("0123456789abcdef");
    const std::string nt = fromHex("00112233445566778899aabbccddeeff0101000000000000aabbccdd");
    const std::string userKey = fromHex("a1a2a3a4a5a6a7a8a9aaabacadaeafb0");
    for (const bool ex : {true, false}) {
        SCOPED_TRACE(ex ? "NetrLogonSamLogonEx" : "NetrLogonSamLogon");
        LogonRig rig(ex);
        rig.reply = [&](const std::string& cred, uint32_t ts) {
            return ndr(json({{"mode", quote("reply")}, {"ex", ex ? "true" : "false"}, {"validation", "3"},
                             {"user", quote("labuser")}, {"rid", "1103"},
                             {"key", quote(toHex(encryptKey(rig.client->sessionKey(), userKey)))},
                             {"sid", quote("S-1-5-21-1-2-3")}, {"domain", quote("VEXOLAB")}, {"cred", quote(cred)},
                             {"ts", std::to_string(ts)}}));
        };
        for (int call = 0; call < 2; ++call) {
            std::string key, validation;
            const uint32_t status = rig.client->samLogonNetworkLogon("labuser", "VEXOLAB", challenge, nt, "other",
                                                                     0x820, key, validation);
            EXPECT_EQ(status, 0u);
            EXPECT_EQ(toHex(key), toHex(userKey));
            const auto& seen = rig.transport->requests.back();
            EXPECT_EQ(seen.opnum, ex ? 39 : 2);
            std::vector<std::pair<std::string, std::string>> args{
                {"mode", quote("request")}, {"ex", ex ? "true" : "false"}, {"server", quote("\\\\\\\\DC1")},
                {"computer", quote("CLIENT")}, {"level", "2"}, {"validation", "3"},
                {"domain", quote("VEXOLAB")}, {"pc", "2080"}, {"user", quote("labuser")},
                {"ws", quote("\\\\\\\\CLIENT")}, {"challenge", quote(toHex(challenge))}, {"nt", quote(toHex(nt))}};
            if (!ex) {
                StubReader r(seen.stub);
                const auto [cred, ts] = vexo::test::readLogonAuthenticator(r);
                args.push_back({"cred", quote(toHex(cred))});
                args.push_back({"ts", std::to_string(ts)});
            }
            EXPECT_EQ(toHex(seen.stub), toHex(ndr(json(args)))) << "call " << call;
            // Both shapes: return authenticator (or zeros), union header,
            // SAM info; the decoder reads the user.
            vexo::PacInfo info;
            vexo::parseNtlmLogonInfo(validation, info);
            EXPECT_EQ(info.EffectiveName, "labuser");
            EXPECT_EQ(info.UserID, 1103u);
            if (ex) {
                EXPECT_EQ(validation.substr(0, 16), std::string(16, '\0'));
            }
        }
        if (!ex) {
            EXPECT_EQ(rig.verified, (std::vector<bool>{true, true}));
        }
    }
}

TEST(NetlogonLogon, ZeroKeyWrongReturnAuthenticatorAndRefusals)
{
    const std::string challenge = fromHex("0123456789abcdef");
    const std::string nt(24, '\x24');
    {
        LogonRig rig(true);
        rig.reply = [&](const std::string&, uint32_t) {
            return ndr(json({{"mode", quote("reply")}, {"ex", "true"}, {"validation", "3"},
                             {"user", quote("labuser")}, {"rid", "1103"},
                             {"key", quote(toHex(encryptKey(rig.client->sessionKey(), std::string(16, '\0'))))},
                             {"sid", quote("S-1-5-21-1-2-3")}, {"domain", quote("VEXOLAB")}}));
        };
        std::string key = "x", validation;
        EXPECT_EQ(rig.client->samLogonNetworkLogon("labuser", "VEXOLAB", challenge, nt, "", 0, key, validation),
                  0xC0000202u);
        EXPECT_EQ(key, std::string(16, '\0'));
        EXPECT_FALSE(validation.empty());
    }
    {
        LogonRig rig(false);
        rig.corruptReturn = true;
        rig.reply = [&](const std::string& cred, uint32_t ts) {
            return ndr(json({{"mode", quote("reply")}, {"ex", "false"}, {"validation", "3"},
                             {"user", quote("labuser")}, {"rid", "1103"}, {"key", quote(std::string(32, '1'))},
                             {"sid", quote("S-1-5-21-1-2-3")}, {"domain", quote("VEXOLAB")}, {"cred", quote(cred)},
                             {"ts", std::to_string(ts)}}));
        };
        std::string key, validation;
        const auto outcome = rpcOutcome(
            [&] { rig.client->samLogonNetworkLogon("labuser", "VEXOLAB", challenge, nt, "", 0, key, validation); });
        EXPECT_EQ(outcome.code, 0xC0000022u);
        EXPECT_EQ(outcome.text.rfind("NetLogon::samLogon - return authenticator mismatch: ", 0), 0u) << outcome.text;
        EXPECT_TRUE(validation.empty());
    }
    struct Row {
        size_t challenge;
        size_t response;
    };
    for (const Row& row : {Row{8, 23}, Row{7, 24}}) {
        LogonRig rig(true);
        const size_t before = rig.transport->requests.size();
        vexo::test::RecordCapture capture("smb.rpc.netlogon", vexo::Logger::DEBUG);
        std::string key, validation;
        const auto outcome = rpcOutcome([&] {
            rig.client->samLogonNetworkLogon("labuser", "VEXOLAB", std::string(row.challenge, 'c'),
                                             std::string(row.response, 'r'), "", 0, key, validation);
        });
        const std::string text = "NetLogon::samLogonNetworkLogon - wrong challenge (" + std::to_string(row.challenge) +
                                 ") or response (" + std::to_string(row.response) + ") size";
        EXPECT_EQ(outcome.code, 0xC000000Du);
        EXPECT_EQ(outcome.text.rfind(text + ": ", 0), 0u) << outcome.text;
        EXPECT_EQ(rig.transport->requests.size(), before);
        EXPECT_EQ(vexo::test::RecordCapture::matching("'labuser' " + text).size(), 1u);
    }
}

TEST(NetlogonLogon, GenericLogonBothCalls)
{
    const std::string data = fromHex("030000001000000010ffffff10000000") + std::string(32, '\x5c');
    for (const bool ex : {true, false}) {
        SCOPED_TRACE(ex ? "NetrLogonSamLogonEx" : "NetrLogonSamLogon");
        LogonRig rig(ex);
        std::string answer = "0a0b0c";
        rig.reply = [&](const std::string& cred, uint32_t ts) {
            return ndr(json({{"mode", quote("reply")}, {"ex", ex ? "true" : "false"}, {"validation", "5"},
                             {"data", quote(answer)}, {"cred", quote(cred)}, {"ts", std::to_string(ts)}}));
        };
        std::string validation;
        EXPECT_EQ(rig.client->samLogonGenericInfo("Kerberos", "VEXOLAB", data, validation), 0u);
        EXPECT_EQ(toHex(validation), answer);
        const auto& seen = rig.transport->requests.back();
        std::vector<std::pair<std::string, std::string>> args{
            {"mode", quote("request")}, {"ex", ex ? "true" : "false"}, {"server", quote("\\\\\\\\DC1")},
            {"computer", quote("CLIENT")}, {"level", "4"}, {"validation", "5"}, {"domain", quote("VEXOLAB")},
            {"package", quote("Kerberos")}, {"data", quote(toHex(data))}};
        if (!ex) {
            StubReader r(seen.stub);
            const auto [cred, ts] = vexo::test::readLogonAuthenticator(r);
            args.push_back({"cred", quote(toHex(cred))});
            args.push_back({"ts", std::to_string(ts)});
        }
        EXPECT_EQ(toHex(seen.stub), toHex(ndr(json(args))));
        answer = "";
        validation = "stale";
        EXPECT_EQ(rig.client->samLogonGenericInfo("WDigest", "VEXOLAB", data, validation), 0u);
        EXPECT_TRUE(validation.empty());
        const auto lower = rpcOutcome([&] { rig.client->samLogonGenericInfo("kerberos", "VEXOLAB", data, validation); });
        EXPECT_EQ(lower.code, 0xC000000Du);
        EXPECT_EQ(lower.text.rfind("NetLogon::samLogonGenericInfo, invalid package name: kerberos: ", 0), 0u);
    }
}

TEST(NetlogonLogon, ParameterRecordDumpsLengthsOnly)
{
    vexo::SamLogonParams params;
    params.domain = "VEXOLAB";
    params.serverDnsName = "dc1%s.vexolab.test";
    params.localHostName = "CLIENT";
    params.user = "labuser";
    params.challenge = fromHex("0123456789abcdef");
    params.ntResponse = std::string(24, '\x7e');
    {
        vexo::test::RecordCapture netlogon("smb.rpc.netlogon", vexo::Logger::DEBUG);
        vexo::test::RecordCapture rpc("smb.rpc.rpcclient", vexo::Logger::DEBUG);
        params.dump();
        const auto lines = vexo::test::RecordCapture::take();
        std::string all;
        for (const auto& l : lines)
            all += l + "\n";
        for (const char* expected :
             {"SamLogon In Parameters:", "domain: VEXOLAB", "serverDnsName: dc1%s.vexolab.test",
              "serverShortName: <NULL>", "credCacheName: <NULL>", "ntStatus: 0x0", "localHostName: CLIENT",
              "user: labuser", "challenge: 8 bytes", "ntresponse: 24 bytes", "authLevel: 0x1a",
              "negFlags: 0x17ffff"})
            EXPECT_NE(all.find(expected), std::string::npos) << expected << "\n" << all;
        EXPECT_EQ(all.find("0123456789"), std::string::npos);
        EXPECT_EQ(all.find("7E7E7E"), std::string::npos);
    }
    {
        vexo::test::RecordCapture netlogon("smb.rpc.netlogon", vexo::Logger::INFO);
        vexo::test::RecordCapture rpc("smb.rpc.rpcclient", vexo::Logger::INFO);
        params.dump();
        const auto lines = vexo::test::RecordCapture::take();
        EXPECT_TRUE(lines.empty()) << lines.size() << " [" << (lines.empty() ? "" : lines[0]) << "]";
    }
}

}  // namespace netlogon_logon
