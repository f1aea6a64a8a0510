// Smb2Packet reading what a server sends: the checks of every response (one
// row per way it can be wrong), the error and "pending" paths, the DC's
// NEGOTIATE and SESSION_SETUP answers as captured, and tree responses.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "runtime/error_util.h"
#include "smb/client/smb2packet.h"
#include "tests/smb/support/smb_bytes.h"
#include "wire/netbuf.h"

namespace {

using vexo::NetBuf;
using vexo::Smb2Packet;
using vexo::test::framedAnswer;
using vexo::test::fromHex;
using vexo::test::smbOutcome;
using vexo::test::loadRaw;
using vexo::test::loadReceived;

void putLe(std::string& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An SMB2 response header and body.
std::string smb2Answer(uint32_t status, uint16_t command, uint32_t flags, const std::string& body,
                       uint16_t structureSize = 64)
{
    std::string h = fromHex("fe534d42");
    putLe(h, structureSize, 2);
    putLe(h, 0, 2);
    putLe(h, status, 4);
    putLe(h, command, 2);
    putLe(h, 1, 2);  // one credit granted
    putLe(h, flags, 4);
    putLe(h, 0, 4);
    putLe(h, 9, 8);                                             // MessageId
    putLe(h, (flags & 2) != 0 ? 0x0000000500000004ull : 0, 8);  // AsyncId, or ProcessId and TreeId
    putLe(h, 0x0000400000000011ull, 8);                         // SessionId
    h += std::string(16, '\x5A');
    return h + body;
}

// An error body: StructureSize 9, reserved, ByteCount, error data.
std::string errorBody(uint32_t byteCount)
{
    std::string b = fromHex("0900 0000");
    putLe(b, byteCount, 4);
    return b + std::string(byteCount == 0 ? 1 : byteCount, '\0');
}

std::string windowsText(uint32_t status)
{
    char head[64];
    std::snprintf(head, sizeof(head), "Window Errors (status=0x%x) ", status);
    return head + std::string(vexo::errorCodeText(status));
}

struct Smb2Check {
    const char* name;
    std::string raw;
    std::string outcome;
    uint32_t cursorAfter;  // when "ok"
};

// Failure output names the row.
void PrintTo(const Smb2Check& row, std::ostream* out)
{
    *out << row.name;
}

class Smb2Checks : public testing::TestWithParam<Smb2Check> {};

TEST_P(Smb2Checks, OfEveryResponse)
{
    Smb2Packet codec;
    NetBuf msg;
    loadRaw(msg, GetParam().raw);
    EXPECT_EQ(smbOutcome([&] { codec.recvResponse(msg, ""); }), GetParam().outcome);
    if (GetParam().outcome == "ok") {
        EXPECT_EQ(msg.cursorOffset(), GetParam().cursorAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Smb2Checks,
    testing::Values(
        Smb2Check{"LengthOneMore", framedAnswer(smb2Answer(0, 3, 1, errorBody(0)), 1),
                  "client 3: Bad packet size: Expected=74Received=73", 0},
        Smb2Check{"LengthOneLess", framedAnswer(smb2Answer(0, 3, 1, errorBody(0)), -1),
                  "client 3: Bad packet size: Expected=72Received=73", 0},
        Smb2Check{"KeepAliveType", framedAnswer(smb2Answer(0, 3, 1, errorBody(0)), 0, 0x85),
                  "client 2: Bad NBT message type.", 0},
        Smb2Check{"TransformHeader", framedAnswer(fromHex("fd534d42") + std::string(60, '\0')),
                  "client 2: Bad SMB2 ProtocolId.", 0},
        Smb2Check{"Smb1Message", framedAnswer(fromHex("ff534d42") + std::string(60, '\0')),
                  "client 2: Bad SMB2 ProtocolId.", 0},
        Smb2Check{"HeaderSize63", framedAnswer(smb2Answer(0, 3, 1, errorBody(0), 63)),
                  "client 3: Bad SMB2 Header size: Expected=64Received=63", 0},
        Smb2Check{"Success", framedAnswer(smb2Answer(0, 3, 1, errorBody(0))), "ok", 68},
        Smb2Check{"PendingAsync", framedAnswer(smb2Answer(0x103, 0x0B, 3, errorBody(0))),
                  "server 0x10: Server responded rc 103 that  request is being processed (SMB2 cmd=b)", 0},
        // Without ASYNC_COMMAND, pending is an error response like others.
        Smb2Check{"PendingNotAsync", framedAnswer(smb2Answer(0x103, 0x0B, 1, errorBody(0))),
                  "server 0x103: " + windowsText(0x103), 0},
        Smb2Check{"DeniedNoData", framedAnswer(smb2Answer(0xC0000022, 5, 1, errorBody(0))),
                  "server 0xc0000022: Access to CIFS server object has been denied.", 0},
        // Error data does not make an error a success.
        Smb2Check{"DeniedWithData", framedAnswer(smb2Answer(0xC0000022, 5, 1, errorBody(4))),
                  "server 0xc0000022: Access to CIFS server object has been denied.", 0},
        Smb2Check{"TooSmallWithData", framedAnswer(smb2Answer(0xC0000023, 0x0B, 1, errorBody(4))),
                  "server 0xc0000023: The supplied response buffer is too small.", 0},
        // A warning with data is parsed: the cursor 8 bytes into the body.
        Smb2Check{"OverflowWithData",
                  framedAnswer(smb2Answer(0x80000005, 0x10, 1, fromHex("0900 4800 04000000 00000000"))), "ok", 76},
        // Its data where the answer says, and nowhere else.
        Smb2Check{"OverflowWithDataInTheFixedPart", framedAnswer(smb2Answer(0x80000005, 0x10, 1, errorBody(4))),
                  "client 5: Bad SMB2 answer: QUERY_INFO output at offset 0, 4 bytes, not within bytes 72 to 76", 0},
        Smb2Check{"OverflowNoData", framedAnswer(smb2Answer(0x80000005, 0x10, 1, errorBody(0))),
                  "server 0x80000005: " + windowsText(0x80000005), 0},
        Smb2Check{"UnmappedError", framedAnswer(smb2Answer(0xC000000D, 5, 1, errorBody(0))),
                  "server 0xc000000d: Window Errors (status=0xc000000d) An invalid parameter was passed to a "
                  "service or function.",
                  0},
        Smb2Check{"ErrorWithoutBody", framedAnswer(smb2Answer(0xC0000022, 5, 1, "")),
                  "netbuf: NetBuf::chkEOB -  Attempt toaccess past end of buffer!!", 0},
        Smb2Check{"CutHeader", framedAnswer(smb2Answer(0, 3, 1, "").substr(0, 40)),
                  "netbuf: NetBuf::chkEOB -  Attempt toaccess past end of buffer!!", 0}),
    [](const testing::TestParamInfo<Smb2Check>& info) { return std::string(info.param.name); });

TEST(Smb2Response, TheDfsFlagIsKeptForTheNextRequestTheSignedOneIsNot)
{
    Smb2Packet codec;
    NetBuf msg;
    loadReceived(msg, smb2Answer(0, 3, 0x10000009, errorBody(0)));
    codec.recvResponse(msg, "");
    EXPECT_TRUE(codec.m_mesgIsSigned);
    EXPECT_TRUE(codec.m_pathIsDFS);
    EXPECT_FALSE(codec.asyncResponse);
    EXPECT_FALSE(codec.m_async);
    NetBuf next;
    codec.writeHeader(next, 5);
    // Only signing a request marks it signed: an answer's flag never does.
    EXPECT_EQ(vexo::test::toHex(vexo::test::dataOf(next).substr(20, 4)), "00000010");

    loadReceived(msg, smb2Answer(0x103, 0x0B, 3, errorBody(0)));
    EXPECT_THROW(codec.recvResponse(msg, ""), vexo::SMBException);
    EXPECT_TRUE(codec.asyncResponse);
    EXPECT_FALSE(codec.m_mesgIsSigned);
    EXPECT_FALSE(codec.m_async);
}

TEST(Smb2Session, MoreProcessingThenTheBlobAndSessionIdOfTheSameAnswer)
{
    Smb2Packet codec;
    NetBuf msg;
    loadRaw(msg, vexo::test::smbFixture(SMB_FIXTURES, "session_setup_more_processing_answer"));
    EXPECT_EQ(smbOutcome([&] { codec.recvResponse(msg, ""); }), "server 0xc0000016: " + windowsText(0xC0000016));
    // Nothing of the body was read.
    EXPECT_EQ(msg.cursorOffset(), 68u);
    std::string blob;
    uint64_t sessionId = 0;
    codec.processSessionSetup(msg, blob, sessionId);
    const std::string raw = vexo::test::dataOf(msg);
    uint64_t expectedId = 0;
    for (int i = 7; i >= 0; --i)
        expectedId = (expectedId << 8) | static_cast<uint8_t>(raw[44 + i]);
    EXPECT_EQ(sessionId, expectedId);
    EXPECT_NE(sessionId, 0u);
    const std::size_t length = static_cast<uint8_t>(raw[74]) | static_cast<uint8_t>(raw[75]) << 8;
    ASSERT_GT(length, 0u);
    EXPECT_EQ(blob, raw.substr(76, length));
}

TEST(Smb2Session, AnEmptyBufferLeavesTheBlob)
{
    Smb2Packet codec;
    NetBuf msg;
    loadReceived(msg, smb2Answer(0, 1, 1, fromHex("0900 0000 4800 0000")));
    codec.recvResponse(msg, "");
    std::string blob = "previous";
    uint64_t sessionId = 0;
    codec.processSessionSetup(msg, blob, sessionId);
    EXPECT_EQ(blob, "previous");
    EXPECT_EQ(sessionId, 0x0000400000000011ull);
}

TEST(Smb2Tree, TheTreeIdComesFromTheHeader)
{
    Smb2Packet codec;
    NetBuf msg;
    std::string answer = smb2Answer(0, 3, 1, fromHex("1000 01 00 30000000 ff011f00"));
    answer.replace(36, 4, fromHex("07000000"));
    loadReceived(msg, answer);
    codec.recvResponse(msg, "");
    uint32_t treeId = 0;
    codec.processTreeConnect(msg, treeId);
    EXPECT_EQ(treeId, 7u);
}

std::string dcAnswer(const char* name)
{
    return vexo::test::smbFixture(SMB_FIXTURES, name);
}

TEST(Smb2Negotiate, AcceptsTheDcsSmb202AnswerWithItsLimits)
{
    Smb2Packet codec;
    NetBuf msg;
    loadRaw(msg, dcAnswer("negotiate_smb2_0202_answer"));
    codec.recvResponse(msg, "");
    std::string blob;
    codec.processNegotiate(msg, blob);
    const std::string raw = vexo::test::dataOf(msg);
    auto le32 = [&](std::size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(raw[at]) | static_cast<uint8_t>(raw[at + 1]) << 8 |
                                     static_cast<uint8_t>(raw[at + 2]) << 16 |
                                     static_cast<uint32_t>(static_cast<uint8_t>(raw[at + 3])) << 24);
    };
    // Header offsets 92, 96 and 100 (buffer offsets 96, 100, 104).
    EXPECT_EQ(codec.m_maxTransactSize, le32(96));
    EXPECT_EQ(codec.m_maxReadSize, le32(100));
    EXPECT_EQ(codec.m_maxWriteSize, le32(104));
    EXPECT_GT(codec.m_maxTransactSize, 0u);
    EXPECT_EQ(codec.getMaxTransactSize(), codec.m_maxTransactSize);
    EXPECT_EQ(codec.getMaxReadSize(), codec.m_maxReadSize);
    EXPECT_EQ(codec.getMaxWriteSize(), codec.m_maxWriteSize);
    EXPECT_EQ(codec.m_capabilities, le32(92));
    EXPECT_TRUE(codec.supportSign());
    ASSERT_FALSE(blob.empty());
    EXPECT_EQ(blob, raw.substr(132));
}

struct Smb2NegotiateRow {
    const char* name;
    std::string raw;
    std::string outcome;
};

// Failure output names the row.
void PrintTo(const Smb2NegotiateRow& row, std::ostream* out)
{
    *out << row.name;
}

class Smb2Negotiates : public testing::TestWithParam<Smb2NegotiateRow> {};

TEST_P(Smb2Negotiates, AreRefusedBeforeUse)
{
    Smb2Packet codec;
    NetBuf msg;
    loadRaw(msg, GetParam().raw);
    std::string blob = "kept";
    EXPECT_EQ(smbOutcome([&] { codec.processNegotiate(msg, blob); }), GetParam().outcome);
    EXPECT_EQ(blob, "kept");
}

std::string withDialect(const char* name, const char* dialect)
{
    std::string raw = dcAnswer(name);
    raw.replace(72, 2, fromHex(dialect));
    return raw;
}

// The security buffer's length (buffer offset 126) one more than sent.
std::string withLongerBlob()
{
    std::string raw = dcAnswer("negotiate_smb2_0202_answer");
    const uint16_t length = static_cast<uint16_t>(static_cast<uint8_t>(raw[126]) | static_cast<uint8_t>(raw[127]) << 8);
    raw[126] = static_cast<char>((length + 1) & 0xFF);
    raw[127] = static_cast<char>((length + 1) >> 8);
    return raw;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Smb2Negotiates,
    testing::Values(
        Smb2NegotiateRow{"Smb300OfTheDc", dcAnswer("negotiate_smb2_default_answer"),
                         "client 12: Unsupportd SMB2 dialect is used: 300"},
        Smb2NegotiateRow{"Smb210", withDialect("negotiate_smb2_0202_answer", "1002"),
                         "client 12: Unsupportd SMB2 dialect is used: 210"},
        Smb2NegotiateRow{"Wildcard", withDialect("negotiate_smb2_0202_answer", "ff02"),
                         "client 12: Unsupportd SMB2 dialect is used: 2ff"},
        Smb2NegotiateRow{"BlobPastTheEnd", withLongerBlob(),
                         "netbuf: NetBuf::chkEOB -  Attempt toaccess past end of buffer!!"}),
    [](const testing::TestParamInfo<Smb2NegotiateRow>& info) { return std::string(info.param.name); });

TEST(Smb2Negotiate, AnEmptySecurityBufferLeavesTheBlob)
{
    std::string raw = dcAnswer("negotiate_smb2_0202_answer");
    raw.replace(126, 2, fromHex("0000"));
    Smb2Packet codec;
    NetBuf msg;
    loadRaw(msg, raw);
    std::string blob = "kept";
    codec.processNegotiate(msg, blob);
    EXPECT_EQ(blob, "kept");
    EXPECT_GT(codec.m_maxWriteSize, 0u);
}

TEST(Smb2Negotiate, TheDcsSmb1NegotiateAnswerIsAnSmb2Message)
{
    // The answer dc1 gives an SMB1 NEGOTIATE offering SMB2: a wildcard
    // dialect, which this codec does not take.
    Smb2Packet codec;
    NetBuf msg;
    loadRaw(msg, dcAnswer("negotiate_smb1_default_answer"));
    codec.recvResponse(msg, "");
    std::string blob;
    EXPECT_EQ(smbOutcome([&] { codec.processNegotiate(msg, blob); }),
              "client 12: Unsupportd SMB2 dialect is used: 2ff");
}

}  // namespace
