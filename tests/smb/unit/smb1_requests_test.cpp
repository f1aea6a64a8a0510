// Smb1Packet's requests byte for byte against goldens written from the
// protocol's layouts: NEGOTIATE, SESSION_SETUP_ANDX, TREE_CONNECT_ANDX,
// LOGOFF_ANDX and TREE_DISCONNECT, the header's identity fields, the
// multiplex ids and the signature field.
#include <gtest/gtest.h>

#include <string>

#include "smb/client/smb1packet.h"
#include "smb/client/smbparams.h"
#include "tests/runtime/scoped_key.h"
#include "tests/smb/support/smb_bytes.h"
#include "wire/netbuf.h"

namespace {

using vexo::NetBuf;
using vexo::Smb1Packet;
using vexo::test::fromHex;
using vexo::test::toHex;

constexpr std::size_t kSmb1MidAt = 34;

// The request's bytes with the multiplex id (a process-wide counter) taken
// from the golden's place.
std::string smb1Bytes(const NetBuf& msg, uint16_t& mid)
{
    std::string bytes = vexo::test::dataOf(msg);
    mid = static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(kSmb1MidAt)) |
                                static_cast<uint8_t>(bytes.at(kSmb1MidAt + 1)) << 8);
    bytes[kSmb1MidAt] = bytes[kSmb1MidAt + 1] = '\0';
    return bytes;
}

// A codec with a known process id: PIDHigh 0x0001, PIDLow 0x2345.
class KnownPidCodec : public Smb1Packet {
public:
    KnownPidCodec() { m_pid = 0x00012345; }
};

const char kNegotiateHeader[] =
    "00000000 ff534d42 72 00000000 18 07c8 0000 0000000000000000 0000 0000 fffe 0000 0000";

TEST(Smb1Requests, NegotiateOffersThreeDialects)
{
    vexo::test::ScopedKey offer("smb.negotiate.smb2", "");
    KnownPidCodec codec;
    NetBuf msg;
    codec.writeHeader(msg, Smb1Packet::SMB_COM_NEGOTIATE);
    msg.putUint8(0);
    msg.putSmbDialects();
    uint16_t mid = 0;
    EXPECT_EQ(toHex(smb1Bytes(msg, mid)), toHex(fromHex(std::string(kNegotiateHeader) +
                                                          "00 2200"
                                                          "02 4e54204c4d20302e313200"
                                                          "02 534d4220322e30303200"
                                                          "02 534d4220322e3f3f3f00")));
    EXPECT_EQ(msg.size(), 73u);
}

TEST(Smb1Requests, NegotiateWithoutSmb2OffersOneDialect)
{
    vexo::test::ScopedKey offer("smb.negotiate.smb2", "no");
    KnownPidCodec codec;
    NetBuf msg;
    codec.writeHeader(msg, Smb1Packet::SMB_COM_NEGOTIATE);
    msg.putUint8(0);
    msg.putSmbDialects();
    uint16_t mid = 0;
    EXPECT_EQ(toHex(smb1Bytes(msg, mid)),
              toHex(fromHex(std::string(kNegotiateHeader) + "00 0c00 02 4e54204c4d20302e313200")));
}

TEST(Smb1Requests, SessionSetupWithATenByteBlob)
{
    KnownPidCodec codec;
    codec.m_maxBufferSize = 0x4104;
    codec.m_maxMpx = 50;
    NetBuf msg;
    msg.putFill(0x99, 30);  // reset first: what was there goes
    codec.sessionSetup(msg, "0123456789");
    uint16_t mid = 0;
    EXPECT_EQ(toHex(smb1Bytes(msg, mid)),
              toHex(fromHex("00000000 ff534d42 73 00000000 18 07c8 0100 0000000000000000 0000 0000 4523 0000 0000"
                            "0c ff 00 7000 0441 3200 0100 00000000 0a00 00000000 d4000080 3500"
                            "30313233343536373839 00"
                            "55006e0069007800 0000"
                            "4b0049005600200053004d004200200043006c00690065006e007400 0000"
                            "0000")));
    EXPECT_EQ(msg.size(), 116u);
}

TEST(Smb1Requests, TreeConnectToIpcShare)
{
    KnownPidCodec codec;
    vexo::SmbParams params("DC1", "IPC$", "IPC");
    NetBuf msg;
    codec.treeConnect(msg, params);
    uint16_t mid = 0;
    EXPECT_EQ(toHex(smb1Bytes(msg, mid)),
              toHex(fromHex("00000000 ff534d42 75 00000000 18 07c8 0100 0000000000000000 0000 0000 4523 0000 0000"
                            "04 ff 00 4600 0000 0100 1b00 00"
                            "5c005c00440043003100 5c00490050004300 2400 0000"
                            "49504300")));
}

TEST(Smb1Requests, TreeConnectWithoutServiceAsksForAny)
{
    KnownPidCodec codec;
    vexo::SmbParams params;
    params.uncPath = "\\\\DC1\\IPC$";
    NetBuf msg;
    codec.treeConnect(msg, params);
    const std::string bytes = vexo::test::dataOf(msg);
    EXPECT_EQ(bytes.substr(bytes.size() - 6), std::string("?????\0", 6));
    EXPECT_EQ(toHex(bytes.substr(45, 2)), "1d00");  // 20 + 5 + 4
}

