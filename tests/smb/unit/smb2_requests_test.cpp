// Smb2Packet's requests byte for byte against goldens written from the
// protocol's layouts: the header, SESSION_SETUP, TREE_CONNECT, LOGOFF and
// TREE_DISCONNECT, the identity fields and the signature field.
#include <gtest/gtest.h>

#include <string>

#include "smb/client/smb2packet.h"
#include "smb/client/smbparams.h"
#include "tests/smb/support/smb_bytes.h"
#include "wire/netbuf.h"

namespace {

using vexo::NetBuf;
using vexo::Smb2Packet;
using vexo::test::fromHex;
using vexo::test::toHex;

// The SMB2 header with a command and flags, everything else zero but the
// ProcessId 0xFEFF.
std::string smb2Header(const char* command, const char* flags)
{
    return "00000000 fe534d42 4000 0000 00000000" + std::string(command) + "0000" + flags +
           "00000000 0000000000000000 fffe0000 00000000 0000000000000000 00000000000000000000000000000000";
}

TEST(Smb2Requests, SessionSetupCarriesTheToken)
{
    Smb2Packet codec;
    NetBuf msg;
    msg.putFill(0x99, 40);  // reset first
    codec.sessionSetup(msg, "0123456789");
    EXPECT_EQ(toHex(vexo::test::dataOf(msg)),
              toHex(fromHex(smb2Header("0100", "00000000") +
                            "1900 00 02 00000000 00000000 5800 0a00 0000000000000000"
                            "30313233343536373839")));
}

TEST(Smb2Requests, TreeConnectWithATwentyCharacterName)
{
    Smb2Packet codec;
    vexo::SmbParams params;
    params.uncPath = "\\\\dc1.vexolab.t\\IPC$";
    ASSERT_EQ(params.uncPath.size(), 20u);
    NetBuf msg;
    codec.treeConnect(msg, params);
    const std::string bytes = vexo::test::dataOf(msg);
    EXPECT_EQ(toHex(bytes.substr(0, 76)), toHex(fromHex(smb2Header("0300", "00000000") + "0900 0000 4800 2800")));
    // The path at header offset 72, UTF-16LE, no terminator.
    EXPECT_EQ(bytes.substr(76), fromHex("5c005c00 640063003100 2e00 7600650078006f006c0061006200 2e00 7400 5c00"
                                        "4900500043002400"));
    EXPECT_EQ(bytes.size(), 116u);
}

TEST(Smb2Requests, TreeConnectBuildsTheNameFromServerAndShare)
{
    Smb2Packet codec;
    NetBuf msg;
    codec.treeConnect(msg, vexo::SmbParams("dc1", "IPC$"));
    EXPECT_EQ(toHex(vexo::test::dataOf(msg).substr(72, 4)), "48001400");
}

TEST(Smb2Requests, LogoffAndTreeDisconnect)
{
    Smb2Packet codec;
    NetBuf logoff;
    codec.logoff(logoff);
    EXPECT_EQ(toHex(vexo::test::dataOf(logoff)), toHex(fromHex(smb2Header("0200", "00000000") + "0400 0000")));
    NetBuf disconnect;
    codec.treeDisconnect(disconnect, 0x11223344);
    std::string expected = fromHex(smb2Header("0400", "00000000") + "0400 0000");
    expected.replace(40, 4, fromHex("44332211"));
    EXPECT_EQ(toHex(vexo::test::dataOf(disconnect)), toHex(expected));
}

TEST(Smb2Requests, DfsAndSignedFlagsOfTheHeader)
{
    Smb2Packet codec;
    codec.m_pathIsDFS = true;
    codec.m_mesgIsSigned = true;
    codec.asyncResponse = true;
    NetBuf msg;
    codec.writeHeader(msg, 5);
    // A signed last answer never makes the next request look signed: only
    // signing it does.
    EXPECT_EQ(toHex(vexo::test::dataOf(msg)), toHex(fromHex(smb2Header("0500", "00000010"))));
    EXPECT_FALSE(codec.asyncResponse);
    codec.m_pathIsDFS = false;
    NetBuf plain;
    codec.writeHeader(plain, 5);
    EXPECT_EQ(toHex(vexo::test::dataOf(plain).substr(20, 4)), "00000000");
}

TEST(Smb2Requests, IdentityFields)
{
    Smb2Packet codec;
    NetBuf msg;
    codec.logoff(msg);
    msg.putDataAt(fromHex("ffffffffffffffff").data(), 8, 28);
    msg.setCursor(9);
    codec.setMessageId(msg, 7);
    codec.setTreeId(msg, 0xA1B2C3D4);
    codec.setSessionId(msg, 0x0102030405060708ull);
    const std::string bytes = vexo::test::dataOf(msg);
    EXPECT_EQ(toHex(bytes.substr(28, 8)), "0700000000000000");
    EXPECT_EQ(toHex(bytes.substr(40, 4)), "d4c3b2a1");
    EXPECT_EQ(toHex(bytes.substr(44, 8)), "0807060504030201");
    EXPECT_EQ(msg.cursorOffset(), 9u);
    EXPECT_EQ(bytes.size(), 72u);
}

TEST(Smb2Requests, SignatureLeavesSessionSetupAlone)
{
    Smb2Packet codec;
    const std::string signature = fromHex("000102030405060708090a0b0c0d0e0f 101112131415161718191a1b1c1d1e1f");
    NetBuf setup;
    codec.sessionSetup(setup, "token");
    const std::string before = vexo::test::dataOf(setup);
    codec.setSignature(setup, signature);
    EXPECT_EQ(vexo::test::dataOf(setup), before);
    EXPECT_FALSE(codec.m_mesgIsSigned);

    NetBuf logoff;
    codec.logoff(logoff);
    logoff.setCursor(3);
    codec.setSignature(logoff, signature);
    // The request's flag, not the answer's.
    EXPECT_FALSE(codec.m_mesgIsSigned);
    const std::string bytes = vexo::test::dataOf(logoff);
    EXPECT_EQ(toHex(bytes.substr(20, 4)), "08000000");
    EXPECT_EQ(toHex(bytes.substr(52, 16)), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(bytes.size(), 72u);
    EXPECT_EQ(logoff.cursorOffset(), 3u);

    std::string taken;
    codec.takeSignature(logoff, taken, 0);
    EXPECT_EQ(toHex(taken), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(vexo::test::dataOf(logoff), bytes);
    codec.takeSignature(logoff, taken, 1);
    EXPECT_EQ(toHex(taken), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(vexo::test::dataOf(logoff).substr(52, 16), std::string(16, '\0'));
    EXPECT_EQ(logoff.cursorOffset(), 3u);

    codec.setSignature(logoff, signature);
    codec.prepareSignatureField(logoff, 5);
    EXPECT_EQ(vexo::test::dataOf(logoff).substr(52, 16), std::string(16, '\0'));
}

}  // namespace
