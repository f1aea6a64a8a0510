// The secure-channel provider: the bind token, request protection and
// response checks for both algorithm sets at levels 5 and 6, against the
// protocol's computation in Python (hashlib, hmac, Cryptodome's AES-CFB8
// and RC4, impacket's sequence-number encryption), which also recovers the
// random confounder from the provider's output; the trailer and verifier
// refusals; the level setting; the secure-channel pipe before it opens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "msrpc/netlogon.h"
#include "msrpc/rpcsec.h"
#include "msrpc/rpctransport.h"
#include "msrpc/schannel.h"
#include "runtime/error_util.h"
#include "smb/client/smbclient.h"
#include "tests/msrpc/support/rpc_outcome.h"
#include "tests/msrpc/support/scripted_transport.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/smb/support/smb_bytes.h"
#include "tests/support/netenv.h"
#include "wire/netbuf.h"

namespace schannel_unit {

using vexo::NetBuf;
using vexo::RpcSecChannel;
using vexo::test::bufferBytes;
using vexo::test::fromHex;
using vexo::test::le16;
using vexo::test::le32;
using vexo::test::rpcHeader;
using vexo::test::rpcOutcome;
using vexo::test::ScopedKey;
using vexo::test::toHex;

constexpr uint32_t kAes = 0x01000000;

// make: the signature and the sealed body of a PDU body (confounder given);
// recover: the confounder of a signature (level 6), then as make.
const char* const kOracle = R"PY(
import sys, binascii as b, hmac, hashlib, struct
from Cryptodome.Cipher import AES, ARC4
from impacket.dcerpc.v5 import nrpc
mode, key, aes, level, seq, sending, conf, body = sys.argv[1:9]
key, conf, body = b.unhexlify(key), b.unhexlify(conf), b.unhexlify(body)
aes, level, seq, sending = int(aes), int(level), int(seq), int(sending)
seqb = struct.pack('>L', seq) + (b'\x80\0\0\0' if sending else b'\0\0\0\0')
xk = bytes(c ^ 0xf0 for c in key)
def sealer():
    if aes:
        return AES.new(xk, AES.MODE_CFB, seqb + seqb, segment_size=8)
    ek = hmac.new(hmac.new(xk, b'\0' * 4, hashlib.md5).digest(), seqb, hashlib.md5).digest()
    return ARC4.new(ek)
if mode == 'recover' and level == 6:
    conf = sealer().decrypt(conf)
if level != 6:
    conf = b'\0' * 8
hdr = struct.pack('<HHHH', 0x13 if aes else 0x77, (0x1a if aes else 0x7a) if level == 6 else 0xffff, 0xffff, 0)
signed = conf if level == 6 else b''
if aes:
    cks = hmac.new(key, hdr + signed + body, hashlib.sha256).digest()[:8]
    encseq = nrpc.encryptSequenceNumberAES(seqb, cks, key)
else:
    cks = hmac.new(key, hashlib.md5(b'\0' * 4 + hdr + signed + body).digest(), hashlib.md5).digest()[:8]
    encseq = nrpc.encryptSequenceNumberRC4(seqb, cks, key)
if level == 6:
    if aes:
        c = sealer(); econf = c.encrypt(conf); ebody = c.encrypt(body)
    else:
        econf = sealer().encrypt(conf); ebody = sealer().encrypt(body)
else:
    econf, ebody = conf, body
sig = hdr + encseq + cks + econf + (b'\0' * 24 if aes else b'')
print(sig.hex(), ebody.hex() if ebody else '-')
)PY";

struct Protected {
    std::string signature;
    std::string body;
};

Protected oracle(const std::string& mode, const std::string& key, bool aes, int level, uint32_t seq, bool sending,
                 const std::string& confounder, const std::string& body)
{
    const auto run =
        vexo::test::runTool({"/usr/bin/python3", "-c", kOracle, mode, toHex(key), aes ? "1" : "0",
                             std::to_string(level), std::to_string(seq), sending ? "1" : "0", toHex(confounder),
                             toHex(body)},
                            "", false);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::istringstream in(run.output);
    std::string sig, sealed;
    in >> sig >> sealed;
    return {fromHex(sig), sealed == "-" ? "" : fromHex(sealed)};
}

