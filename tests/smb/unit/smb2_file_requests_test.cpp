// Smb2Packet's file, pipe and directory commands: requests byte for byte
// against goldens from the protocol's layouts, and the readers of their
// responses (what they take, what they refuse, where they leave the cursor).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "smb/client/fileinfo.h"
#include "smb/client/smb2packet.h"
#include "smb/client/smbfh.h"
#include "smb/client/smbparams.h"
#include "smb/client/smbtree.h"
#include "tests/smb/support/smb2_server_double.h"
#include "tests/smb/support/smb_bytes.h"
#include "wire/netbuf.h"

namespace {

using vexo::FileInfo;
using vexo::NetBuf;
using vexo::Smb2Packet;
using vexo::SmbFH;
using vexo::test::dataOf;
using vexo::test::fromHex;
using vexo::test::le16;
using vexo::test::le16At;
using vexo::test::le32;
using vexo::test::le32At;
using vexo::test::le64;
using vexo::test::smbOutcome;
using vexo::test::toHex;

std::string smb2Header(const char* command)
{
    return "00000000 fe534d42 4000 0000 00000000" + std::string(command) +
           "0000 00000000 00000000 0000000000000000 fffe0000 00000000 0000000000000000 "
           "00000000000000000000000000000000";
}

std::shared_ptr<vexo::SmbTree> treeFor(const char* share, const char* service)
{
    vexo::SmbParams params("dc1.vexolab.test", share, service);
    return std::make_shared<vexo::SmbTree>(params);
}

std::unique_ptr<SmbFH> handleOn(const char* share, const char* service, const char* name)
{
    return std::make_unique<SmbFH>(treeFor(share, service), name, 1, 0, 0x81, 0, 0, 0x40, 3, 0x80, 2);
}

std::unique_ptr<SmbFH> openHandle(uint64_t persistent, uint64_t volatileId)
{
    auto fh = handleOn("IPC$", "IPC", "\\srvsvc");
    fh->persistentId = persistent;
    fh->volatileId = volatileId;
    fh->handleKind = SmbFH::KIND_SMB2;
    return fh;
}

// A response: the SMB2 header of the command with the status, then body.
void loadResponse(NetBuf& msg, uint16_t command, uint32_t status, const std::string& body)
{
    vexo::test::loadReceived(msg, vexo::test::smb2ResponseHeader(command, status, 1, 7, 1, 5) + body);
    msg.setCursor(68);
}

TEST(Smb2FileRequests, CreateIsTheLayoutWithTheNameAtOneHundredTwenty)
{
    Smb2Packet codec;
    auto fh = handleOn("IPC$", "IPC", "\\samr");
    NetBuf msg;
    codec.create(msg, *fh);
    EXPECT_EQ(toHex(dataOf(msg)),
              toHex(fromHex(smb2Header("0500") +
                            "3900 00 00 02000000 0000000000000000 0000000000000000 81000000 80000000 03000000"
                            "01000000 40000000 7800 0800 00000000 00000000 530041004d005200")));
}

TEST(Smb2FileRequests, CreateNames)
{
    struct Row {
        const char* share;
        const char* service;
        const char* name;
        std::string sent;  // UTF-16LE
    };
    const Row rows[] = {
        {"IPC$", "IPC", "\\samr", vexo::test::fromHex("530041004d005200")},
        {"IPC$", "IPC", "samr", vexo::test::fromHex("730061006d007200")},
        {"IPC$", "IPC", "\\netlogon", vexo::test::fromHex("4e00450054004c004f0047004f004e00")},
        // Other shares keep the case: a case-sensitive share has both files.
        {"vexoscratch", "A:", "\\dir\\File.txt",
         vexo::test::fromHex("640069007200 5c00 460069006c0065002e00740078007400")},
        {"vexoscratch", "A:", "\\caf\xc3\xa9\xe4\xb8\xad", vexo::test::fromHex("630061006600e9002d4e")},
        {"vexoscratch", "A:", "", std::string(1, '\0')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Smb2Packet codec;
        auto fh = handleOn(row.share, row.service, row.name);
        NetBuf msg;
        codec.create(msg, *fh);
        const std::string bytes = dataOf(msg);
        const uint16_t nameLength = le16At(bytes, 4 + 110);
        EXPECT_EQ(le16At(bytes, 4 + 108), 120);
        EXPECT_EQ(nameLength, row.name[0] == '\0' ? 0u : row.sent.size());
        EXPECT_EQ(toHex(bytes.substr(124)), toHex(row.sent));
        EXPECT_EQ(fh->filename, row.name);
    }
}

TEST(Smb2FileRequests, OpenPrintFileSendsAnEmptyNameAndKeepsTheHandlesName)
{
    Smb2Packet codec;
    auto fh = handleOn("printers", "LPT1:", "\\report.txt");
    NetBuf msg;
    codec.openPrintFile(msg, *fh);
    const std::string bytes = dataOf(msg);
    EXPECT_EQ(le16At(bytes, 4 + 110), 0);
    EXPECT_EQ(bytes.size(), 125u);
    EXPECT_EQ(bytes[124], '\0');
    EXPECT_EQ(fh->filename, "\\report.txt");
}

std::string createResponseBody(uint32_t contextsOffset, uint32_t contextsLength)
{
    return le16(89) + std::string{'\x01', '\x00'} + le32(2) + le64(0x01d0000000000001ull) +
           le64(0x01d0000000000002ull) + le64(0x01d0000000000003ull) + le64(0x01d0000000000004ull) + le64(4096) +
           le64(0x100000001ull) + le32(0x20) + le32(0) + le64(0x1) + le64(0xff) + le32(contextsOffset) +
           le32(contextsLength);
}

TEST(Smb2FileRequests, ProcessCreateFillsTheHandleAndSkipsCreateContexts)
{
    Smb2Packet codec;
    auto fh = handleOn("IPC$", "IPC", "\\srvsvc");
    NetBuf msg;
    loadResponse(msg, 5, 0, createResponseBody(152, 40) + std::string(40, 'C'));
    codec.processCreate(msg, *fh);
    EXPECT_EQ(msg.cursorOffset(), 4u + 152 + 40);
    EXPECT_EQ(fh->handleKind, SmbFH::KIND_SMB2);
    EXPECT_EQ(fh->persistentId, 1u);
    EXPECT_EQ(fh->volatileId, 0xffu);
    EXPECT_EQ(fh->handleText(), "1:ff");
    EXPECT_EQ(fh->oplockLevel, 1);
    EXPECT_EQ(fh->createAction, 2u);
    EXPECT_EQ(fh->creationTime[0], 1u);
    EXPECT_EQ(fh->creationTime[1], 0x01d00000u);
    EXPECT_EQ(fh->changeTime[0], 4u);
    EXPECT_EQ(fh->endOfFile[0], 1u);
    EXPECT_EQ(fh->endOfFile[1], 1u);
    EXPECT_EQ(fh->allocationSize[0], 4096u);
    EXPECT_EQ(fh->fileAttributes, 0x20u);

    // Contexts past the message: refused, never read; the FileId is taken.
    auto other = handleOn("IPC$", "IPC", "\\srvsvc");
    loadResponse(msg, 5, 0, createResponseBody(152, 40) + std::string(39, 'C'));
    EXPECT_EQ(smbOutcome([&] { codec.processCreate(msg, *other); }).substr(0, 7), "netbuf:");
    EXPECT_EQ(other->handleKind, SmbFH::KIND_SMB2);
}

TEST(Smb2FileRequests, CloseNamesTheFileId)
{
    Smb2Packet codec;
    auto fh = openHandle(0x1, 0xff);
    NetBuf msg;
    codec.close(msg, *fh);
    EXPECT_EQ(toHex(dataOf(msg)),
              toHex(fromHex(smb2Header("0600") + "1800 0000 00000000 0100000000000000 ff00000000000000")));
}

TEST(Smb2FileRequests, WriteOfAHundredBytesAt4096)
{
    Smb2Packet codec;
    auto fh = openHandle(0x1, 0xff);
    const std::string data(100, 'w');
    NetBuf msg;
    codec.write(msg, *fh, reinterpret_cast<const uint8_t*>(data.data()), 100, 4096);
    EXPECT_EQ(toHex(dataOf(msg)),
              toHex(fromHex(smb2Header("0900") +
                            "3100 7000 64000000 0010000000000000 0100000000000000 ff00000000000000 00000000"
                            "64000000 0000 0000 00000000") +
                    data));
    // Past 4 GiB the offset keeps its high half.
    NetBuf far;
    codec.write(far, *fh, reinterpret_cast<const uint8_t*>(data.data()), 1, 5ull << 30);
    EXPECT_EQ(vexo::test::le64At(dataOf(far), 4 + 72), 5ull << 30);
}

TEST(Smb2FileRequests, ReadRequestAndItsResponse)
{
    Smb2Packet codec;
    auto fh = openHandle(0x1, 0xff);
    NetBuf msg;
    codec.read(msg, *fh, 5ull << 30, 65536);
    EXPECT_EQ(toHex(dataOf(msg)),
              toHex(fromHex(smb2Header("0800") +
                            "3100 00 00 00000100 0000004001000000 0100000000000000 ff00000000000000 00000000"
                            "00000000 00000000 0000 0000 00")));

    struct Row {
        uint32_t dataLength;
        uint8_t dataOffset;  // from the SMB2 header; 0x50 right after the fixed part
        std::string appended;
    };
    // The data is taken where DataOffset says, padding before it skipped.
    const Row rows[] = {{0, 0x50, ""}, {0, 0, ""}, {10, 0x50, "0123456789"}, {10, 0x55, "56789abcde"},
                        {10, 0x60, "ABCDEFGHIJ"}};
    for (const Row& row : rows) {
        NetBuf response;
        loadResponse(response, 8, 0,
                     le16(17) + std::string{static_cast<char>(row.dataOffset), '\0'} + le32(row.dataLength) +
                         le32(0) + le32(0) + "0123456789abcdefABCDEFGHIJ");
        NetBuf out;
        out.putData("xy", 2);
        uint32_t length = 99;
        codec.processRead(response, out, length);
        EXPECT_EQ(length, row.dataLength);
        EXPECT_EQ(dataOf(out), "xy" + row.appended);
    }
    // A DataLength past the message is refused, never read.
    NetBuf response;
    loadResponse(response, 8, 0, le16(17) + "\x50" + std::string(1, '\0') + le32(17) + le32(0) + le32(0) + "0123456789abcdef");
    NetBuf out;
    uint32_t length = 0;
    EXPECT_EQ(smbOutcome([&] { codec.processRead(response, out, length); }).substr(0, 7), "netbuf:");
    EXPECT_EQ(out.size(), 0u);
}

TEST(Smb2FileRequests, IoctlLinksItsInput)
{
    Smb2Packet codec;
    auto fh = openHandle(0x1, 0xff);
    NetBuf input;
    input.putFill(0x5a, 200);
    NetBuf msg;
    codec.transactPipe(msg, *fh, input, 4280);
    EXPECT_EQ(msg.size(), 124u);
    EXPECT_EQ(msg.linked(), &input);
    EXPECT_EQ(toHex(dataOf(msg)),
              toHex(fromHex(smb2Header("0b00") +
                            "3900 0000 17c01100 0100000000000000 ff00000000000000 78000000 c8000000 00000000"
                            "00000000 00000000 b8100000 01000000 00000000")));
    msg.unlink();
}

TEST(Smb2FileRequests, IoctlResponses)
{
    struct Row {
        uint32_t ctlCode;
        uint32_t outputCount;
        std::size_t bytesThere;
        std::string outcome;
    };
    const Row rows[] = {
        {0x0011C017, 300, 300, "ok"},
        {0x0011C017, 300, 299, "server 0x3: Data length is not correct"},
        {0x0011C017, 300, 301, "server 0x3: Data length is not correct"},
        {0x00140204, 300, 300,
         "server 0xf: Unsupported Control code (140204) received for SMB2 IOCTL, currently only PIPE_TRANSCEIVED is "
         "supported"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytesThere);
        Smb2Packet codec;
        NetBuf msg;
        loadResponse(msg, 11, 0,
                     le16(49) + le16(0) + le32(row.ctlCode) + le64(1) + le64(0xff) + le32(112) + le32(0) + le32(112) +
                         le32(row.outputCount) + le32(0) + le32(0) + std::string(row.bytesThere, 'r'));
        uint32_t count = 0;
        EXPECT_EQ(smbOutcome([&] { count = codec.processTransactPipe(msg); }), row.outcome);
        if (row.outcome == "ok") {
            EXPECT_EQ(count, 300u);
            EXPECT_EQ(msg.cursorOffset(), 4u + 112);
        }
    }
}

TEST(Smb2FileRequests, QueryInfoCutsTheOutputAndSendsTheType)
{
    struct Row {
        int32_t type;
        int32_t level;
        uint32_t maxOutput;
        uint8_t typeSent;
        uint8_t classSent;
        uint32_t outputSent;
    };
    const Row rows[] = {
        {FileInfo::FILE_INFO, 22, 65536, 1, 22, 16320},
        {FileInfo::FILE_INFO, 22, 4096, 1, 22, 4096},
        {FileInfo::FILESYSTEM_INFO, 5, 4096, 2, 0, 4096},
    };
    for (const Row& row : rows) {
        Smb2Packet codec;
        auto fh = openHandle(0x1, 0xff);
        FileInfo info(row.type, row.level);
        NetBuf msg;
        codec.queryFileInfo(msg, *fh, info, row.maxOutput);
        std::string expected = smb2Header("1000") + "2900";
        char middle[128];
        std::snprintf(middle, sizeof(middle), "%02x %02x", row.typeSent, row.classSent);
        expected += middle + toHex(le32(row.outputSent)) +
                    "6800 0000 00000000 00000000 00000000 0100000000000000 ff00000000000000";
        EXPECT_EQ(toHex(dataOf(msg)), toHex(fromHex(expected)));
    }
}

TEST(Smb2FileRequests, SetInfoDeleteAndRename)
{
    Smb2Packet codec;
    auto fh = openHandle(0x1, 0xff);
    FileInfo dispose(FileInfo::FILE_INFO, 13);
    NetBuf msg;
    codec.setFileInfo(msg, *fh, dispose);
    EXPECT_EQ(toHex(dataOf(msg)), toHex(fromHex(smb2Header("1100") +
                                                "2100 01 0d 01000000 6000 0000 00000000 0100000000000000"
                                                "ff00000000000000 01")));

    FileInfo rename(FileInfo::FILE_INFO, 10);
    rename.name = "b.txt";
    rename.populated |= FileInfo::POP_NAME;
    rename.replaceIfExists = 1;
    NetBuf renameMsg;
    codec.setFileInfo(renameMsg, *fh, rename);
    const std::string bytes = dataOf(renameMsg);
    EXPECT_EQ(le32At(bytes, 4 + 68), 30u);
    EXPECT_EQ(bytes.size(), 4u + 96 + 34);
    EXPECT_EQ(toHex(bytes.substr(100)),
              toHex(fromHex("01 00000000000000 0000000000000000 0a000000 62002e00740078007400 00000000")));

    FileInfo unnamed(FileInfo::FILE_INFO, 10);
    NetBuf refused;
    EXPECT_EQ(smbOutcome([&] { codec.setFileInfo(refused, *fh, unnamed); }),
              "client 6: SMB chkPopulated: Tried to access an unpopulated field (0x1)");
}

TEST(Smb2FileRequests, PathInformationIsRefused)
{
    Smb2Packet codec;
    FileInfo info(FileInfo::FILE_INFO, 22);
    NetBuf msg;
    EXPECT_EQ(smbOutcome([&] { codec.queryPathInfo(msg, "a.txt", info); }),
              "server 0xe: Does not support query path info directly,you need to get a file handle ");
    EXPECT_EQ(smbOutcome([&] { codec.setPathInfo(msg, "a.txt", info); }),
              "server 0xe: Does not support set path info directly,you need to get a file handle");
    EXPECT_EQ(msg.size(), 0u);
}

}  // namespace
