// Signing and signature checks of the server connection, for the three
// dialects, against signatures computed here with OpenSSL (MD5 of key and
// message, HMAC-SHA256, and the openssl command line's CMAC).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "krb5/gsskerberos.h"
#include "runtime/error_util.h"
#include "smb/client/smb1packet.h"
#include "smb/client/smb3packet.h"
#include "smb/client/smbserver.h"
#include "tests/runtime/record_capture.h"
#include "tests/smb/support/openssl_oracle.h"
#include "tests/smb/support/scripted_server.h"
#include "tests/smb/support/smb1_server_double.h"
#include "tests/smb/support/smb2_server_double.h"
#include "tests/smb/support/smb_bytes.h"
#include "tests/support/netenv.h"
#include "wire/netbuf.h"

namespace {

using vexo::NetBuf;
using vexo::test::dataOf;
using vexo::test::fromHex;
using vexo::test::toHex;

// A server connection negotiated with a scripted server, and a context
// that starts signing when asked.
class SigningRig {
public:
    // SMB1: the lab DC's NT LM 0.12 answer (signing enabled and required).
    static std::unique_ptr<SigningRig> smb1()
    {
        auto rig = std::make_unique<SigningRig>();
        const std::string answer = vexo::test::smbFixture(SMB_FIXTURES, "negotiate_smb1_answer").substr(4);
        rig->m_script->respond = [answer](const std::string& request, int) {
            return std::vector<std::string>{vexo::test::smb1Echoed(request, answer)};
        };
        rig->connect();
        return rig;
    }
    static std::unique_ptr<SigningRig> smb2(uint16_t dialect)
    {
        auto rig = std::make_unique<SigningRig>();
        auto server = std::make_shared<vexo::test::Smb2ServerDouble>();
        server->dialect = dialect;
        rig->m_script->respond = vexo::test::Smb2ServerDouble::responder(server);
        rig->connect();
        return rig;
    }

    vexo::SmbServer& server() { return *m_server; }
    vexo::SmbPacket& codec() { return *m_server->codec(); }
    void startSigning() { m_server->setGss(&m_context); }

private:
    void connect()
    {
        vexo::SmbParams params("dc1.vexolab.test", "IPC$", "IPC");
        m_server = std::make_shared<vexo::SmbServer>(params);
        m_server->connect();
    }

