// NETLOGON's secure-channel set-up: session keys and credentials against
// impacket's nrpc module (and Cryptodome's DES for the DES key), the
// requests a DC double sees (flags, the AES fall-back, faults, weak DES
// keys, a wrong server credential) and the authenticator chain with its
// return authenticators.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/kcrypt.h"
#include "msrpc/netlogon.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
#include "tests/msrpc/support/netlogon_dc.h"
#include "tests/msrpc/support/rpc_outcome.h"
#include "tests/runtime/scoped_key.h"
#include "tests/smb/support/smb_bytes.h"
#include "tests/support/child.h"
#include "tests/support/netenv.h"

namespace netlogon_setup {

using vexo::NetLogon;
using vexo::test::fromHex;
using vexo::test::NetlogonDc;
using vexo::test::ResponderTransport;
using vexo::test::rpcOutcome;
using vexo::test::StubReader;
using vexo::test::toHex;

constexpr uint32_t kAes = 0x01000000;

std::mt19937& engine()
{
    static std::mt19937 e([] {
        const char* seed = std::getenv("VEXO_TEST_SEED");
        return seed != nullptr ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : 87u;
    }());
    return e;
}

std::string randomBytes(size_t n)
{
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(engine()());
    return out;
}

// Runs the script with the arguments; the words it printed.
std::vector<std::string> python(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = vexo::test::runTool(argv, "", false);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::istringstream in(run.output);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The DES session key and credential of the protocol, in Python.
const char* const kOracle =
    "import sys, binascii as b, struct, hmac, hashlib\n"
    "from impacket.dcerpc.v5 import nrpc\n"
    "from impacket import crypto\n"
    "from Cryptodome.Cipher import DES\n"
    "k, cc, sc = (b.unhexlify(a) for a in sys.argv[1:4])\n"
    "aes = nrpc.ComputeSessionKeyAES('', cc, sc, k)\n"
    "md5 = nrpc.ComputeSessionKeyStrongKey('', cc, sc, k)\n"
    "a = struct.unpack('<II', cc); c = struct.unpack('<II', sc)\n"
    "s = struct.pack('<II', (a[0] + c[0]) & 0xffffffff, (a[1] + c[1]) & 0xffffffff)\n"
    "d1 = DES.new(crypto.transformKey(k[0:7]), DES.MODE_ECB).encrypt(s)\n"
    "des = DES.new(crypto.transformKey(k[9:16]), DES.MODE_ECB).encrypt(d1) + b'\\0' * 8\n"
    "for key, cred in ((aes, nrpc.ComputeNetlogonCredentialAES(cc, aes)),\n"
    "                  (md5, nrpc.ComputeNetlogonCredential(cc, md5)),\n"
    "                  (des, nrpc.ComputeNetlogonCredential(cc, des))):\n"
    "    print(b.hexlify(key).decode(), b.hexlify(cred).decode())\n";

struct Rig {
    std::shared_ptr<ResponderTransport> transport = std::make_shared<ResponderTransport>();
    NetLogon client{transport};
    NetlogonDc dc;

    Rig()
    {
        dc.machineKey = randomBytes(16);
        dc.serverChallenge = randomBytes(8);
        transport->respond = [this](uint16_t opnum, const std::string& stub) { return dc.answer(opnum, stub); };
    }

    vexo::test::RpcOutcome logon(uint32_t flags, bool use3 = true)
    {
        return rpcOutcome([&] { client.logon("dc1.example.test", "HOST", dc.machineKey, flags, use3); });
    }
};

TEST(NetlogonKeys, SessionKeysAndCredentialsAgreeWithImpacket)
{
    struct Row {
        const char* name;
        uint32_t flags;
        std::vector<uint32_t> statuses;  // the DC's answers
        size_t set;                      // 0 AES, 1 MD5, 2 DES
    };
    const Row rows[] = {
        {"aes", 0x0017FFFF, {0}, 0},
        {"strong key after the AES refusal", 0x0017FFFF, {0xC0000022, 0}, 1},
        {"des after the AES refusal", 0x000001FF, {0xC0000022, 0}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (int round = 0; round < 3; ++round) {
            Rig rig;
            rig.dc.authenticateStatus = row.statuses;
            rig.dc.serverFlags = 0x600FFFFF;  // no AES
            const auto outcome = rig.logon(row.flags);
            ASSERT_TRUE(outcome.ok) << outcome.text;
            const auto words = python(kOracle, {toHex(rig.dc.machineKey), toHex(rig.client.clientChallenge()),
                                                toHex(rig.dc.serverChallenge)});
            ASSERT_EQ(words.size(), 6u);
            EXPECT_EQ(toHex(rig.client.sessionKey()), words[2 * row.set]);
            EXPECT_EQ(toHex(rig.client.clientCredential()), words[2 * row.set + 1]);
            EXPECT_EQ(rig.client.sessionKey(), rig.dc.sessionKey);
            EXPECT_TRUE(rig.client.loggedOn());
        }
    }
}

TEST(NetlogonKeys, DesKeyDropsTheCarryBetweenTheHalves)
{
    // A keytab whose arcfour key is the NT hash of "Password1".
    vexo::test::ScratchDir dir("netlogon-keytab");
    const std::string path = dir.path() + "/machine.keytab";
    const auto kt = vexo::test::runTool(
        {"ktutil"}, "addent -password -p CLIENT$@EXAMPLE.TEST -k 2 -e arcfour-hmac\nPassword1\nwkt " + path + "\nquit\n");
    ASSERT_EQ(kt.exitCode, 0) << kt.output;
    const std::string cc = fromHex("ffffffff00000000");
    const std::string sc = fromHex("0100000000000000");
    const auto words = python(kOracle, {toHex(vexo::ntPasswordHash("Password1")), toHex(cc), toHex(sc)});
    ASSERT_EQ(words.size(), 6u);
    // The sum is all zero: the same key as for zero challenges.
    const auto zero = python(kOracle, {toHex(vexo::ntPasswordHash("Password1")), std::string(16, '0'),
                                       std::string(16, '0')});
    ASSERT_EQ(zero.size(), 6u);
    EXPECT_EQ(words[4], zero[4]);
    EXPECT_EQ(words[4].substr(16), std::string(16, '0'));
    vexo::test::runInChild([&] {
        vexo::test::ScopedKey host("kset.prew2k.host", "CLIENT");
        vexo::test::ScopedKey domain("kset.domain", "example.test");
        vexo::test::ScopedKey keytab("agentrix.krb5.keytab", path);
        auto transport = std::make_shared<ResponderTransport>();
        NetLogon client(transport);
        // A new client negotiates nothing yet: the DES key.
        const std::string key = client.sessionKeyForChallenges(cc, sc);
        EXPECT_EQ(toHex(key), words[4]);
        EXPECT_EQ(client.clientChallenge(), cc);
        EXPECT_EQ(client.serverChallenge(), sc);
    });
}

TEST(NetlogonSetup, RequestsCarryTheNamesAndTheAesFlag)
{
    Rig rig;
    ASSERT_TRUE(rig.logon(0x0017FFFF).ok);
    const auto& requests = rig.transport->requests;
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].opnum, 4);
    EXPECT_EQ(requests[1].opnum, 26);
    StubReader challenge(requests[0].stub);
    EXPECT_EQ(challenge.u32(), 0x0014FCF8u);
    EXPECT_EQ(challenge.string(), "\\\\dc1.example.test");
    EXPECT_EQ(challenge.string(), "HOST");
    EXPECT_EQ(challenge.bytes(8), rig.client.clientChallenge());
    EXPECT_EQ(challenge.left(), 0u);
    StubReader auth(requests[1].stub);
    EXPECT_EQ(auth.u32(), 0x0014FCF8u);
    EXPECT_EQ(auth.string(), "\\\\dc1.example.test");
    EXPECT_EQ(auth.string(), "HOST$");
    EXPECT_EQ(auth.u16(), 2);
    EXPECT_EQ(auth.string(), "HOST");
    EXPECT_EQ(auth.bytes(8), rig.client.clientCredential());
    EXPECT_EQ(auth.u32(), 0x0117FFFFu);
    EXPECT_EQ(auth.left(), 0u);
    EXPECT_EQ(rig.client.negotiateFlags(), 0x0117FFFFu);
    EXPECT_EQ(rig.client.logonServer(), "\\\\dc1.example.test");
    EXPECT_EQ(rig.client.workstationName(), "\\\\HOST");
    EXPECT_EQ(rig.client.accountName(), "HOST$");
    // NetrServerAuthenticate2 when asked.
    Rig two;
    ASSERT_TRUE(two.logon(0x0017FFFF, false).ok);
    EXPECT_EQ(two.transport->requests[1].opnum, 15);
}

TEST(NetlogonSetup, AesRefusalsAndFaults)
{
    struct Row {
        const char* name;
        std::vector<uint32_t> statuses;
        uint32_t serverFlags;
        uint32_t fault;
        size_t authenticates;
        uint32_t code;
        const char* text;
    };
    const Row rows[] = {
        {"refused twice without AES at the DC", {0xC0000022}, 0x600FFFFF, 0, 2, 0xC000018D,
         "NetLogon::authenticate failed"},
        {"refused while the DC claims AES", {0xC0000022}, 0x612FFFFF, 0, 1, 0xC000018D,
         "NetLogon::authenticate failed"},
        {"another status", {0xC0000064}, 0x612FFFFF, 0, 1, 0xC0000064, "NetLogon::authenticate failed"},
        {"fault 5 on the challenge", {0}, 0x612FFFFF, 5, 0, 0xC000018D, "NetLogon::requestChallenge failed"},
        {"another fault on the challenge", {0}, 0x612FFFFF, 0x1C010003, 0, 0x1C010003,
         "NetLogon::requestChallenge failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.dc.authenticateStatus = row.statuses;
        rig.dc.serverFlags = row.serverFlags;
        rig.dc.challengeFault = row.fault;
        const auto outcome = rig.logon(0x0017FFFF);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.code, row.code);
        EXPECT_EQ(outcome.text.rfind(std::string(row.text) + ": ", 0), 0u) << outcome.text;
        EXPECT_EQ(rig.dc.clientCredentials.size(), row.authenticates);
        EXPECT_FALSE(rig.client.loggedOn());
        if (row.authenticates == 2) {
            // The same challenge, AES cleared, a new credential.
            EXPECT_EQ(rig.dc.clientChallenges.size(), 1u);
            EXPECT_EQ(rig.dc.requestedFlags[0], 0x0117FFFFu);
            EXPECT_EQ(rig.dc.requestedFlags[1], 0x0017FFFFu);
            EXPECT_NE(rig.dc.clientCredentials[0], rig.dc.clientCredentials[1]);
        }
    }
}

TEST(NetlogonSetup, WrongServerCredentialIsRefused)
{
    Rig rig;
    rig.dc.wrongServerCredential = true;
    const auto outcome = rig.logon(0x0017FFFF);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.code, 0xC0000022u);
    EXPECT_EQ(outcome.text.rfind("NetLogon::authenticate - server credential mismatch: ", 0), 0u) << outcome.text;
    EXPECT_FALSE(rig.client.loggedOn());
}