std::string randomText(size_t n)
{
    static std::mt19937 engine([] {
        const char* seed = std::getenv("VEXO_TEST_SEED");
        return seed != nullptr ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : 87u;
    }());
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(engine());
    return out;
}

// A request PDU of `size` bytes (24 of headers, then the stub).
std::string requestPdu(size_t size, const std::string& stub)
{
    return rpcHeader(0, 3, static_cast<uint16_t>(size), 0, 2) + le32(static_cast<uint32_t>(stub.size())) + le16(0) +
           le16(4) + stub;
}

NetBuf bufferOf(const std::string& bytes)
{
    NetBuf b;
    b.putData(bytes.data(), bytes.size());
    b.setCursor(0);
    return b;
}

// A response PDU protected as the DC does: the clear body padded, then
// trailer and signature.
std::string dcResponse(const std::string& key, bool aes, int level, uint32_t seq, const std::string& stub,
                       uint8_t pad = 0xFF)
{
    std::string body = stub;
    const uint8_t padding = static_cast<uint8_t>((8 - (24 + body.size()) % 8) % 8);
    body.append(padding, '\0');
    const Protected p = oracle("make", key, aes, level, seq, false, "\x01\x02\x03\x04\x05\x06\x07\x08", body);
    const size_t a = p.signature.size();
    const std::string trailer{68, static_cast<char>(level), static_cast<char>(pad == 0xFF ? padding : pad), 0, 1, 0, 0, 0};
    const std::string pdu = rpcHeader(2, 3, static_cast<uint16_t>(24 + body.size() + 8 + a), static_cast<uint16_t>(a), 2) +
                            le32(static_cast<uint32_t>(stub.size())) + le16(0) + le16(0) + p.body + trailer +
                            p.signature;
    return pdu;
}

TEST(SchannelProvider, BindTokenAndSteps)
{
    RpcSecChannel sec("VEXOLAB", "client", std::string(16, 'k'), 0x4017FFFF);
    EXPECT_EQ(sec.providerName(), "NetLogon (aka SChannel)");
    EXPECT_EQ(sec.getRpcSecType(), 68);
    EXPECT_EQ(sec.padFragSize(61), 64u);
    EXPECT_EQ(sec.authHdrSize(), 8u);
    NetBuf token;
    EXPECT_EQ(sec.initBindContext(token), 1);
    EXPECT_EQ(toHex(bufferBytes(token)),
              toHex(std::string("\x44\x06\x00\x00\x01\x00\x00\x00", 8) + le32(0) + le32(3) +
                    std::string("VEXOLAB\0CLIENT\0", 15)));
    EXPECT_EQ(token.cursorOffset(), 0u);
    NetBuf ack;
    EXPECT_EQ(sec.initBindContext(ack), 0);
    const auto third = rpcOutcome([&] { sec.initBindContext(ack); });
    EXPECT_EQ(third.code, 0x8001FFFFu);
    EXPECT_EQ(third.text.rfind("Unexpected bind request: ", 0), 0u) << third.text;
}

TEST(SchannelProvider, KeyLengthAndLevelSetting)
{
    const auto shortKey = rpcOutcome([] { RpcSecChannel sec("D", "h", std::string(15, 'k'), kAes); });
    EXPECT_EQ(shortKey.code, 0xC000000Du);
    EXPECT_EQ(shortKey.text.rfind("RpcSecChannel: bad session key length: ", 0), 0u) << shortKey.text;
    struct Row {
        const char* value;
        uint8_t level;
    };
    for (const Row& row : {Row{"5", 5}, Row{" 5 ", 5}, Row{"4", 6}, Row{"6", 6}, Row{"five", 6}, Row{"", 6}}) {
        ScopedKey key(RpcSecChannel::LEVEL_KEY, row.value);
        RpcSecChannel sec("D", "h", std::string(16, 'k'), kAes);
        EXPECT_EQ(sec.authLevel(), row.level) << row.value;
    }
    RpcSecChannel rc4("D", "h", std::string(16, 'k'), 0x4017FFFF & ~kAes);
    EXPECT_FALSE(rc4.usesAes());
    EXPECT_EQ(rc4.layout().signatureSize, 32u);
    RpcSecChannel aes("D", "h", std::string(16, 'k'), kAes);
    EXPECT_TRUE(aes.usesAes());
    EXPECT_EQ(aes.layout().signatureSize, 56u);
}

