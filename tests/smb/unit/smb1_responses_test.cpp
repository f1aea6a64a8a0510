// Smb1Packet reading what a server sends: the validation of every response
// (one row per way it can be wrong), the negotiate response of the lab's DC
// as captured and its malformed variants, and the session and tree
// responses.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "runtime/error_util.h"
#include "smb/client/smb1packet.h"
#include "tests/smb/support/smb_bytes.h"
#include "wire/netbuf.h"

namespace {

using vexo::NetBuf;
using vexo::Smb1Packet;
using vexo::test::framedAnswer;
using vexo::test::fromHex;
using vexo::test::smbOutcome;
using vexo::test::loadRaw;
using vexo::test::loadReceived;

// An SMB1 response header (status, Flags2, PIDLow) and the rest.
std::string smb1Answer(uint32_t status, uint16_t flags2, uint16_t pid, const std::string& rest)
{
    std::string h = fromHex("ff534d42 72");
    for (int i = 0; i < 4; ++i)
        h.push_back(static_cast<char>((status >> (8 * i)) & 0xFF));
    h.push_back('\x98');
    h.push_back(static_cast<char>(flags2 & 0xFF));
    h.push_back(static_cast<char>(flags2 >> 8));
    h += fromHex("0000 0000000000000000 0000 0000");
    h.push_back(static_cast<char>(pid & 0xFF));
    h.push_back(static_cast<char>(pid >> 8));
    h += fromHex("0000 0100");
    return h + rest;
}

struct Smb1Check {
    const char* name;
    std::string raw;  // with the session header
    std::string outcome;
};

// Failure output names the row.
void PrintTo(const Smb1Check& row, std::ostream* out)
{
    *out << row.name;
}

class Smb1Checks : public testing::TestWithParam<Smb1Check> {};

TEST_P(Smb1Checks, OfEveryResponse)
{
    Smb1Packet codec;
    codec.m_pid = 0x00010064;  // PIDLow 100
    NetBuf msg;
    loadRaw(msg, GetParam().raw);
    EXPECT_EQ(smbOutcome([&] { codec.recvResponse(msg, ""); }), GetParam().outcome);
}

const std::string kEmptyBody = fromHex("00 0000");

INSTANTIATE_TEST_SUITE_P(
    Table, Smb1Checks,
    testing::Values(
        Smb1Check{"LengthOneMore", framedAnswer(smb1Answer(0, 0xC801, 100, kEmptyBody), 1),
                  "client 3: Bad packet size: Expected=36Received=35"},
        Smb1Check{"LengthOneLess", framedAnswer(smb1Answer(0, 0xC801, 100, kEmptyBody), -1),
                  "client 3: Bad packet size: Expected=34Received=35"},
        Smb1Check{"KeepAliveType", framedAnswer(smb1Answer(0, 0xC801, 100, kEmptyBody), 0, 0x85),
                  "client 2: Bad NBT message type or SMB signature."},
        Smb1Check{"Smb2Message", framedAnswer(fromHex("fe534d42 4000") + std::string(58, '\0')),
                  "client 11: Message is a SMB2 Protocol"},
        Smb1Check{"NotSmb", framedAnswer(fromHex("fd534d42") + std::string(40, '\0')),
                  "client 2: Bad NBT message type or SMB signature."},
        Smb1Check{"OurPid", framedAnswer(smb1Answer(0, 0xC801, 100, kEmptyBody)), "ok"},
        Smb1Check{"AnyPid", framedAnswer(smb1Answer(0, 0xC801, 0xFEFF, kEmptyBody)), "ok"},
        Smb1Check{"ForeignPid", framedAnswer(smb1Answer(0, 0xC801, 0x1234, kEmptyBody)),
                  "client 1: Bad Process ID (received=4660)(expected 100)"},
        Smb1Check{"MappedStatus", framedAnswer(smb1Answer(0xC0000022, 0xC801, 100, kEmptyBody)),
                  "server 0xc0000022: Access to CIFS server object has been denied."},
        Smb1Check{"UnmappedStatus", framedAnswer(smb1Answer(0xC000000D, 0xC801, 100, kEmptyBody)),
                  "server 0xc000000d: Window Errors (status=0xc000000d) An invalid parameter was passed to a "
                  "service or function."},
        Smb1Check{"HeaderOnly", fromHex("00000000"), "client 2: Bad NBT message type or SMB signature."},
        Smb1Check{"CutHeader", framedAnswer(fromHex("ff534d42 72 00000000")),
                  "netbuf: NetBuf::chkEOB -  Attempt toaccess past end of buffer!!"}),
    [](const testing::TestParamInfo<Smb1Check>& info) { return std::string(info.param.name); });

TEST(Smb1Response, FlagsAndCursorOfAnAcceptedResponse)
{
    Smb1Packet codec;
    NetBuf msg;
    loadReceived(msg, smb1Answer(0, 0xC805, 0xFEFF, kEmptyBody));
    codec.recvResponse(msg, "");
    EXPECT_TRUE(codec.m_mesgIsSigned);
    EXPECT_EQ(msg.cursorOffset(), 36u);
    loadReceived(msg, smb1Answer(0, 0xC801, 0xFEFF, kEmptyBody));
    codec.recvResponse(msg, "");
    EXPECT_FALSE(codec.m_mesgIsSigned);
}

// The DC's negotiate response (profile smb1) as captured.
std::string dcNegotiate()
{
    return vexo::test::smbFixture(SMB_FIXTURES, "negotiate_smb1_answer");
}

TEST(Smb1Negotiate, ReadsTheDcsAnswer)
{
    Smb1Packet codec;
    codec.m_pid = 0xFEFF;
    NetBuf msg;
    loadRaw(msg, dcNegotiate());
    codec.recvResponse(msg, "");
    std::string blob = "old";
    codec.processNegotiate(msg, blob);
    EXPECT_EQ(codec.m_secMode, 0x0F);
    EXPECT_EQ(codec.m_maxMpx, 50);
    EXPECT_EQ(codec.m_maxVCs, 1);
    EXPECT_EQ(codec.m_maxBufferSize, 0x4104u);
    EXPECT_EQ(codec.m_maxRawSize, 65536u);
    EXPECT_EQ(codec.m_capabilities & 0x80000000u, 0x80000000u);  // extended security
    EXPECT_EQ(codec.getMaxReadSize(), 0x4104u);
    EXPECT_EQ(codec.getMaxWriteSize(), 0x4104u);
    EXPECT_EQ(codec.getMaxTransactSize(), 0x4104u);
    // ByteCount 112: the 16-byte GUID and a 96-byte SPNEGO hint.
    ASSERT_EQ(blob.size(), 96u);
    EXPECT_EQ(static_cast<unsigned char>(blob[0]), 0x60);
    EXPECT_EQ(blob, dcNegotiate().substr(dcNegotiate().size() - 96));
}

// The DC's answer with one field changed (buffer offset, little-endian).
std::string editedNegotiate(uint32_t at, const std::string& bytes)
{
    std::string raw = dcNegotiate();
    raw.replace(at, bytes.size(), bytes);
    return raw;
}

std::string reframed(const std::string& raw)
{
    return framedAnswer(raw.substr(4));
}

struct Smb1NegotiateRow {
    const char* name;
    std::string raw;
    std::string outcome;
};

// Failure output names the row.
void PrintTo(const Smb1NegotiateRow& row, std::ostream* out)
{
    *out << row.name;
}

class Smb1Negotiates : public testing::TestWithParam<Smb1NegotiateRow> {};

TEST_P(Smb1Negotiates, AreCheckedBeforeUse)
{
    Smb1Packet codec;
    NetBuf msg;
    loadRaw(msg, GetParam().raw);
    msg.setCursor(36);
    std::string blob = "kept";
    EXPECT_EQ(smbOutcome([&] { codec.processNegotiate(msg, blob); }), GetParam().outcome);
    if (GetParam().outcome != "ok") {
        EXPECT_EQ(blob, "kept");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Smb1Negotiates,
    testing::Values(
        // MaxBufferSize is at 44.
        Smb1NegotiateRow{"BufferOf64K", editedNegotiate(44, fromHex("00000100")),
                         "client 0xc0000023: SMB Negotiate: Maximum negotiated buffer size 65536 greater than 16-bit!!"},
        Smb1NegotiateRow{"BufferOf64KMinusOne", editedNegotiate(44, fromHex("ffff0000")), "ok"},
        // One byte more or less than ByteCount promises.
        Smb1NegotiateRow{"BlobOneByteLonger", reframed(dcNegotiate() + std::string(1, '\0')),
                         "client 3: SMB Negotiate: Bad bloblen (expected=97) (actual=96)"},
        Smb1NegotiateRow{"BlobOneByteShorter", reframed(dcNegotiate().substr(0, dcNegotiate().size() - 1)),
                         "client 3: SMB Negotiate: Bad bloblen (expected=95) (actual=96)"},
        // ChallengeLength (at 70) wins over ByteCount when not 0.
        Smb1NegotiateRow{"ChallengeLengthDisagrees", editedNegotiate(70, fromHex("20")),
                         "client 3: SMB Negotiate: Bad bloblen (expected=96) (actual=16)"},
        Smb1NegotiateRow{"ByteCountBelowTheGuid", editedNegotiate(71, fromHex("0800")),
                         "client 3: SMB Negotiate: Bad bloblen (expected=96) (actual=-8)"},
        Smb1NegotiateRow{"CutInTheGuid", reframed(dcNegotiate().substr(0, 80)),
                         "netbuf: NetBuf::chkEOB -  Attempt toaccess past end of buffer!!"}),
    [](const testing::TestParamInfo<Smb1NegotiateRow>& info) { return std::string(info.param.name); });

TEST(Smb1Session, MoreProcessingThenTheChallengeAndUid)
{
    const std::string answer = vexo::test::smbFixture(SMB_FIXTURES, "session_setup_smb1_more_processing_answer");
    Smb1Packet codec;
    // The process that asked, as the answer names it.
    codec.m_pid = static_cast<uint8_t>(answer[30]) | static_cast<uint8_t>(answer[31]) << 8;
    NetBuf msg;
    loadRaw(msg, answer);
    EXPECT_EQ(smbOutcome([&] { codec.recvResponse(msg, ""); }),
              "server 0xc0000016: Window Errors (status=0xc0000016) " +
                  std::string(vexo::errorCodeText(0xC0000016)));
    std::string blob;
    uint64_t uid = 0;
    codec.processSessionSetup(msg, blob, uid);
    const std::string raw = vexo::test::dataOf(msg);
    EXPECT_EQ(uid, static_cast<uint8_t>(raw[32]) | static_cast<uint8_t>(raw[33]) << 8);
    EXPECT_NE(uid, 0u);
    const std::size_t length = static_cast<uint8_t>(raw[43]) | static_cast<uint8_t>(raw[44]) << 8;
    ASSERT_GT(length, 0u);
    EXPECT_EQ(blob, raw.substr(47, length));
}

TEST(Smb1Session, EmptyBlobLeavesTheOldOneAndTreeIdIsRead)
{
    Smb1Packet codec;
    NetBuf msg;
    loadReceived(msg, smb1Answer(0, 0xC801, 0xFEFF, fromHex("04 ff00 0000 0000 0000 0000")));
    std::string blob = "previous";
    uint64_t uid = 1;
    codec.processSessionSetup(msg, blob, uid);
    EXPECT_EQ(blob, "previous");
    EXPECT_EQ(uid, 0u);

    std::string tree = smb1Answer(0, 0xC801, 0xFEFF, kEmptyBody);
    tree[24] = '\x01';
    tree[25] = '\x08';
    loadReceived(msg, tree);
    uint32_t tid = 0;
    codec.processTreeConnect(msg, tid);
    EXPECT_EQ(tid, 0x0801u);
}

TEST(Smb1Session, ABlobLongerThanTheMessageIsABufferFailure)
{
    Smb1Packet codec;
    NetBuf msg;
    loadReceived(msg, smb1Answer(0xC0000016, 0xC801, 0xFEFF, fromHex("04 ff00 0000 0000 4000 0400 41424344")));
    std::string blob = "kept";
    uint64_t uid = 0;
    EXPECT_EQ(smbOutcome([&] { codec.processSessionSetup(msg, blob, uid); }),
              "netbuf: NetBuf::chkEOB -  Attempt toaccess past end of buffer!!");
    EXPECT_EQ(blob, "kept");
}

}  // namespace