// DesEncrypt7 that reports a weak key for the first `weak` set-ups.
int g_weakLeft = 0;
void weakDes(const unsigned char* key7, const unsigned char* in, unsigned char* out, size_t n)
{
    if (g_weakLeft > 0) {
        --g_weakLeft;
        throw KerberosException(static_cast<int>(0x96C73ABB), "DesEncrypt - krb5_c_encrypt failed", __FILE__,
                                __LINE__);
    }
    vexo::DesEncrypt7(key7, in, out, n);
}

TEST(NetlogonSetup, WeakDesKeysAreRetriedNineTimes)
{
    for (const int weak : {9, 10}) {
        SCOPED_TRACE(weak);
        Rig rig;
        rig.dc.authenticateStatus = {0xC0000022, 0};
        rig.dc.serverFlags = 0x600FFFFF;
        rig.client.setDesCipher(&weakDes);
        g_weakLeft = weak;
        // Each set-up refuses AES once, then computes a DES key.
        rig.dc.authenticateStatus.assign(static_cast<size_t>(weak) + 1, 0xC0000022);
        rig.dc.authenticateStatus.push_back(0);
        int raisedCode = 0;
        try {
            rig.client.logon("dc1", "HOST", rig.dc.machineKey, 0x000001FF, true);
        } catch (const KerberosException& e) {
            raisedCode = e.rc();
        }
        EXPECT_EQ(rig.dc.clientChallenges.size(), 10u);
        if (weak == 9) {
            EXPECT_EQ(raisedCode, 0);
            EXPECT_TRUE(rig.client.loggedOn());
        } else {
            EXPECT_EQ(static_cast<uint32_t>(raisedCode), 0x96C73ABBu);
            EXPECT_FALSE(rig.client.loggedOn());
        }
        g_weakLeft = 0;
    }
}