TEST(SchannelProvider, ProtectionAgreesWithTheProtocolForBothSetsAndLevels)
{
    for (const bool aes : {false, true}) {
        for (const int level : {5, 6}) {
            SCOPED_TRACE(std::string(aes ? "aes" : "rc4") + " level " + std::to_string(level));
            ScopedKey setting(RpcSecChannel::LEVEL_KEY, level == 5 ? "5" : "");
            const std::string key = randomText(16);
            RpcSecChannel sec("VEXOLAB", "CLIENT", key, aes ? kAes | 0x4017FFFF : 0x4017FFFF & ~kAes);
            // Request 0 (37 bytes: 3 pad bytes), response 1, request 2.
            const std::string stub = randomText(13);
            NetBuf pdu = bufferOf(requestPdu(37, stub));
            sec.encode(pdu);
            const std::string out = bufferBytes(pdu);
            const size_t a = aes ? 56 : 32;
            ASSERT_EQ(out.size(), 40 + 8 + a);
            EXPECT_EQ(toHex(out.substr(8, 4)), toHex(le16(static_cast<uint16_t>(48 + a)) + le16(static_cast<uint16_t>(a))));
            EXPECT_EQ(toHex(out.substr(40, 8)), toHex(std::string{68, static_cast<char>(level), 3, 0, 1, 0, 0, 0}));
            EXPECT_EQ(out.substr(0, 8), requestPdu(37, stub).substr(0, 8));
            const std::string signature = out.substr(48);
            const Protected expected =
                oracle("recover", key, aes, level, 0, true, signature.substr(24, 8), stub + std::string(3, '\0'));
            EXPECT_EQ(toHex(signature), toHex(expected.signature));
            EXPECT_EQ(toHex(out.substr(24, 16)), toHex(expected.body));
            if (level == 5) {
                EXPECT_EQ(toHex(signature.substr(24, 8)), std::string(16, '0'));
            }

            const std::string reply = randomText(21);
            NetBuf response = bufferOf(dcResponse(key, aes, level, 1, reply));
            sec.decode(response);
            const std::string clear = bufferBytes(response);
            EXPECT_EQ(clear.size(), 24u + 21u);
            EXPECT_EQ(clear.substr(24), reply);
            EXPECT_EQ(toHex(clear.substr(8, 4)), toHex(le16(45) + le16(0)));
            EXPECT_EQ(response.cursorOffset(), 0u);

            NetBuf second = bufferOf(requestPdu(24 + 8, randomText(8)));
            const std::string secondStub = bufferBytes(second).substr(24);
            sec.encode(second);
            const std::string secondOut = bufferBytes(second);
            const Protected secondExpected =
                oracle("recover", key, aes, level, 2, true, secondOut.substr(32 + 8 + 24, 8), secondStub);
            EXPECT_EQ(toHex(secondOut.substr(40)), toHex(secondExpected.signature));
            EXPECT_EQ(sec.seqNum(), 3u);
        }
    }
}

