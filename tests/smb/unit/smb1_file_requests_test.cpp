// Smb1Packet's file, pipe, TRANS2 and NT_TRANSACT requests against goldens
// from the protocol's layouts (from the WordCount on: the header's ids vary
// by process), and the readers of their responses.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "smb/client/fileinfo.h"
#include "smb/client/smb1packet.h"
#include "smb/client/smbfh.h"
#include "tests/smb/support/smb2_server_double.h"
#include "tests/smb/support/smb_bytes.h"
#include "wire/netbuf.h"

namespace {

using vexo::FileInfo;
using vexo::NetBuf;
using vexo::Smb1Packet;
using vexo::SmbFH;
using vexo::test::dataOf;
using vexo::test::fromHex;
using vexo::test::le16;
using vexo::test::le16At;
using vexo::test::le32;
using vexo::test::smbOutcome;
using vexo::test::toHex;

// The request's command byte and everything from the WordCount on.
std::string body(const NetBuf& msg, uint8_t& command)
{
    const std::string bytes = dataOf(msg);
    command = static_cast<uint8_t>(bytes.at(8));
    return bytes.substr(36);
}

std::unique_ptr<SmbFH> smb1Handle(uint16_t fid, const char* name = "\\a.txt")
{
    auto fh = std::make_unique<SmbFH>(nullptr, name, 1, 0, 0x81, 0, 0x16, 0x40, 3, 0x80, 2);
    fh->fid = fid;
    fh->handleKind = SmbFH::KIND_SMB1;
    return fh;
}

// A response: an SMB1 header of the command and status, then the body.
void loadSmb1(NetBuf& msg, uint8_t command, uint32_t status, const std::string& rest)
{
    std::string header = std::string("\xFFSMB", 4) + static_cast<char>(command) + le32(status) + '\x98' +
                         le16(0xC803) + std::string(20, '\0');
    vexo::test::loadReceived(msg, header + rest);
}

TEST(Smb1FileRequests, NtCreateAndX)
{
    Smb1Packet codec;
    auto fh = smb1Handle(0, "\\ab");
    NetBuf msg;
    codec.create(msg, *fh);
    uint8_t command = 0;
    EXPECT_EQ(toHex(body(msg, command)),
              toHex(fromHex("18 ff 00 0000 00 0600 16000000 00000000 81000000 0000000000000000 80000000 03000000"
                            "01000000 40000000 02000000 00 0900 00 5c00610062000000")));
    EXPECT_EQ(command, 0xA2);
}

TEST(Smb1FileRequests, ProcessCreateTakesTheFid)
{
    Smb1Packet codec;
    auto fh = smb1Handle(0);
    NetBuf msg;
    loadSmb1(msg, 0xA2, 0,
             "\x22" + std::string("\xff\x00", 2) + le16(0) + '\x01' + le16(0x4001) + le32(1) + le32(11) + le32(12) +
                 le32(21) + le32(22) + le32(31) + le32(32) + le32(41) + le32(42) + le32(0x20) + le32(4096) + le32(0) +
                 le32(100) + le32(0) + le16(2) + le16(0x05ff) + '\x00' + le16(0));
    codec.processCreate(msg, *fh);
    EXPECT_EQ(fh->handleKind, SmbFH::KIND_SMB1);
    EXPECT_EQ(fh->handleText(), "4001");
    EXPECT_EQ(fh->createAction, 1u);
    EXPECT_EQ(fh->creationTime[1], 12u);
    EXPECT_EQ(fh->changeTime[0], 41u);
    EXPECT_EQ(fh->endOfFile[0], 100u);
    EXPECT_EQ(fh->resourceType, 2);
    EXPECT_EQ(fh->nmPipeStatus, 0x05ff);
}

TEST(Smb1FileRequests, CloseAndPrintFiles)
{
    Smb1Packet codec;
    auto fh = smb1Handle(0x4001, "p");
    uint8_t command = 0;
    NetBuf close;
    codec.close(close, *fh);
    EXPECT_EQ(toHex(body(close, command)), "030140ffffffff0000");
    EXPECT_EQ(command, 0x04);
    NetBuf open;
    codec.openPrintFile(open, *fh);
    EXPECT_EQ(toHex(body(open, command)), "020000010005000470000000");
    EXPECT_EQ(command, 0xC0);
    NetBuf closePrint;
    codec.closePrintFile(closePrint, *fh);
    EXPECT_EQ(toHex(body(closePrint, command)), "0101400000");
    EXPECT_EQ(command, 0xC2);
}

TEST(Smb1FileRequests, ReadAndWriteCarryTheOffsetsHighHalf)
{
    Smb1Packet codec;
    auto fh = smb1Handle(0x4001);
    uint8_t command = 0;
    NetBuf read;
    codec.read(read, *fh, (5ull << 30) + 4096, 1000);
    EXPECT_EQ(toHex(body(read, command)),
              toHex(fromHex("0c ff 00 0000 0140 00100040 e803 e803 00000000 e803 01000000 0000")));
    EXPECT_EQ(command, 0x2E);

    NetBuf write;
    codec.write(write, *fh, reinterpret_cast<const uint8_t*>("xyz"), 3, 5ull << 30);
    EXPECT_EQ(toHex(body(write, command)),
              toHex(fromHex("0e ff 00 0000 0140 00000040 00000000 0800 0300 0000 0300 4000 01000000 0400 00 78797a")));
    EXPECT_EQ(command, 0x2F);
    // Nothing to write: ByteCount 1 and the pad all the same.
    NetBuf empty;
    codec.write(empty, *fh, nullptr, 0, 0);
    EXPECT_EQ(toHex(body(empty, command).substr(29)), "010000");
}

TEST(Smb1FileRequests, ReadResponsePadRows)
{
    struct Row {
        uint16_t byteCount;
        uint16_t dataOffset;  // from the SMB header; 59 right after ByteCount
        std::string appended;
    };
    // DataLength 4; the bytes after ByteCount are "Pdata": the data is
    // taken where DataOffset says, whatever ByteCount counts.
    for (const Row& row : {Row{4, 60, "data"}, Row{5, 60, "data"}, Row{5, 59, "Pdat"}}) {
        Smb1Packet codec;
        NetBuf msg;
        loadSmb1(msg, 0x2E, 0,
                 "\x0c" + std::string("\xff\x00", 2) + le16(0) + le16(0) + le16(0) + le16(0) + le16(4) +
                     le16(row.dataOffset) + std::string(10, '\0') + le16(row.byteCount) + "Pdata");
        NetBuf out;
        uint32_t length = 0;
        codec.processRead(msg, out, length);
        EXPECT_EQ(dataOf(out), row.appended);
        EXPECT_EQ(length, 4u);
    }
}

TEST(Smb1FileRequests, APipeTransactionOfAHundredBytes)
{
    Smb1Packet codec;
    auto fh = smb1Handle(0x4001);
    NetBuf data;
    data.putFill(0x11, 100);
    NetBuf msg;
    codec.transactPipe(msg, *fh, data, 4280);
    uint8_t command = 0;
    const std::string bytes = body(msg, command);
    EXPECT_EQ(command, 0x25);
    EXPECT_EQ(msg.linked(), &data);
    const auto dataAt = static_cast<uint16_t>(msg.size() - 4);
    EXPECT_EQ(toHex(bytes), toHex(fromHex("10 0000 6400 0000 b810 0000 0000 00000000 0000 0000") + le16(dataAt) +
                                  le16(100) + le16(dataAt) + fromHex("0200 2600 0140 7300 00") +
                                  fromHex("5c0050004900500045005c000000")));
    msg.unlink();

    NetBuf response;
    loadSmb1(response, 0x25, 0,
             "\x0a" + le16(0) + le16(5) + le16(0) + le16(0) + le16(56) + le16(0) + le16(5) + le16(56) + le16(0) +
                 std::string("\x00\x00", 2) + le16(6) + '\0' + "hello");
    EXPECT_EQ(codec.processTransactPipe(response), 5u);
    EXPECT_EQ(response.getBytes(5), "hello");
}

TEST(Smb1FileRequests, InformationLevels)
{
    const std::pair<int32_t, uint16_t> pairs[] = {
        {1, 0x101},  {2, 0x102},  {3, 0x104},      {4, 0x101},      {5, 0x102},      {6, 0x3EE},
        {7, 0x103},  {12, 0x104}, {13, 0x102},     {18, 0x107},     {21, 0x108},     {22, 0x109},
        {28, 0x10B}, {0x200, 0x200}, {0x201, 0x201}, {0x202, 0x202}, {0x203, 0x203}, {10, 10}, {37, 37},
    };
    for (const auto& [infoClass, level] : pairs)
        EXPECT_EQ(Smb1Packet::smb1InfoLevel(infoClass), level) << infoClass;
}

TEST(Smb1FileRequests, Trans2Requests)
{
    Smb1Packet codec;
    auto fh = smb1Handle(0x4001);
    uint8_t command = 0;
    FileInfo info(FileInfo::FILE_INFO, 22);
    NetBuf query;
    codec.queryFileInfo(query, *fh, info, 65536);
    EXPECT_EQ(toHex(body(query, command)),
              toHex(fromHex("0f 0400 0000 0200 0002 0000 0000 00000000 0000 0400 4400 0000 0000 0100 0700 0700 000000"
                            "0140 0901")));
    EXPECT_EQ(command, 0x32);

    NetBuf path;
    codec.queryPathInfo(path, "\\a", info);
    EXPECT_EQ(toHex(body(path, command)),
              toHex(fromHex("0f 0c00 0000 0200 0002 0000 0000 00000000 0000 0c00 4400 0000 0000 0100 0500 0f00 000000"
                            "0901 00000000 5c0061000000")));

    FileInfo dispose(FileInfo::FILE_INFO, 13);
    NetBuf set;
    codec.setFileInfo(set, *fh, dispose);
    EXPECT_EQ(toHex(body(set, command)),
              toHex(fromHex("0f 0600 0100 0200 0000 0000 0000 00000000 0000 0600 4400 0100 4c00 0100 0800 0c00 000000"
                            "0140 0201 0000 0000 01")));
}

TEST(Smb1FileRequests, Trans2ResponsesCheckTheirWordCount)
{
    Smb1Packet codec;
    NetBuf msg;
    loadSmb1(msg, 0x32, 0, "\x09" + std::string(20, '\0'));
    uint32_t offset = 0;
    uint32_t count = 0;
    EXPECT_EQ(smbOutcome([&] { codec.processQueryFileInfo(msg, offset, count); }),
              "client 5: SMBClient::recvTrans2Common - bad word count (9).");
    NetBuf nt;
    loadSmb1(nt, 0xA0, 0, "\x13" + std::string(3, '\0') + std::string(32, '\0') + '\0' + le16(0));
    EXPECT_EQ(smbOutcome([&] { codec.processQueryNtSecurityDesc(nt); }),
              "client 5: SMBClient::recvNTTransCommon - bad word count (19).");
}

TEST(Smb1FileRequests, ASetInformationAnswerWithTwoParameterBytes)
{
    // As Samba answers a SET_FILE_INFORMATION: one parameter word, no data.
    Smb1Packet codec;
    NetBuf msg;
    loadSmb1(msg, 0x32, 0,
             "\x0a" + le16(2) + le16(0) + le16(0) + le16(2) + le16(56) + le16(0) + le16(0) + le16(0) + le16(0) +
                 le16(0) + le16(3) + '\0' + le16(0));
    uint32_t value = 99;
    EXPECT_EQ(smbOutcome([&] { value = codec.processSetInfo(msg); }), "ok");
    EXPECT_EQ(value, 0u);
}

TEST(Smb1FileRequests, RenameCommand)
{
    Smb1Packet codec;
    NetBuf msg;
    codec.rename(msg, "\\a", "\\b", 0x16);
    uint8_t command = 0;
    EXPECT_EQ(toHex(body(msg, command)),
              toHex(fromHex("01 1600 0f00 04 5c0061000000 04 00 5c0062000000")));
    EXPECT_EQ(command, 0x07);
    EXPECT_TRUE(codec.hasRenameCmd());
}

TEST(Smb1FileRequests, QuerySecurityDescriptor)
{
    Smb1Packet codec;
    NetBuf msg;
    codec.queryNtSecurityDesc(msg, 0x4001, 7, 512);
    uint8_t command = 0;
    EXPECT_EQ(toHex(body(msg, command)),
              toHex(fromHex("13 00 0000 08000000 00000000 04000000 00020000 08000000 4c000000 00000000 00000000"
                            "00 0600 0b00 000000 0140 0000 07000000")));
    EXPECT_EQ(command, 0xA0);
}

}  // namespace