TEST(NetlogonChain, AuthenticatorsAndReturnAuthenticators)
{
    Rig rig;
    const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    ASSERT_TRUE(rig.logon(0x0017FFFF).ok);
    NetLogon& c = rig.client;
    const uint32_t t = c.sequence();
    EXPECT_GE(t, before);
    uint32_t word = vexo::test::NetlogonDcWord(c.storedCredential());
    for (uint32_t step = 1; step <= 3; ++step) {
        const NetLogon::Authenticator a = c.makeAuthenticator();
        EXPECT_EQ(a.timestamp, t + 2 * step);
        word += t + 2 * step + 1;
        EXPECT_EQ(vexo::test::NetlogonDcWord(c.storedCredential()), word);
        std::string returned;
        ASSERT_TRUE(rig.dc.stepAuthenticator(a.credential, a.timestamp, returned)) << step;
        EXPECT_NO_THROW(c.checkReturnAuthenticator(returned, "NetLogon::test"));
    }
    // One off: refused.
    const NetLogon::Authenticator a = c.makeAuthenticator();
    std::string returned;
    ASSERT_TRUE(rig.dc.stepAuthenticator(a.credential, a.timestamp, returned));
    const std::string offByOne = rig.dc.credential(vexo::test::addToFirstWord(rig.dc.storedCredential, 1));
    const auto outcome = rpcOutcome([&] { c.checkReturnAuthenticator(offByOne, "NetLogon::test"); });
    EXPECT_EQ(outcome.code, 0xC0000022u);
    EXPECT_EQ(outcome.text.rfind("NetLogon::test - return authenticator mismatch: ", 0), 0u) << outcome.text;
}

}  // namespace netlogon_setup