    std::shared_ptr<vexo::test::SmbScript> m_script = std::make_shared<vexo::test::SmbScript>();
    vexo::test::ScopedSmbScript m_scripted{m_script};
    vexo::GSS m_context;
    std::shared_ptr<vexo::SmbServer> m_server;
};

// An SMB1 LOGOFF_ANDX response with the security-signature flag, signed
// with MD5 over key, message with the sequence number in the field.
std::string signedSmb1Logoff(const std::string& key, uint32_t sequence)
{
    std::string smb = "\xFFSMB";
    smb += std::string{'\x74', '\0', '\0', '\0', '\0', '\x98'};
    smb += vexo::test::le16(0xC807) + vexo::test::le16(0);
    smb += vexo::test::le32(sequence) + vexo::test::le32(0);
    smb += vexo::test::le16(0) + vexo::test::le16(1) + vexo::test::le16(0xFEFF) + vexo::test::le16(100) +
           vexo::test::le16(9);
    smb += std::string{'\x02', '\xFF', '\0'} + vexo::test::le16(0) + vexo::test::le16(0);
    smb.replace(14, 8, vexo::test::opensslMd5(key + smb).substr(0, 8));
    return smb;
}

// An SMB2 LOGOFF response, signed with `mac` (16 bytes of it) when given.
std::string smb2Logoff(const std::function<std::string(const std::string&)>& mac)
{
    std::string smb = vexo::test::smb2ResponseHeader(2, 0, mac ? 0x9 : 0x1, 3, 0, 0x77) + vexo::test::le16(4) +
                      vexo::test::le16(0);
    if (mac)
        smb.replace(48, 16, mac(smb).substr(0, 16));
    return smb;
}

std::string cmacByOpensslCli(const std::string& key, const std::string& data)
{
    vexo::test::ScratchDir dir("smbcmac");
    const std::string path = dir.path() + "/message";
    std::ofstream(path, std::ios::binary) << data;
    const auto result = vexo::test::runTool(
        {"openssl", "mac", "-cipher", "AES-128-CBC", "-macopt", "hexkey:" + toHex(key), "-in", path, "CMAC"}, "", false);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return vexo::test::hexDigitsIn(result.output);
}

TEST(SmbSigning, Smb1SignsKeyAndMessageWithMd5AndTheSequenceNumberInTheField)
{
    auto rig = SigningRig::smb1();
    ASSERT_EQ(rig->server().getProto(), 1);
    EXPECT_EQ(rig->codec().signAlgorithmName(), "md5");
    rig->startSigning();
    const std::string key = fromHex("000102030405060708090a0b0c0d0e0f");
    NetBuf request;
    rig->codec().logoff(request);
    NetBuf scratch;
    rig->server().signPacket(key, 6, scratch, request);

    const std::string sent = dataOf(request).substr(4);
    std::string unsigned_ = sent;
    unsigned_.replace(14, 8, vexo::test::le32(6) + vexo::test::le32(0));
    EXPECT_EQ(toHex(sent.substr(14, 8)), toHex(vexo::test::opensslMd5(key + unsigned_).substr(0, 8)));
    EXPECT_EQ(scratch.size(), 16u) << "the whole MD5 digest";
    EXPECT_NE(vexo::test::le16At(sent, 10) & 0x0004, 0) << "SECURITY_SIGNATURE in Flags2";

    // The answer is checked with the sequence number plus 1.
    NetBuf response;
    vexo::test::loadReceived(response, signedSmb1Logoff(key, 7));
    rig->codec().recvResponse(response, "");
    EXPECT_EQ(vexo::test::smbOutcome([&] { rig->server().checkSignature(key, 7, response); }), "ok");
    vexo::test::loadReceived(response, signedSmb1Logoff(key, 7));
    rig->codec().recvResponse(response, "");
    EXPECT_EQ(vexo::test::smbOutcome([&] { rig->server().checkSignature(key, 9, response); }),
              "client 2: SMB Check Signature: Received Signature is different from computed signature.");
}

TEST(SmbSigning, Smb2CutsOrPadsTheKeyTo16BytesForHmacSha256)
{
    struct Row {
        const char* what;
        std::string key;
    };
    const Row rows[] = {
        {"20-byte key, cut", fromHex("00112233445566778899aabbccddeeff10203040")},
        {"8-byte key, padded", fromHex("0102030405060708")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto rig = SigningRig::smb2(0x0202);
        ASSERT_EQ(rig->codec().signAlgorithmName(), "hmac-sha256");
        rig->startSigning();
        std::string key16 = row.key.substr(0, 16);
        key16.resize(16, '\0');
        NetBuf request;
        rig->codec().logoff(request);
        NetBuf scratch;
        rig->server().signPacket(row.key, 0, scratch, request);
        const std::string sent = dataOf(request).substr(4);
        std::string zeroed = sent;
        zeroed.replace(48, 16, std::string(16, '\0'));
        EXPECT_EQ(vexo::test::le16At(sent, 16) & 0x8, 0x8) << "SMB2_FLAGS_SIGNED";
        EXPECT_EQ(toHex(sent.substr(48, 16)), toHex(vexo::test::opensslHmacSha256(key16, zeroed).substr(0, 16)));
        EXPECT_EQ(scratch.size(), 32u);

        const auto mac = [&](const std::string& m) { return vexo::test::opensslHmacSha256(key16, m); };
        NetBuf response;
        vexo::test::loadReceived(response, smb2Logoff(mac));
        rig->codec().recvResponse(response, "");
        EXPECT_EQ(vexo::test::smbOutcome([&] { rig->server().checkSignature(row.key, 1, response); }), "ok");
        std::string flipped = smb2Logoff(mac);
        flipped[60] = static_cast<char>(flipped[60] ^ 0x01);
        vexo::test::loadReceived(response, flipped);
        rig->codec().recvResponse(response, "");
        EXPECT_EQ(vexo::test::smbOutcome([&] { rig->server().checkSignature(row.key, 1, response); }),
                  "client 2: SMB Check Signature: Received Signature is different from computed signature.");
    }
}

TEST(SmbSigning, Smb3SignsWithTheCmacOfTheOpensslCommandLine)
{
    auto rig = SigningRig::smb2(0x0300);
    ASSERT_EQ(rig->codec().signAlgorithmName(), "aes-128-cmac");
    rig->startSigning();
    const std::string key = fromHex("8c4d3a2f1e0b9a8776655443322110ff");
    NetBuf request;
    rig->codec().logoff(request);
    NetBuf scratch;
    rig->server().signPacket(key, 0, scratch, request);
    const std::string sent = dataOf(request).substr(4);
    std::string zeroed = sent;
    zeroed.replace(48, 16, std::string(16, '\0'));
    EXPECT_EQ(toHex(sent.substr(48, 16)), toHex(cmacByOpensslCli(key, zeroed)));

    const auto mac = [&](const std::string& m) { return vexo::test::opensslCmac(key, m); };
    NetBuf response;
    vexo::test::loadReceived(response, smb2Logoff(mac));
    rig->codec().recvResponse(response, "");
    EXPECT_EQ(vexo::test::smbOutcome([&] { rig->server().checkSignature(key, 1, response); }), "ok");
    std::string flipped = smb2Logoff(mac);
    flipped[66] = static_cast<char>(flipped[66] ^ 0x80);  // the body, not the signature
    vexo::test::loadReceived(response, flipped);
    rig->codec().recvResponse(response, "");
    EXPECT_EQ(vexo::test::smbOutcome([&] { rig->server().checkSignature(key, 1, response); }),
              "client 2: SMB Check Signature: Received Signature is different from computed signature.");
}

TEST(SmbSigning, AnUnsignedResponseFailsOnceSigningIsActive)
{
    auto rig = SigningRig::smb2(0x0202);
    const std::string key(16, '\x5A');
    NetBuf response;
    vexo::test::loadReceived(response, smb2Logoff(nullptr));
    rig->codec().recvResponse(response, "");
    EXPECT_EQ(vexo::test::smbOutcome([&] { rig->server().checkSignature(key, 1, response); }), "ok")
        << "before any session key, nothing is checked";

    rig->startSigning();
    EXPECT_EQ(vexo::test::smbOutcome([&] { rig->server().checkSignature(key, 1, response); }),
              "client 2: SMB Check Signature: Received message is not signed.");
    // An unsigned error is refused like any other unsigned answer.
    NetBuf error;
    vexo::test::loadReceived(error, vexo::test::smb2ResponseHeader(5, 0xC0000034, 0x1, 3, 0, 0x77) +
                                        vexo::test::le16(9) + std::string(7, '\0'));
    rig->codec().readResponse(error, "");
    EXPECT_EQ(vexo::test::smbOutcome([&] { rig->server().checkSignature(key, 1, error); }),
              "client 2: SMB Check Signature: Received message is not signed.");
    // What a server may leave unsigned: a set-up's "more processing" leg
    // and an interim "pending".
    const std::string allowed[] = {
        vexo::test::smb2ResponseHeader(1, 0xC0000016, 0x1, 3, 0, 0x77) + vexo::test::le16(9) + std::string(7, '\0'),
        vexo::test::smb2ResponseHeader(8, 0x00000103, 0x3, 3, 0, 0x77) + vexo::test::le16(9) + std::string(7, '\0'),
    };
    for (const std::string& answer : allowed) {
        NetBuf unsignedAnswer;
        vexo::test::loadReceived(unsignedAnswer, answer);
        rig->codec().readResponse(unsignedAnswer, "");
        EXPECT_EQ(vexo::test::smbOutcome([&] { rig->server().checkSignature(key, 1, unsignedAnswer); }), "ok");
    }
}

TEST(SmbSigning, AnEncryptedResponseIsAcceptedWithoutASignature)
{
    auto rig = SigningRig::smb2(0x0300);
    rig->startSigning();
    const std::string sessionKey = fromHex("00112233445566778899aabbccddeeff");
    const auto keys = vexo::test::opensslSmb3Keys(sessionKey);
    const std::string plain = smb2Logoff(nullptr);
    const std::string nonce = fromHex("0102030405060708090a0b");
    std::string transform = "\xFDSMB" + std::string(16, '\0') + nonce + std::string(5, '\0') +
                            vexo::test::le32(static_cast<uint32_t>(plain.size())) + vexo::test::le16(0) +
                            vexo::test::le16(1) + vexo::test::le64(0x77);
    const std::string sealed = vexo::test::opensslCcmSeal(keys.serverToClient, nonce, transform.substr(20, 32), plain);
    transform.replace(4, 16, sealed.substr(sealed.size() - 16));
    transform += sealed.substr(0, sealed.size() - 16);

    NetBuf response;
    vexo::test::loadReceived(response, transform);
    rig->codec().recvResponse(response, keys.serverToClient);
    EXPECT_TRUE(rig->codec().m_mesgIsEncrypted);
    EXPECT_FALSE(rig->codec().m_mesgIsSigned);
    EXPECT_EQ(vexo::test::smbOutcome([&] { rig->server().checkSignature(keys.signing, 1, response); }), "ok");
}

TEST(SmbSigning, BeforeAnySessionRequestsCarryNoSignatureAndTheMessageCounter)
{
    vexo::test::RecordCapture capture("lindra.smb.smbserver", vexo::Logger::TRACE);
    auto rig = SigningRig::smb2(0x0202);
    EXPECT_EQ(rig->server().nextSequence(false), 0u);
    EXPECT_EQ(rig->server().nextSequence(false), 2u);
    NetBuf request;
    rig->codec().logoff(request);
    NetBuf scratch;
    rig->server().signPacket("any key", 4, scratch, request);
    const std::string sent = dataOf(request).substr(4);
    EXPECT_EQ(toHex(sent.substr(48, 16)), std::string(32, '0'));
    EXPECT_EQ(vexo::test::le16At(sent, 16) & 0x8, 0);
    EXPECT_EQ(sent.substr(24, 8), vexo::test::le64(2)) << "the message counter after two requests";
    EXPECT_EQ(vexo::test::RecordCapture::count("SMB client DOSE NOT sign SMB2 LOGOFF request"), 1u);
    EXPECT_EQ(scratch.size(), 0u);
}

TEST(SmbSigning, GenerateSignatureByAlgorithmName)
{
    auto rig = SigningRig::smb2(0x0202);
    const std::string data = "signed bytes";
    struct Row {
        const char* algorithm;
        std::string key;
        std::string expected;
    };
    const std::string key = fromHex("0f0e0d0c0b0a09080706050403020100");
    const Row rows[] = {
        {"md5", key, vexo::test::opensslMd5(key + data)},
        {"md5", "", vexo::test::opensslMd5(data)},
        {"hmac-sha256", key, vexo::test::opensslHmacSha256(key, data)},
        {"aes-128-cmac", key, vexo::test::opensslCmac(key, data)},
        {"rc4-hmac", key, ""},
    };
    vexo::test::RecordCapture capture("lindra.smb.smbserver", vexo::Logger::WARN);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.algorithm) + (row.key.empty() ? " without key" : ""));
        NetBuf out;
        rig->server().generateSignature(row.key, data.data(), data.size(), out, row.algorithm);
        EXPECT_EQ(toHex(dataOf(out)), toHex(row.expected));
    }
    EXPECT_EQ(vexo::test::RecordCapture::count("generateSignature - Session key length < = 0 (length=0)"), 1u);
}

}  // namespace
