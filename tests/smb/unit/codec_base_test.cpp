// What the codecs share and how they differ: initial fields, print's lines,
// the base behaviours (keys, rename, encryption), signing capabilities,
// command names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "runtime/error_util.h"
#include "smb/client/fileinfo.h"
#include "smb/client/smb1packet.h"
#include "smb/client/smb2packet.h"
#include "wire/netbuf.h"

namespace {

using vexo::NetBuf;
using vexo::Smb1Packet;
using vexo::Smb2Packet;
using vexo::SmbPacket;

std::string printed(SmbPacket& codec)
{
    testing::internal::CaptureStdout();
    codec.print();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(SmbCodecs, InitialFields)
{
    Smb1Packet one;
    EXPECT_EQ(one.m_pid, static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(one.m_vcNumber, 1);
    EXPECT_EQ(one.getProto(), 1);
    EXPECT_TRUE(one.hasRenameCmd());
    EXPECT_EQ(one.signAlgorithmName(), "md5");
    Smb2Packet two;
    EXPECT_EQ(two.m_pid, 0xFEFFu);
    EXPECT_EQ(two.m_vcNumber, 0);
    EXPECT_EQ(two.getProto(), 2);
    EXPECT_FALSE(two.hasRenameCmd());
    EXPECT_EQ(two.signAlgorithmName(), "hmac-sha256");
    for (SmbPacket* codec : {static_cast<SmbPacket*>(&one), static_cast<SmbPacket*>(&two)}) {
        EXPECT_TRUE(codec->m_pathIsCaseless);
        EXPECT_TRUE(codec->m_supportLongName);
        EXPECT_TRUE(codec->m_knowExtendedAttr);
        EXPECT_FALSE(codec->m_pathIsDFS);
        EXPECT_FALSE(codec->m_mesgIsSigned);
        EXPECT_FALSE(codec->m_mesgIsEncrypted);
        EXPECT_FALSE(codec->m_async);
        EXPECT_EQ(codec->m_secMode, 0);
        EXPECT_EQ(codec->m_capabilities, 0u);
        EXPECT_EQ(codec->getMaxReadSize(), 0u);
        EXPECT_FALSE(codec->sessionRequiredEncryptData());
        EXPECT_FALSE(codec->treeRequiredEncryptData());
    }
}

TEST(SmbCodecs, PrintSmb1)
{
    Smb1Packet codec;
    codec.m_pid = 0x1a2b;
    codec.m_pathIsDFS = true;
    codec.m_secMode = 0x0f;
    codec.m_capabilities = 0x8080f3fc;
    codec.m_maxBufferSize = 16644;
    codec.m_maxMpx = 50;
    codec.m_maxVCs = 1;
    codec.m_maxRawSize = 65536;
    codec.m_sessionKey = 0xbeef;
    EXPECT_EQ(printed(codec),
              "m_pid:1a2b\n"
              "m_pathIsCaseless:true\n"
              "m_supportLongName:true\n"
              "m_knowExtendedAttr:true\n"
              "m_pathIsDFS:true\n"
              "m_mesgIsSigned:false\n"
              "m_mesgIsEncrypted:false\n"
              "m_async:false\n"
              "m_secMode:f\n"
              "m_capabilities:8080f3fc\n"
              "m_vcNumber:1\n"
              "m_maxBufferSize:16644\n"
              "m_maxMpx:50\n"
              "m_maxVCs:1\n"
              "m_maxRawSize:65536\n"
              "m_sessionKey:beef\n");
}

TEST(SmbCodecs, PrintSmb2)
{
    Smb2Packet codec;
    codec.m_mesgIsSigned = true;
    codec.m_secMode = 1;
    codec.m_capabilities = 0x7;
    codec.m_maxTransactSize = 8388608;
    codec.m_maxReadSize = 8388608;
    codec.m_maxWriteSize = 65536;
    EXPECT_EQ(printed(codec),
              "m_pid:feff\n"
              "m_pathIsCaseless:true\n"
              "m_supportLongName:true\n"
              "m_knowExtendedAttr:true\n"
              "m_pathIsDFS:false\n"
              "m_mesgIsSigned:true\n"
              "m_mesgIsEncrypted:false\n"
              "m_async:false\n"
              "m_secMode:1\n"
              "m_capabilities:7\n"
              "m_vcNumber:0\n"
              "m_maxTransactSize:8388608\n"
              "m_maxReadSize:8388608\n"
              "m_maxWriteSize:65536\n");
}

TEST(SmbCodecs, BaseBehaviours)
{
    Smb2Packet codec;
    std::string signing = "old";
    std::string encryption = "enc";
    std::string decryption = "dec";
    codec.deriveKeys("session-key", signing, encryption, decryption);
    EXPECT_EQ(signing, "session-key");
    EXPECT_EQ(encryption, "enc");
    EXPECT_EQ(decryption, "dec");
    NetBuf msg;
    codec.logoff(msg);
    const std::string before(reinterpret_cast<const char*>(msg.start()), msg.size());
    codec.rename(msg, "a", "b", 0x16);
    codec.encryptData("key", msg, "");
    codec.decryptData("key", msg);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(msg.start()), msg.size()), before);
    EXPECT_TRUE(codec.isSupportedDialect(0x0202));
    EXPECT_FALSE(codec.isSupportedDialect(0x0300));
    Smb1Packet one;
    EXPECT_FALSE(one.isSupportedDialect(0x0202));
    one.deriveKeys("k1", signing, encryption, decryption);
    EXPECT_EQ(signing, "k1");
}

TEST(SmbCodecs, SigningCapabilitiesFromTheSecurityMode)
{
    Smb1Packet one;
    Smb2Packet two;
    const struct {
        uint16_t mode;
        bool smb1Support, smb1Required, smb2Support, smb2Required;
    } rows[] = {
        {0x00, false, false, false, false}, {0x01, false, false, true, false}, {0x03, false, false, true, true},
        {0x02, false, false, false, false}, {0x04, true, false, false, false}, {0x0C, true, true, false, false},
        {0x08, false, false, false, false}, {0x0F, true, true, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        one.m_secMode = row.mode;
        two.m_secMode = row.mode;
        EXPECT_EQ(one.supportSign(), row.smb1Support);
        EXPECT_EQ(one.signRequired(), row.smb1Required);
        EXPECT_EQ(two.supportSign(), row.smb2Support);
        EXPECT_EQ(two.signRequired(), row.smb2Required);
    }
}

TEST(SmbCodecs, Smb1CommandNames)
{
    Smb1Packet codec;
    const struct {
        uint16_t code;
        const char* name;
    } rows[] = {
        {0x00, "SMB MKDIR"}, {0x01, "SMB RMDIR"}, {0x04, "SMB CLOSE"}, {0x06, "SMB DELETE"},
        {0x07, "SMB RENAME"}, {0x25, "SMB TRANSACTION"}, {0x26, "SMB TRANS_SECONDARY"},
        {0x2D, "SMB OPEN_ANDX"}, {0x2E, "SMB READ_ANDX"}, {0x2F, "SMB WRITE_ANDX"}, {0x32, "SMB TRANS2"},
        {0x70, "SMB TREE_CONNECT"}, {0x71, "SMB TREE_DISCONNECT"}, {0x72, "SMB NEGOTIATE"},
        {0x73, "SMB SESSION_SETUP_ANDX"}, {0x74, "SMB LOGOFF_ANDX"}, {0x75, "SMB TREE_CONNECT_ANDX"},
        {0xA0, "SMB NT_TRANSACT"}, {0xA1, "SMB NT_TRANSACT_2"}, {0xA2, "SMB NT_CREATE_ANDX"}, {0xA4, "SMB CANCEL"},
        {0xC0, "SMB OPEN_PRINT_FILE"}, {0xC2, "SMB CLOSE_PRINT_FILE"}, {0xFF, "SMB NO_ANDX"},
        {0x99, "Unknown SMB cmd 0x99"}, {0x02, "Unknown SMB cmd 0x2"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(codec.commandName(row.code), row.name);
    NetBuf msg;
    codec.logoff(msg);
    EXPECT_EQ(codec.commandNameOf(msg), "SMB LOGOFF_ANDX");
}

TEST(SmbCodecs, Smb2CommandNames)
{
    Smb2Packet codec;
    const char* names[] = {
        "SMB2 NEGOTIATE",  "SMB2 SESSION_SETUP", "SMB2 LOGOFF", "SMB2 TREE_CONNECT", "SMB2 TREE_DISCONNECT",
        "SMB2 CREATE",     "SMB2 CLOSE",         "SMB2 FLUSH",  "SMB2 READ",         "SMB2 WRITE",
        "SMB2 LOCK",       "SMB2 IOCTL",         "SMB2 CANCEL", "SMB2 ECHO",         "SMB2 QUERY_DIRECTORY",
        "SMB2 CHANGE_NOTIFY", "SMB2 QUERY_INFO", "SMB2 SET_INFO", "SMB2 OPLOCK_BREAK",
    };
    for (uint16_t code = 0; code < 19; ++code)
        EXPECT_EQ(codec.commandName(code), names[code]);
    EXPECT_EQ(codec.commandName(19), "Unknown SMB2 cmd 0x13");
    EXPECT_EQ(codec.commandName(0xABCD), "Unknown SMB2 cmd 0xabcd");
    NetBuf msg;
    codec.treeDisconnect(msg, 1);
    EXPECT_EQ(codec.commandNameOf(msg), "SMB2 TREE_DISCONNECT");
}

}  // namespace
