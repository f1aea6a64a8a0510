// The SMB 3.0 codec's TRANSFORM_HEADER: requests it encrypts are opened by
// OpenSSL's AES-128-CCM here, transforms OpenSSL sealed are opened by it,
// and every malformed or foreign transform is refused with the buffer left
// as it came. Also the session and share encryption flags and the I/O caps.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "runtime/error_util.h"
#include "smb/client/smb3packet.h"
#include "tests/smb/support/openssl_oracle.h"
#include "tests/smb/support/smb2_server_double.h"
#include "tests/smb/support/smb_bytes.h"
#include "wire/netbuf.h"

namespace {

using vexo::NetBuf;
using vexo::test::dataOf;
using vexo::test::fromHex;
using vexo::test::le16;
using vexo::test::le32;
using vexo::test::le64;
using vexo::test::toHex;

// Both sides of each test derive their keys from this value: opensslSmb3Keys turns it into a
// client-to-server and a server-to-client key, and the codec is handed the derived keys, not this
// one.
const std::string kTransformSessionKey = fromHex("5aa5c33c0ff0e11e2dd2b44b8778699f");
constexpr uint64_t kTransformSessionId = 0x1122334455667788ull;

// A request of `total` buffer bytes (session header included) with the
// session id set.
void transformTestRequest(vexo::Smb3Packet& codec, NetBuf& msg, std::size_t total)
{
    // The header comes first because the filler is counted from the size it leaves. If `total` is
    // no larger than that header, the loop below adds nothing and the request is longer than asked
    // for.
    codec.writeHeader(msg, 5);  // CREATE
    // Each filler byte depends on its position, so a shifted or truncated plaintext cannot compare
    // equal by accident, as a run of one repeated byte could.
    while (msg.size() < total)
        msg.putUint8(static_cast<uint8_t>(msg.size() * 7));
    // encryptData takes no session id argument, yet the transform has to carry this id, so it must
    // be set before a test encrypts the message.
    codec.setSessionId(msg, kTransformSessionId);
}

// A transform of `plain` sealed by OpenSSL with the server-to-client key.
std::string opensslTransform(const std::string& plain, uint64_t sessionId, uint16_t algorithm = 1,
                             int sizeDelta = 0)
{
    // The result is a 52-byte header followed by the ciphertext, without the 4-byte session
    // header. `sizeDelta` falsifies only the size field: a 68-byte plaintext with -1 announces 67
    // while all 68 bytes are sealed.
    const auto keys = vexo::test::opensslSmb3Keys(kTransformSessionKey);
    const std::string nonce = fromHex("a1a2a3a4a5a6a7a8a9aaab");
    // Offsets: ProtocolId 0-3, Signature 4-19 (zeros for now), nonce 20-30, its padding 31-35,
    // size 36-39, Reserved 40-41, algorithm 42-43, session id 44-51. The hex escape ends after FD
    // because S is not a hex digit.
    std::string header = "\xFDSMB" + std::string(16, '\0') + nonce + std::string(5, '\0') +
                         le32(static_cast<uint32_t>(static_cast<int>(plain.size()) + sizeDelta)) + le16(0) +
                         le16(algorithm) + le64(sessionId);
    // Bytes 20-51 are the associated data, so a falsified size or algorithm is sealed along with
    // the rest and the tag still matches. A refusal of such a transform therefore comes from the
    // check of that field, not from the tag.
    const std::string sealed = vexo::test::opensslCcmSeal(keys.serverToClient, nonce, header.substr(20, 32), plain);
    // opensslCcmSeal returns ciphertext and then the 16-byte tag, while the wire format has the
    // tag in the header. Filling it in afterwards is possible because the Signature lies outside
    // the associated data.
    header.replace(4, 16, sealed.substr(sealed.size() - 16));
    return header + sealed.substr(0, sealed.size() - 16);
}

std::string transformLogoffAnswer()
{
    // A 64-byte SMB2 header and a 4-byte body make 68 bytes, the 0x44 that the decryption test
    // expects as length.
    return vexo::test::smb2ResponseHeader(2, 0, 1, 4, 0, kTransformSessionId) + le16(4) + le16(0);
}

TEST(Smb3Transform, A200ByteRequestBecomesSessionHeaderTransformAndCiphertext)
{
    vexo::Smb3Packet codec;
    NetBuf msg;
    // The 200 bytes are 4 of session header and 196 of SMB2 message. Only the 196 are encrypted,
    // so OriginalMessageSize below is 196.
    transformTestRequest(codec, msg, 200);
    // The plaintext has to be copied out now, since encryptData replaces the contents of `msg`.
    const std::string plain = dataOf(msg).substr(4);
    const auto keys = vexo::test::opensslSmb3Keys(kTransformSessionKey);
    codec.encryptData(keys.clientToServer, msg, "");

    const std::string sent = dataOf(msg);
    ASSERT_EQ(sent.size(), 4u + 52u + 196u);
    const std::string transform = sent.substr(4);
    EXPECT_EQ(toHex(transform.substr(0, 4)), "fd534d42");
    EXPECT_EQ(vexo::test::le32At(transform, 36), 196u) << "OriginalMessageSize";
    EXPECT_EQ(vexo::test::le16At(transform, 40), 0u) << "Reserved";
    EXPECT_EQ(vexo::test::le16At(transform, 42), 1u) << "EncryptionAlgorithm";
    EXPECT_EQ(vexo::test::le64At(transform, 44), kTransformSessionId);
    // The nonce field has 16 bytes at offset 20, but AES-128-CCM uses 11 here, so the remaining
    // five have to be zero.
    EXPECT_EQ(toHex(transform.substr(20 + 11, 5)), "0000000000") << "nonce bytes 11-15";

    // OpenSSL opens it with the first 11 nonce bytes and header bytes 20-51
    // as associated data; the tag is the Signature field.
    std::string opened;
    // opensslCcmOpen wants the tag behind the ciphertext, so the Signature at bytes 4-19 is moved
    // from the header to the end.
    ASSERT_TRUE(vexo::test::opensslCcmOpen(keys.clientToServer, transform.substr(20, 11), transform.substr(20, 32),
                                           transform.substr(52) + transform.substr(4, 16), opened));
    EXPECT_EQ(toHex(opened), toHex(plain));
    std::string tampered = transform.substr(20, 32);
    // Index 31 of the associated data is transform byte 51, the highest byte of the little-endian
    // session id.
    tampered[31] = static_cast<char>(tampered[31] ^ 1);  // the SessionId is authenticated
    EXPECT_FALSE(vexo::test::opensslCcmOpen(keys.clientToServer, transform.substr(20, 11), tampered,
                                            transform.substr(52) + transform.substr(4, 16), opened));

    // A fresh nonce for every request.
    NetBuf second;
    transformTestRequest(codec, second, 200);
    codec.encryptData(keys.clientToServer, second, "");
    // `second` still has its 4-byte session header, so its nonce is at 24 where `transform`,
    // already stripped, has it at 20.
    EXPECT_NE(toHex(dataOf(second).substr(24, 11)), toHex(transform.substr(20, 11)));
}

TEST(Smb3Transform, ACodecNeverSealsTwoMessagesUnderOneNonce)
{
    // One codec seals 300 requests under one key, the case in which a repeated nonce would break
    // CCM. The nonces are collected and compared as a set, which also catches repeats that are far
    // apart.
    const auto keys = vexo::test::opensslSmb3Keys(kTransformSessionKey);
    vexo::Smb3Packet codec;
    std::vector<std::string> nonces;
    // 300 is more than 256, so a nonce that varied in a single byte would have to repeat within
    // the loop.
    for (int i = 0; i < 300; ++i) {
        NetBuf msg;
        transformTestRequest(codec, msg, 120);
        const std::string plain = dataOf(msg).substr(4);
        codec.encryptData(keys.clientToServer, msg, "");
        const std::string sent = dataOf(msg);
        // 11 nonce bytes, then zeros; OpenSSL opens what was sealed.
        EXPECT_EQ(sent.substr(4 + 20 + 11, 5), std::string(5, '\0'));
        std::string opened;
        // Offsets here include the session header: nonce at 24, Signature at 8 and ciphertext at
        // 56, each 4 more than in the bare transform.
        ASSERT_TRUE(vexo::test::opensslCcmOpen(keys.clientToServer, sent.substr(24, 11), sent.substr(24, 32),
                                               sent.substr(56) + sent.substr(8, 16), opened));
        EXPECT_EQ(opened, plain);
        nonces.push_back(sent.substr(24, 11));
    }
    // Sorting brings equal nonces next to each other for adjacent_find, and binary_search further
    // down relies on the same order.
    std::sort(nonces.begin(), nonces.end());
    EXPECT_EQ(std::adjacent_find(nonces.begin(), nonces.end()), nonces.end());
    // Another codec (another connection) starts from other random bytes.
    vexo::Smb3Packet other;
    NetBuf msg;
    transformTestRequest(other, msg, 120);
    other.encryptData(keys.clientToServer, msg, "");
    // The key is the same as in the loop, so two codecs that began at the same nonce would collide
    // here.
    EXPECT_FALSE(std::binary_search(nonces.begin(), nonces.end(), dataOf(msg).substr(24, 11)));
}

TEST(Smb3Transform, ALinkedInputIsEncryptedAsPartOfTheMessage)
{
    // The message holds 124 - 4 = 120 bytes of its own and the linked buffer 100, so 220 must be
    // announced and sealed as one plaintext.
    vexo::Smb3Packet codec;
    NetBuf msg;
    transformTestRequest(codec, msg, 124);
    NetBuf input;
    input.putData(std::string(100, 'i').data(), 100);
    // The link is a pointer to `input`, which therefore has to stay alive until encryptData has
    // taken the data in.
    msg.link(&input);
    const auto keys = vexo::test::opensslSmb3Keys(kTransformSessionKey);
    codec.encryptData(keys.clientToServer, msg, "");
    // After encryption the link must be gone, or the input would follow the ciphertext a second
    // time, in clear.
    EXPECT_EQ(msg.linked(), nullptr);
    const std::string transform = dataOf(msg).substr(4);
    EXPECT_EQ(vexo::test::le32At(transform, 36), 220u);
    std::string opened;
    ASSERT_TRUE(vexo::test::opensslCcmOpen(keys.clientToServer, transform.substr(20, 11), transform.substr(20, 32),
                                           transform.substr(52) + transform.substr(4, 16), opened));
    EXPECT_EQ(opened.substr(120), std::string(100, 'i'));
}

TEST(Smb3Transform, AnOpensslTransformOpensIntoAPlainResponse)
{
    // recvResponse decrypts in place: transform header and tag disappear, and the buffer ends up
    // as an ordinary response behind a rewritten session header, so later parsing need not know
    // about encryption.
    vexo::Smb3Packet codec;
    const auto keys = vexo::test::opensslSmb3Keys(kTransformSessionKey);
    const std::string plain = transformLogoffAnswer();
    NetBuf msg;
    vexo::test::loadReceived(msg, opensslTransform(plain, kTransformSessionId));
    codec.recvResponse(msg, keys.serverToClient);
    EXPECT_TRUE(codec.m_mesgIsEncrypted);
    const std::string now = dataOf(msg);
    EXPECT_EQ(toHex(now.substr(0, 4)), "00000044") << "big-endian plain length";
    EXPECT_EQ(toHex(now.substr(4)), toHex(plain));

    // A plain response afterwards passes without decryption.
    vexo::test::loadReceived(msg, plain);
    // The same codec is used again to show that the flag describes the latest message and does not
    // stick. Plaintext is acceptable here because this codec has not encrypted a request.
    codec.recvResponse(msg, keys.serverToClient);
    EXPECT_FALSE(codec.m_mesgIsEncrypted);
}

TEST(Smb3Transform, MalformedOrForeignTransformsAreRefusedAndLeftAsTheyCame)
{
    // Each row changes one thing about a valid transform and names the exact refusal, which shows
    // which check caught it. The "as sealed" row is the control that proves the unmodified
    // transform opens.
    const auto keys = vexo::test::opensslSmb3Keys(kTransformSessionKey);
    const std::string plain = transformLogoffAnswer();
    std::string flippedTag = opensslTransform(plain, kTransformSessionId);
    // Index 10 falls in the Signature, bytes 4-19.
    flippedTag[10] = static_cast<char>(flippedTag[10] ^ 0x40);
    std::string flippedCipher = opensslTransform(plain, kTransformSessionId);
    // The ciphertext starts at 52, so index 60 is its ninth byte.
    flippedCipher[60] = static_cast<char>(flippedCipher[60] ^ 0x01);
    std::string badProtocol = opensslTransform(plain, kTransformSessionId);
    badProtocol[3] = 'C';
    // AES-CCM's own refusal (its text is the crypto helpers').
    const std::string kTagRefused = "kcrypt: KCrypt::aes128CcmDecrypt - Decrypt failed";
    struct Row {
        const char* what;
        std::string transform;
        std::string key;
        std::string outcome;
    };
    // The rows with a wrong size or algorithm carry a valid tag, because opensslTransform seals
    // the falsified header. The one cut to 30 bytes ends inside the nonce, so reading the header
    // runs off the buffer.
    const Row rows[] = {
        {"as sealed", opensslTransform(plain, kTransformSessionId), keys.serverToClient, "ok"},
        {"tag flipped", flippedTag, keys.serverToClient, kTagRefused},
        {"ciphertext flipped", flippedCipher, keys.serverToClient, kTagRefused},
        {"another key", opensslTransform(plain, kTransformSessionId), keys.clientToServer, kTagRefused},
        {"no key", opensslTransform(plain, kTransformSessionId), "", "kcrypt: KCrypt::aes128CcmEncrypt - Bad key length"},
        {"OriginalMessageSize - 1", opensslTransform(plain, kTransformSessionId, 1, -1), keys.serverToClient,
         "client 5: Bad SMB2 TRANSFORM_HEADER original msg size."},
        {"OriginalMessageSize + 1", opensslTransform(plain, kTransformSessionId, 1, 1), keys.serverToClient,
         "client 5: Bad SMB2 TRANSFORM_HEADER original msg size."},
        {"EncryptionAlgorithm 2", opensslTransform(plain, kTransformSessionId, 2), keys.serverToClient,
         "client 5: Bad SMB2 enc type."},
        {"ProtocolId FD SMC", badProtocol, keys.serverToClient, "client 2: Bad SMB2 ProtocolId."},
        {"header cut short", opensslTransform(plain, kTransformSessionId).substr(0, 30), keys.serverToClient,
         "netbuf: NetBuf::chkEOB -  Attempt toaccess past end of buffer!!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new codec for each row keeps the state of one outcome from influencing the next.
        vexo::Smb3Packet codec;
        NetBuf msg;
        vexo::test::loadReceived(msg, row.transform);
        // Taken before the call because a successful recvResponse rewrites the buffer; a refused
        // one must leave it byte for byte the same.
        const std::string before = dataOf(msg);
        EXPECT_EQ(vexo::test::smbOutcome([&] { codec.recvResponse(msg, row.key); }), row.outcome);
        if (row.outcome != "ok") {
            EXPECT_EQ(toHex(dataOf(msg)), toHex(before));
            EXPECT_FALSE(codec.m_mesgIsEncrypted);
        }
    }
}

TEST(Smb3Transform, AnEncryptedRequestTakesOnlyATransformOfItsSessionForAnswer)
{
    // encryptData leaves a mark in the codec: the next answer has to be a transform. Otherwise a
    // plaintext reply to an encrypted request would be accepted as if it were genuine.
    const auto keys = vexo::test::opensslSmb3Keys(kTransformSessionKey);
    const std::string plain = transformLogoffAnswer();
    struct Row {
        const char* what;
        std::string answer;
        std::string outcome;
    };
    // The transform for session id + 1 is sealed with the right key and its tag matches, so only
    // the comparison of session ids can refuse it.
    const Row rows[] = {
        {"a transform of the session", opensslTransform(plain, kTransformSessionId), "ok"},
        {"plaintext", plain, "client 2: Bad SMB2 ProtocolId."},
        {"a transform of another session", opensslTransform(plain, kTransformSessionId + 1),
         "client 5: Bad SMB2 TRANSFORM_HEADER session id."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        vexo::Smb3Packet codec;
        NetBuf request;
        transformTestRequest(codec, request, 120);
        codec.encryptData(keys.clientToServer, request, "");
        NetBuf msg;
        vexo::test::loadReceived(msg, row.answer);
        EXPECT_EQ(vexo::test::smbOutcome([&] { codec.recvResponse(msg, keys.serverToClient); }), row.outcome);
    }

    // Before any key (the negotiation, the set-up) plaintext is the answer.
    vexo::Smb3Packet codec;
    NetBuf request;
    transformTestRequest(codec, request, 120);
    // This puts the codec in the state that refused plaintext above. Building the next request
    // without encrypting it must lift that demand, or the same plaintext answer would fail again.
    codec.encryptData(keys.clientToServer, request, "");
    NetBuf clear;
    transformTestRequest(codec, clear, 120);  // a new request, sent in clear
    NetBuf msg;
    vexo::test::loadReceived(msg, plain);
    EXPECT_EQ(vexo::test::smbOutcome([&] { codec.recvResponse(msg, keys.serverToClient); }), "ok");
}

TEST(Smb3Transform, SessionAndShareFlagsDecideEncryption)
{
    struct SessionRow {
        uint16_t flags;
        bool encrypt;
    };
    // Only bit 0x0004 asks for encryption: 0x0001 alone does not, and 0x0005 does because it
    // contains that bit.
    for (const SessionRow row : {SessionRow{0x0000, false}, SessionRow{0x0001, false}, SessionRow{0x0004, true},
                                 SessionRow{0x0005, true}}) {
        SCOPED_TRACE("SessionFlags " + std::to_string(row.flags));
        vexo::Smb3Packet codec;
        NetBuf msg;
        const std::string blob = "blob";
        // The blob offset 72 counts from the start of the SMB2 header: 64 bytes of header plus 8
        // for the four 16-bit fields before the blob.
        vexo::test::loadReceived(msg, vexo::test::smb2ResponseHeader(1, 0, 1, 1, 0, 9) + le16(9) + le16(row.flags) +
                                          le16(72) + le16(4) + blob);
        std::string returned;
        uint64_t sessionId = 0;
        codec.processSessionSetup(msg, returned, sessionId);
        EXPECT_EQ(returned, blob);
        EXPECT_EQ(sessionId, 9u);
        EXPECT_EQ(codec.sessionFlags, row.flags);
        EXPECT_EQ(codec.sessionRequiredEncryptData(), row.encrypt);
    }
    struct ShareRow {
        uint32_t flags;
        uint32_t kept;
        bool encrypt;
    };
    // The expected `kept` values are the low 16 bits: 0x00018030 becomes 0x8030 and 0x00010000
    // becomes 0. Bit 0x8000 decides encryption.
    for (const ShareRow row : {ShareRow{0x00000000, 0, false}, ShareRow{0x00008000, 0x8000, true},
                               ShareRow{0x00010000, 0, false}, ShareRow{0x00018030, 0x8030, true}}) {
        SCOPED_TRACE("ShareFlags " + std::to_string(row.flags));
        vexo::Smb3Packet codec;
        NetBuf msg;
        // The two bytes are given as a character list so that the zero is kept; a string literal
        // would end at it.
        vexo::test::loadReceived(msg, vexo::test::smb2ResponseHeader(3, 0, 1, 2, 0x44, 9) + le16(16) +
                                          std::string{'\x02', '\0'} + le32(row.flags) + le32(0) + le32(0x1F01FF));
        uint32_t treeId = 0;
        codec.processTreeConnect(msg, treeId);
        EXPECT_EQ(treeId, 0x44u);
        EXPECT_EQ(codec.shareFlags, row.kept);
        EXPECT_EQ(codec.treeRequiredEncryptData(), row.encrypt);
    }
    // The base codec answers both questions with false, so callers can ask them without knowing
    // the dialect.
    vexo::Smb2Packet plainCodec;
    EXPECT_FALSE(plainCodec.sessionRequiredEncryptData());
    EXPECT_FALSE(plainCodec.treeRequiredEncryptData());
}

TEST(Smb3Transform, ReadsWritesAndTransactionsAreCappedAt64KiB)
{
    const std::string answer300 =
        vexo::test::smb2NegotiateAnswer(0x0300, 3, 8u << 20, 8u << 20, 8u << 20, vexo::test::negTokenInit2());
    vexo::Smb3Packet codec;
    NetBuf msg;
    vexo::test::loadReceived(msg, answer300);
    std::string blob;
    // The server offers 8 MiB for each size. The codec stores that as received, and the cap is
    // applied by the getters, so code that reads m_maxReadSize directly sees 8,388,608 and not
    // 65,536.
    codec.processNegotiate(msg, blob);
    EXPECT_EQ(codec.m_maxReadSize, 8u << 20);
    EXPECT_EQ(codec.getMaxReadSize(), 65536u);
    EXPECT_EQ(codec.getMaxWriteSize(), 65536u);
    EXPECT_EQ(codec.getMaxTransactSize(), 65536u);
    EXPECT_EQ(codec.signAlgorithmName(), "aes-128-cmac");

    // The SMB 3.0 codec takes 0x0300 alone.
    vexo::test::loadReceived(
        msg, vexo::test::smb2NegotiateAnswer(0x0202, 3, 1u << 20, 1u << 20, 1u << 20, vexo::test::negTokenInit2()));
    // A separate codec, so that the refusal does not depend on the negotiation that succeeded
    // above. The dialect is printed in hex without leading zeros, hence 202.
    vexo::Smb3Packet other;
    EXPECT_EQ(vexo::test::smbOutcome([&] { other.processNegotiate(msg, blob); }),
              "client 12: Unsupportd SMB2 dialect is used: 202");
}

}  // namespace