TEST(Smb1Requests, TreeConnectWithoutATreeFails)
{
    KnownPidCodec codec;
    NetBuf msg;
    try {
        codec.treeConnect(msg, vexo::SmbParams());
        ADD_FAILURE() << "no failure";
    } catch (const vexo::SMBClientException& e) {
        EXPECT_EQ(e.rc(), 10);
        EXPECT_STREQ(e.what(), "Tree is empty");
    }
}

TEST(Smb1Requests, LogoffAndTreeDisconnect)
{
    KnownPidCodec codec;
    NetBuf logoff;
    codec.logoff(logoff);
    uint16_t mid = 0;
    EXPECT_EQ(toHex(smb1Bytes(logoff, mid)),
              toHex(fromHex("00000000 ff534d42 74 00000000 18 07c8 0100 0000000000000000 0000 0000 4523 0000 0000"
                            "02 ff 00 2700 0000")));
    NetBuf disconnect;
    codec.treeDisconnect(disconnect, 0x0807);
    EXPECT_EQ(toHex(smb1Bytes(disconnect, mid)),
              toHex(fromHex("00000000 ff534d42 71 00000000 18 07c8 0100 0000000000000000 0000 0708 4523 0000 0000"
                            "00 0000")));
}

TEST(Smb1Requests, MultiplexIdsCountAcrossCodecsButNotForCancel)
{
    KnownPidCodec first;
    KnownPidCodec second;
    NetBuf a;
    NetBuf cancel;
    NetBuf b;
    first.writeHeader(a, Smb1Packet::SMB_COM_LOGOFF_ANDX);
    second.writeHeader(cancel, Smb1Packet::SMB_COM_NT_CANCEL);
    second.writeHeader(b, Smb1Packet::SMB_COM_LOGOFF_ANDX);
    uint16_t midA = 0;
    uint16_t midCancel = 1;
    uint16_t midB = 0;
    smb1Bytes(a, midA);
    smb1Bytes(cancel, midCancel);
    smb1Bytes(b, midB);
    EXPECT_EQ(midCancel, 0);
    EXPECT_EQ(midB, static_cast<uint16_t>(midA + 1));
}

TEST(Smb1Requests, Flags2FollowsTheCodecsFlags)
{
    KnownPidCodec codec;
    EXPECT_EQ(codec.smb1Flags(), 0xC807);
    codec.m_capabilities = 0x80000000;
    EXPECT_EQ(codec.smb1Flags(), 0xC817);
    codec.m_pathIsDFS = true;
    codec.m_supportLongName = false;
    codec.m_knowExtendedAttr = false;
    EXPECT_EQ(codec.smb1Flags(), 0xD814);
    codec.m_pathIsCaseless = false;
    NetBuf msg;
    codec.writeHeader(msg, 0x2E);
    EXPECT_EQ(toHex(vexo::test::dataOf(msg).substr(13, 3)), "1014d8");
}

TEST(Smb1Requests, IdentityAndSignatureFields)
{
    KnownPidCodec codec;
    NetBuf msg;
    codec.logoff(msg);
    msg.setCursor(5);
    codec.setTreeId(msg, 0xABCD);
    codec.setSessionId(msg, 0x1234);
    codec.setMessageId(msg, 99);  // SMB1 ids come with the header
    codec.prepareSignatureField(msg, 0x01020304);
    std::string bytes = vexo::test::dataOf(msg);
    EXPECT_EQ(toHex(bytes.substr(28, 2)), "cdab");
    EXPECT_EQ(toHex(bytes.substr(32, 2)), "3412");
    EXPECT_EQ(toHex(bytes.substr(18, 8)), "0403020100000000");
    EXPECT_EQ(msg.cursorOffset(), 5u);

    codec.m_capabilities = 0x80000000;
    codec.setSignature(msg, fromHex("a1a2a3a4a5a6a7a8 b1b2b3b4b5b6b7b8"));
    bytes = vexo::test::dataOf(msg);
    EXPECT_EQ(toHex(bytes.substr(18, 8)), "a1a2a3a4a5a6a7a8");
    EXPECT_EQ(toHex(bytes.substr(14, 2)), "17c8");
    EXPECT_EQ(bytes.size(), 43u);

    std::string taken;
    codec.takeSignature(msg, taken, 0);
    EXPECT_EQ(toHex(taken), "a1a2a3a4a5a6a7a8");
    EXPECT_EQ(toHex(vexo::test::dataOf(msg).substr(18, 8)), "a1a2a3a4a5a6a7a8");
    codec.takeSignature(msg, taken, 7);
    EXPECT_EQ(toHex(taken), "a1a2a3a4a5a6a7a8");
    EXPECT_EQ(toHex(vexo::test::dataOf(msg).substr(18, 8)), "0700000000000000");
    EXPECT_EQ(msg.cursorOffset(), 5u);
}

}  // namespace