TEST(SchannelProvider, ResponseRefusals)
{
    const std::string key = randomText(16);
    struct Row {
        const char* name;
        int at;         // offset from the trailer start, or -1
        char value;
        uint8_t pad;
        const char* text;
    };
    const Row rows[] = {
        {"type", 0, 10, 0xFF, "Bad Authentication Type: (0xa)"},
        {"level", 1, 5, 0xFF, "Bad Authentication Level: (0x5)"},
        {"pad of auth_length + 8", -1, 0, 64, "Bad Authentication Padding: (0x40)"},
        {"context", 4, 2, 0xFF, "Bad Authentication Context ID: (0x2)"},
        {"checksum", 8 + 16, 0x5A, 0xFF, "Packet Signatures and/or checksum did not match"},
        {"sequence number", 8 + 8, 0x5A, 0xFF, "Packet Signatures and/or checksum did not match"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RpcSecChannel sec("D", "H", key, kAes);
        NetBuf request = bufferOf(requestPdu(24, ""));
        sec.encode(request);
        std::string pdu = dcResponse(key, true, 6, 1, randomText(16), row.pad);
        const size_t trailerAt = pdu.size() - 56 - 8;
        if (row.at >= 0) {
            char& byte = pdu[trailerAt + static_cast<size_t>(row.at)];
            // Trailer fields are replaced, signature bytes changed.
            byte = row.at < 8 ? row.value : static_cast<char>(byte ^ row.value);
        }
        NetBuf response = bufferOf(pdu);
        const auto outcome = rpcOutcome([&] { sec.decode(response); });
        EXPECT_EQ(outcome.code, 0x6F7u);
        EXPECT_EQ(outcome.text.rfind(std::string(row.text) + ": ", 0), 0u) << outcome.text;
        EXPECT_EQ(sec.seqNum(), 2u);
    }
    // A verifier longer than its PDU: refused before the counter moves.
    RpcSecChannel sec("D", "H", key, kAes);
    std::string pdu = dcResponse(key, true, 6, 0, randomText(16));
    pdu[10] = static_cast<char>(0xF0);
    NetBuf response = bufferOf(pdu);
    const auto outcome = rpcOutcome([&] { sec.decode(response); });
    EXPECT_EQ(outcome.code, 0x6F7u);
    EXPECT_EQ(outcome.text.rfind("Invalid authentication verifier length: ", 0), 0u) << outcome.text;
    EXPECT_EQ(sec.seqNum(), 0u);
    // A fault passes untouched.
    const std::string fault = vexo::test::faultPdu(2, 5);
    NetBuf faultBuffer = bufferOf(fault);
    sec.decode(faultBuffer);
    EXPECT_EQ(bufferBytes(faultBuffer), fault);
}

TEST(SchannelProvider, AesCfb8HelperWithAndWithoutIv)
{
    const std::string key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const std::string iv = fromHex("000102030405060708090a0b0c0d0e0f");
    std::string data = fromHex("6bc1bee22e409f96e93d7e117393172aae2d");
    vexo::aesCfb8Crypt(reinterpret_cast<uint8_t*>(data.data()), data.size(), key, &iv, true);
    EXPECT_EQ(toHex(data), "3b79424c9c0dd436bace9e0ed4586a4f32b9");
    vexo::aesCfb8Crypt(reinterpret_cast<uint8_t*>(data.data()), data.size(), key, &iv, false);
    EXPECT_EQ(toHex(data), "6bc1bee22e409f96e93d7e117393172aae2d");
    std::string zeroIv = data.substr(0, 8);
    std::string explicitZero = zeroIv;
    const std::string zeros(16, '\0');
    vexo::aesCfb8Crypt(reinterpret_cast<uint8_t*>(zeroIv.data()), 8, key, nullptr, true);
    vexo::aesCfb8Crypt(reinterpret_cast<uint8_t*>(explicitZero.data()), 8, key, &zeros, true);
    EXPECT_EQ(zeroIv, explicitZero);
    EXPECT_NE(zeroIv, data.substr(0, 8));
}

}  // namespace schannel_unit

namespace schannel_pipe_unit {

// Before open: no key, and a close that sends nothing logs "0x00".
TEST(SecureChannelPipe, NoKeyAndNothingToCloseBeforeOpen)
{
    auto smb = std::make_shared<vexo::SMBClient>("vexolab.test", "\\\\dc1.vexolab.test\\IPC$", "IPC", "");
    auto transport = std::make_shared<vexo::SMBRPCTransport>(smb);
    vexo::test::RecordCapture capture("smb.rpc.schannel", vexo::Logger::DEBUG);
    vexo::SecureChannel channel(smb, transport);
    EXPECT_TRUE(channel.getSessKey().empty());
    channel.close();
    EXPECT_EQ(vexo::test::RecordCapture::matching("SecureChannel::getSessKey: 0 bytes").size(), 1u);
    EXPECT_EQ(vexo::test::RecordCapture::matching("SecureChannel::close: m_fh=0x00").size(), 1u);
    EXPECT_FALSE(channel.handle());
    EXPECT_FALSE(channel.netlogon().loggedOn());
}

}  // namespace schannel_pipe_unit
