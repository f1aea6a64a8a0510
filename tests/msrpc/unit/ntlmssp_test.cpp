// The NTLMSSP engine against the published MS-NLMP 4.2.4 values (key
// exchange, derived keys, sealing and signing, the MIC of an exchange with
// a timestamp) and impacket's NTLMv2 computations over the engine's own
// blob, the message layouts, the flag rules, the running RC4 states and the
// wiping of secrets.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "crypto/kcrypt.h"
#include "msrpc/ntlmssp.h"
#include "runtime/error_util.h"
#include "tests/lrpc2/unit/lrpc2_free_watch.h"
#include "tests/smb/support/smb_bytes.h"
#include "tests/support/netenv.h"
#include "wire/netbuf.h"

namespace {

using vexo::NetBuf;
using vexo::NtlmSSP;
using vexo::test::fromHex;
using vexo::test::toHex;

// MS-NLMP 4.2.4: user "User", domain "Domain", password "Password".
const std::string kSessionBaseKey = "8de40ccadbc14a82f15cb0ad0de95ca3";
const std::string kEncryptedSessionKey = "c5dad2544fc9799094ce1ce90bc9d03e";
const std::string kClientSealKey = "59f600973cc4960a25480a7c196e4c58";
const std::string kClientSignKey = "4788dc861b4782f35d43fd98fe1a2d39";
const std::string kSealedPlaintext = "54e50165bf1936dc996020c1811b0f06fb5f";
const std::string kSealedChecksum = "7fb38ec5c55d4976";
const uint32_t kSpecFlags = 0xe28a8233;

std::string hexOf(const std::string& bytes) { return toHex(bytes); }

std::string utf16(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

std::string le16s(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32s(uint32_t v) { return le16s(static_cast<uint16_t>(v)) + le16s(static_cast<uint16_t>(v >> 16)); }

// A CHALLENGE message as a server sends it: target name "DOMAIN", flags,
// challenge, target information.
std::string challengeMessage(uint32_t flags, const std::string& challenge, const std::string& targetInfo)
{
    const std::string name = utf16("DOMAIN");
    std::string m("NTLMSSP\0", 8);
    m += le32s(2) + le16s(static_cast<uint16_t>(name.size())) + le16s(static_cast<uint16_t>(name.size())) + le32s(56);
    m += le32s(flags) + challenge + std::string(8, '\0');
    m += le16s(static_cast<uint16_t>(targetInfo.size())) + le16s(static_cast<uint16_t>(targetInfo.size())) +
         le32s(static_cast<uint32_t>(56 + name.size()));
    m += std::string(8, '\0') + name + targetInfo;
    return m;
}

// Target information without a timestamp.
const std::string kInfoWithoutTime = le16s(2) + le16s(12) + utf16("DOMAIN") + le16s(1) + le16s(12) + utf16("SERVER") +
                                     le32s(0);

// Target information with a timestamp pair of 0x55 bytes.
std::string targetInfoWithTime()
{
    return le16s(2) + le16s(12) + utf16("DOMAIN") + le16s(1) + le16s(12) + utf16("SERVER") + le16s(7) + le16s(8) +
           std::string(8, '\x55') + le32s(0);
}

// The same list with MsvAvFlags 0x2 before MsvAvEOL.
std::string withMicFlag(const std::string& infoWithTime)
{
    return infoWithTime.substr(0, infoWithTime.size() - 4) + le16s(6) + le16s(4) + le32s(2) + le32s(0);
}

std::unique_ptr<NtlmSSP> specEngine()
{
    return std::make_unique<NtlmSSP>("Domain", "COMPUTER", "User", "Password", kSpecFlags, 2, false);
}

TEST(NtlmKnownAnswers, KeyExchangeEncryptsTheExportedKeyUnderTheSessionBaseKey)
{
    // Version 1 computes no session key: the published one stays in place.
    auto engine = std::make_unique<NtlmSSP>("Domain", "COMPUTER", "User", "Password", kSpecFlags, 1, false);
    engine->setMsgType2(challengeMessage(kSpecFlags, fromHex("0123456789abcdef"), ""));
    engine->sessionBaseKey = fromHex(kSessionBaseKey);
    engine->exportedSessionKey = std::string(16, '\x55');
    const std::string auth = engine->ntlmAuth3();
    ASSERT_GE(auth.size(), 16u);
    EXPECT_EQ(hexOf(auth.substr(auth.size() - 16)), kEncryptedSessionKey);
    // The descriptor at 52 names those 16 bytes.
    EXPECT_EQ(hexOf(auth.substr(52, 8)), hexOf(le16s(16) + le16s(16) + le32s(static_cast<uint32_t>(auth.size() - 16))));
}

TEST(NtlmKnownAnswers, TheFourKeysAndTheSealAndSignExample)
{
    auto engine = specEngine();
    engine->computeFixedKeys(std::string(8, '\x55'), std::string(8, '\x55'), targetInfoWithTime());
    EXPECT_EQ(hexOf(engine->clientSealingKey), kClientSealKey);
    EXPECT_EQ(hexOf(engine->clientSigningKey), kClientSignKey);
    EXPECT_EQ(engine->exportedSessionKey, std::string(16, '\x55'));

    const std::string plaintext = utf16("Plaintext");
    const std::string seq(4, '\0');
    const std::string mac = engine->clientSignMac->hashBuffers({{seq.data(), 4}, {plaintext.data(), plaintext.size()}});
    NetBuf data;
    data.putData(plaintext.data(), plaintext.size());
    data.setCursor(0);
    engine->cryptOutbound(data, static_cast<uint32_t>(plaintext.size()));
    EXPECT_EQ(hexOf(std::string(reinterpret_cast<const char*>(data.start()), data.size())), kSealedPlaintext);
    NetBuf checksum;
    checksum.putData(mac.data(), 8);
    checksum.setCursor(0);
    engine->cryptOutbound(checksum, 8);
    EXPECT_EQ(hexOf(std::string(reinterpret_cast<const char*>(checksum.start()), 8)), kSealedChecksum);
}

TEST(NtlmKnownAnswers, Ntlmv2ResponseAgreesWithImpacket)
{
    auto engine = specEngine();
    const std::string info = targetInfoWithTime();
    engine->computeFixedKeys(std::string(8, '\x55'), std::string(8, '\x55'), info);
    EXPECT_EQ(engine->domain, "DOMAIN");
    const std::string blob = engine->ntResponse.substr(16);
    // RespType, HiRespType, reserved, timestamp, client challenge, Reserved3,
    // the target information (its timestamp asks for a MIC: MsvAvFlags 0x2
    // joins it before MsvAvEOL) and nothing after it.
    EXPECT_EQ(hexOf(blob), hexOf(fromHex("01010000 00000000") + std::string(16, '\x55') + le32s(0) +
                                 withMicFlag(info)));

    const std::string script =
        "import sys, binascii as b\n"
        "from impacket import ntlm\n"
        "user, pw, dom, sc, blob = sys.argv[1], sys.argv[2], sys.argv[3], b.unhexlify(sys.argv[4]), "
        "b.unhexlify(sys.argv[5])\n"
        "k = ntlm.NTOWFv2(user, pw, dom)\n"
        "proof = ntlm.hmac_md5(k, sc + blob)\n"
        "print(b.hexlify(k).decode(), b.hexlify(proof).decode(), b.hexlify(ntlm.hmac_md5(k, proof)).decode(),\n"
        "      b.hexlify(ntlm.SIGNKEY(0xe28a8233, b'\\x55'*16, 'Server')).decode(),\n"
        "      b.hexlify(ntlm.SEALKEY(0xe28a8233, b'\\x55'*16, 'Server')).decode())\n";
    const auto run = vexo::test::runTool({"/usr/bin/python3", "-c", script, "User", "Password", engine->domain,
                                          toHex(engine->serverChallenge), toHex(blob)},
                                         "", false);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::istringstream words(run.output);
    std::string ntowf, proof, sessionBase, serverSign, serverSeal;
    words >> ntowf >> proof >> sessionBase >> serverSign >> serverSeal;
    EXPECT_EQ(hexOf(vexo::ntlmV2Hash(vexo::ntPasswordHash("Password"), "User", "DOMAIN")), ntowf);
    EXPECT_EQ(hexOf(engine->ntResponse.substr(0, 16)), proof);
    EXPECT_EQ(hexOf(engine->sessionBaseKey), sessionBase);
    EXPECT_EQ(hexOf(engine->serverSigningKey), serverSign);
    EXPECT_EQ(hexOf(engine->serverSealingKey), serverSeal);
}

// Version 1: MS-NLMP 4.2.2's NTLM and LM responses, and the NTLM2 session
// response with client challenge 0x55 bytes as impacket's
// computeResponseNTLMv1 gives it.
TEST(NtlmKnownAnswers, Version1Responses)
{
    struct Row {
        const char* name;
        uint32_t flags;
        const char* nt;
        const char* lm;
    };
    const Row rows[] = {
        {"NtlmV1", 0x00000200, "67c43011f30298a2ad35ece64f16331c44bdbed927841f94",
         "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13"},
        {"Ntlm2Session", 0x00080200, "0218436b3174f6d96cefa2f71f22a63dabce5008400d403f",
         "555555555555555500000000000000000000000000000000"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        NtlmSSP engine("Domain", "COMPUTER", "User", "Password", r.flags, 1, true);
        engine.fixedValues = true;
        engine.setMsgType2(challengeMessage(r.flags, fromHex("0123456789abcdef"), ""));
        engine.genResponses();
        EXPECT_EQ(hexOf(engine.ntResponse), r.nt);
        EXPECT_EQ(hexOf(engine.lmResponse), r.lm);
        EXPECT_TRUE(engine.sessionBaseKey.empty());
    }
}

TEST(NtlmFlags, ChallengeFlagsRows)
{
    EXPECT_EQ(NtlmSSP::challengeFlags(0), 0xE008B297u);
    EXPECT_EQ(NtlmSSP::challengeFlags(0x60080237), 0x60890235u);
    EXPECT_EQ(NtlmSSP::challengeFlags(0x00000002), 0x00810001u);
}

// AUTHENTICATE carries what both sides asked for: the client's flags
// ANDed with the CHALLENGE's (the target types, which only a server sets,
// fall away with it).
TEST(NtlmFlags, AuthenticateCarriesTheFlagsBothSidesAskedFor)
{
    struct Row {
        const char* name;
        uint32_t client;
        uint32_t server;
        uint32_t expected;
    };
    const Row rows[] = {
        {"the RPC provider, a domain's server", 0x60080235, 0xE2898215, 0x60080215},
        {"the RPC provider, MS-NLMP 4.2.4's CHALLENGE", 0x60080235, kSpecFlags, 0x60080231},
        {"the default set", NtlmSSP::DEFAULT_FLAGS, 0xE2898215, 0xE0088215},
        {"a server without KEY_EXCH, SEAL and 56", 0x60080235, 0xA2898205, 0x20080205},
        {"MS-NLMP 4.2.4's flags on both sides", kSpecFlags, kSpecFlags, kSpecFlags},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        NtlmSSP engine("dom", "WS", "user", "pw", r.client, 2, false);
        engine.genNegotiate();
        engine.setMsgType2(challengeMessage(r.server, fromHex("0011223344556677"), kInfoWithoutTime));
        const std::string auth = engine.ntlmAuth3();
        EXPECT_EQ(hexOf(auth.substr(60, 4)), hexOf(le32s(r.expected)));
        // No timestamp, no MIC: the payload starts at 64; no LM response
        // (length 0, offset 0) and the NT response first.
        EXPECT_EQ(hexOf(auth.substr(12, 8)), hexOf(std::string(8, '\0')));
        EXPECT_EQ(hexOf(auth.substr(24, 4)), hexOf(le32s(64)));
    }
}

// MS-NLMP 4.2.4's exchange (User, Domain, Password, COMPUTER, the server
// challenge 0123456789abcdef, the CHALLENGE's AV pairs and Time 0 as an
// MsvAvTimestamp pair, RandomSessionKey 0x55 bytes): the AUTHENTICATE
// carries Version and MIC before its payload, MsvAvFlags 0x2 in the blob,
// and the MIC is HMAC-MD5 under the exported key over NEGOTIATE, CHALLENGE
// and AUTHENTICATE with its MIC zero, as Python's hmac computes it.
TEST(NtlmMic, ATimestampedChallengeIsAnsweredWithAMic)
{
    const std::string specPairs = fromHex("02000c0044006f006d00610069006e00 01000c00530065007200760065007200");
    const std::string info = specPairs + le16s(7) + le16s(8) + std::string(8, '\0') + le32s(0);
    auto engine = specEngine();
    const std::string negotiate = engine->genNegotiate();
    const std::string challenge = challengeMessage(kSpecFlags, fromHex("0123456789abcdef"), info);
    engine->setMsgType2(challenge);
    engine->fixedValues = true;  // the exported key becomes MS-NLMP's RandomSessionKey
    const std::string auth = engine->ntlmAuth3();
    ASSERT_EQ(engine->exportedSessionKey, std::string(16, '\x55'));

    EXPECT_EQ(hexOf(auth.substr(64, 8)), hexOf(std::string(8, '\0'))) << "Version";
    EXPECT_EQ(hexOf(auth.substr(20, 8)),
              hexOf(le16s(static_cast<uint16_t>(engine->ntResponse.size())) +
                    le16s(static_cast<uint16_t>(engine->ntResponse.size())) + le32s(88)))
        << "the NT response opens the payload after the MIC";
    EXPECT_EQ(auth.substr(88, engine->ntResponse.size()), engine->ntResponse);
    const std::string blob = engine->ntResponse.substr(16);
    EXPECT_EQ(hexOf(blob.substr(28)), hexOf(withMicFlag(info)));

    std::string zeroed = auth;
    zeroed.replace(72, 16, std::string(16, '\0'));
    const std::string script =
        "import sys, hmac, hashlib, binascii as b\n"
        "m = b''.join(b.unhexlify(a) for a in sys.argv[2:])\n"
        "print(hmac.new(b.unhexlify(sys.argv[1]), m, hashlib.md5).hexdigest())\n";
    const auto run = vexo::test::runTool({"/usr/bin/python3", "-c", script, toHex(std::string(16, '\x55')),
                                          toHex(negotiate), toHex(challenge), toHex(zeroed)},
                                         "", false);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::istringstream words(run.output);
    std::string mic;
    words >> mic;
    EXPECT_EQ(hexOf(auth.substr(72, 16)), mic);
    EXPECT_NE(mic, hexOf(std::string(16, '\0')));
}

// MsvAvFlags already present keeps its bits and gains 0x2, once; a list
// without a timestamp, or an NTLMv1 engine, sends no MIC and its list as
// received.
TEST(NtlmMic, TheFlagsPairIsExtendedOrAddedAndOnlyATimestampAsksForIt)
{
    const std::string withFlags = le16s(6) + le16s(4) + le32s(0x1) + le16s(7) + le16s(8) + std::string(8, 'T') +
                                  le32s(0);
    NtlmSSP engine("dom", "WS", "user", "pw", 0x60080235, 2, false);
    engine.genNegotiate();
    engine.setMsgType2(challengeMessage(0xE2898215, fromHex("0011223344556677"), withFlags));
    const std::string auth = engine.ntlmAuth3();
    EXPECT_EQ(hexOf(auth.substr(24, 4)), hexOf(le32s(88)));
    EXPECT_EQ(hexOf(engine.ntResponse.substr(16 + 28)),
              hexOf(le16s(6) + le16s(4) + le32s(0x3) + le16s(7) + le16s(8) + std::string(8, 'T') + le32s(0)));

    struct Row {
        const char* name;
        int32_t version;
        std::string info;
    };
    const Row rows[] = {
        {"no timestamp", 2, kInfoWithoutTime},
        {"NTLMv1", 1, targetInfoWithTime()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        NtlmSSP plain("dom", "WS", "user", "pw", 0x60080235, r.version, false);
        plain.genNegotiate();
        plain.setMsgType2(challengeMessage(0xE2898215, fromHex("0011223344556677"), r.info));
        const std::string sent = plain.ntlmAuth3();
        EXPECT_FALSE(plain.micWanted());
        // The payload right after the 64-byte header: the domain follows
        // the two responses.
        EXPECT_EQ(hexOf(sent.substr(32, 4)),
                  hexOf(le32s(static_cast<uint32_t>(64 + plain.lmResponse.size() + plain.ntResponse.size()))));
        if (r.version == 2) {
            EXPECT_EQ(hexOf(plain.ntResponse.substr(16 + 28)), hexOf(r.info));
        }
    }
}

TEST(NtlmMessages, NegotiateLayoutRows)
{
    struct Row {
        const char* domain;
        const char* workstation;
        std::string expected;
    };
    const std::string head = std::string("NTLMSSP\0", 8) + le32s(1) + le32s(0x60080235);
    const Row rows[] = {
        {"abc", "WS",
         head + le16s(3) + le16s(3) + le32s(32) + le16s(2) + le16s(2) + le32s(36) + std::string("ABC\0WS", 6)},
        {"", "WS", head + std::string(8, '\0') + le16s(2) + le16s(2) + le32s(32) + "WS"},
        {"ab", "", head + le16s(2) + le16s(2) + le32s(32) + std::string(8, '\0') + "AB"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.domain);
        NtlmSSP engine(r.domain, r.workstation, "u", "p", 0x60080235, 2, false);
        EXPECT_EQ(hexOf(engine.genNegotiate()), hexOf(r.expected));
    }
}

TEST(NtlmMessages, EmptyNamesStillCarryTheirRunningOffsets)
{
    NtlmSSP engine("", "", "", "", 0x60080235, 2, false);
    engine.setNtHash(vexo::ntPasswordHash("pw"));
    engine.setMsgType2(challengeMessage(0x60890235, fromHex("0011223344556677"), targetInfoWithTime()));
    const std::string auth = engine.ntlmAuth3();
    const uint32_t ntLength = static_cast<uint32_t>(engine.ntResponse.size());
    // The timestamp brings a MIC: the payload starts at 88.
    for (int field : {28, 36, 44}) {
        SCOPED_TRACE(field);
        EXPECT_EQ(hexOf(auth.substr(field, 8)), hexOf(le16s(0) + le16s(0) + le32s(88 + ntLength)));
    }
    EXPECT_EQ(auth.size(), 88u + ntLength + 16u);
}

TEST(NtlmMessages, ABlobWithoutExtendedSessionSecurityEndsAfterReserved3)
{
    NtlmSSP engine("dom", "WS", "user", "pw", 0x60080235, 2, false);
    // TARGET_INFO set and target information present, ESS absent.
    engine.setMsgType2(challengeMessage(0x00800235, fromHex("0011223344556677"), targetInfoWithTime()));
    EXPECT_TRUE(engine.targetInfo.empty());
    engine.ntlmAuth3();
    EXPECT_EQ(engine.ntResponse.size(), 16u + 28u);
}

TEST(NtlmMessages, BadSignaturesAndTypesAreRefused)
{
    struct Row {
        std::string bytes;
        std::string text;
    };
    const Row rows[] = {
        {std::string("NTLMSSX\0", 8) + le32s(2) + std::string(40, '\0'), "chkSigAndMsgType: Missing signature"},
        {std::string("NTLMSSP\0", 8) + le32s(1) + std::string(40, '\0'),
         "chkSigAndMsgType: Bad message type 1 - expected 2"},
    };
    for (const Row& r : rows) {
        NtlmSSP engine;
        try {
            engine.setMsgType2(r.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const vexo::NTLMException& e) {
            EXPECT_EQ(std::string(e.what()), r.text);
            EXPECT_EQ(static_cast<uint32_t>(e.rc()), 0xC00000EFu);
        }
    }
    // A descriptor pointing outside the message fails the bounds check.
    NtlmSSP engine;
    std::string outside = challengeMessage(0x60890235, fromHex("0011223344556677"), "abcd");
    outside[44] = static_cast<char>(0xF0);
    EXPECT_THROW(engine.setMsgType2(outside), vexo::NetBufException);
}

TEST(NtlmSealing, TwoEightByteCallsEqualOneOfSixteen)
{
    auto once = specEngine();
    auto split = specEngine();
    once->computeFixedKeys(std::string(8, '\x55'), std::string(8, '\x55'), "");
    split->computeFixedKeys(std::string(8, '\x55'), std::string(8, '\x55'), "");
    const std::string text = "0123456789abcdef";
    NetBuf a;
    a.putData(text.data(), 16);
    a.setCursor(0);
    once->cryptOutbound(a, 16);
    NetBuf b;
    b.putData(text.data(), 16);
    b.setCursor(0);
    split->cryptOutbound(b, 8);
    split->cryptOutbound(b, 8);
    EXPECT_EQ(b.cursorOffset(), 16u);
    EXPECT_EQ(toHex(std::string(reinterpret_cast<const char*>(a.start()), 16)),
              toHex(std::string(reinterpret_cast<const char*>(b.start()), 16)));
    // Fixed values share the client keys: the inbound state undoes it.
    b.setCursor(0);
    split->cryptInbound(b, 16);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.start()), 16), text);
}

TEST(NtlmAcceptor, ChallengeNegotiateAndAuthenticateReadBack)
{
    NtlmSSP client("dom", "WS1", "alice", "secret", 0x60080235, 2, false);
    NtlmSSP server;
    server.setMsgType1(client.genNegotiate());
    EXPECT_EQ(server.negotiateFlags, 0x60080235u);
    EXPECT_EQ(server.domain, "DOM");
    EXPECT_EQ(server.workstation, "WS1");
    const std::string challenge = server.genChallenge("dom", "srv", "Dom.Test", "Srv.Dom.Test", "Dom.Test");
    EXPECT_EQ(hexOf(server.targetInfo),
              hexOf(le16s(2) + le16s(6) + utf16("DOM") + le16s(1) + le16s(6) + utf16("SRV") + le16s(4) +
                    le16s(16) + utf16("dom.test") + le16s(3) + le16s(24) + utf16("srv.dom.test") + le16s(5) +
                    le16s(16) + utf16("dom.test") + le32s(0)));
    EXPECT_EQ(hexOf(challenge.substr(20, 4)), hexOf(le32s(0x60890235)));
    EXPECT_EQ(challenge.substr(56, 6), utf16("dom"));
    const std::string auth = client.answerChallenge(challenge);
    EXPECT_EQ(client.serverChallenge, server.serverChallenge);
    EXPECT_EQ(client.targetInfo, server.targetInfo);
    server.setMsgType3(auth);
    EXPECT_EQ(server.user, utf16("alice"));
    EXPECT_EQ(server.domain, utf16("DOM"));
    EXPECT_EQ(server.workstation, utf16("WS1"));
    EXPECT_EQ(server.ntResponse, client.ntResponse);
    EXPECT_TRUE(server.lmResponse.empty());
}

// Each secret member of an engine, filled, then watched while the engine
// goes: its bytes must be zero when the allocator gets them back.
TEST(NtlmWipe, DestroyingAnEngineZeroesItsSecrets)
{
    if (!lrpc2test::FreeWatch::available())
        GTEST_SKIP() << "free() cannot be observed in this build";
    using Member = std::string NtlmSSP::*;
    const std::pair<const char*, Member> members[] = {
        {"password", &NtlmSSP::password},
        {"ntHash", &NtlmSSP::ntHash},
        {"ntResponse", &NtlmSSP::ntResponse},
        {"exportedSessionKey", &NtlmSSP::exportedSessionKey},
        {"sessionBaseKey", &NtlmSSP::sessionBaseKey},
        {"clientSealingKey", &NtlmSSP::clientSealingKey},
    };
    for (const auto& [name, member] : members) {
        SCOPED_TRACE(name);
        auto engine = std::make_unique<NtlmSSP>("Domain", "WS", "User", "a password of some length", kSpecFlags, 2,
                                                false);
        engine->computeFixedKeys(std::string(8, '\x55'), std::string(8, '\x55'), targetInfoWithTime());
        const std::string& secret = (*engine).*member;
        ASSERT_GE(secret.size(), 16u) << "held outside the string object";
        lrpc2test::FreeWatch watch(secret.data(), secret.size());
        engine.reset();
        ASSERT_TRUE(watch.seen());
        for (unsigned char c : watch.bytes())
            EXPECT_EQ(c, 0);
    }
}

}  // namespace
