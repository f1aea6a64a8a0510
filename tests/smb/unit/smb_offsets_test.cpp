// Where an answer says its data starts, over the scripted SMB2 server and
// the SMB1 one: an answer padded as the protocol allows (bytes between the
// fixed part and the data, the offset saying so) reads the same as the
// unpadded one; an offset into the fixed part, one whose data runs past
// the message, and a length past it are refused with code 5 and the
// connection dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "smb/client/fileinfo.h"
#include "smb/client/smbclient.h"
#include "smb/client/smbfh.h"
#include "smb/client/smbserver.h"
#include "smb/client/smbtree.h"
#include "smb/client/smbuser.h"
#include "tests/smb/support/client_world.h"
#include "tests/smb/support/smb1_server_double.h"
#include "tests/smb/support/smb2_file_share.h"
#include "tests/smb/support/smb2_server_double.h"
#include "tests/smb/support/smb_bytes.h"
#include "wire/netbuf.h"

namespace answer_offsets {

using vexo::NetBuf;
using vexo::SMBClient;
using vexo::test::le16;
using vexo::test::le32;
using vexo::test::Smb2FileShare;
using vexo::test::smbOutcome;

constexpr std::size_t kSmb2HeaderSize = 64;
const std::string kRefused = "client 5: Bad SMB2 answer: ";

// An answer's data field: the body's fixed part, and where in it the
// offset (from the SMB2 header) and the length of the data are.
struct DataField {
    std::size_t fixedSize;
    std::size_t offsetAt;
    std::size_t offsetSize;
    std::size_t lengthAt;
    std::size_t lengthSize;
};

uint64_t fieldValue(const std::string& body, std::size_t at, std::size_t size)
{
    uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;)
        value = (value << 8) | static_cast<uint8_t>(body.at(at + i));
    return value;
}

// The value cut to the field's width, as a server could only write it.
void setField(std::string& body, std::size_t at, std::size_t size, uint64_t value)
{
    const uint64_t largest = size == 8 ? UINT64_MAX : (uint64_t{1} << (8 * size)) - 1;
    value = std::min(value, largest);
    for (std::size_t i = 0; i < size; ++i)
        body.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// `pad` bytes between the fixed part and the data, the offset moved on.
void padBody(std::string& body, const DataField& field, std::size_t pad)
{
    if (fieldValue(body, field.lengthAt, field.lengthSize) == 0)
        return;
    body.insert(field.fixedSize, pad, 'P');
    setField(body, field.offsetAt, field.offsetSize, fieldValue(body, field.offsetAt, field.offsetSize) + pad);
}

// A client of \\dc1.vexolab.test\vexoscratch over an SMB 2.0.2 server
// double whose share holds data.bin and a few more names.
class OffsetRig : public vexo::test::Smb2ClientRig {
public:
    OffsetRig() : Smb2ClientRig({.credCache = "FILE:/tmp/vexo-offsets-test-ccache"})
    {
        share.files[Smb2FileShare::wide("data.bin")] = vexo::test::letterPattern(2500);
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
            share.files[Smb2FileShare::wide(name)] = name;
    }

    bool dropped() { return connection().state() == vexo::SmbServer::ABORTED; }
};

// What one command's answers give a user: the outcome and what was read.
using Observe = std::function<std::string(OffsetRig& rig)>;

std::string withOutcome(const std::function<std::string()>& run)
{
    std::string seen;
    const std::string outcome = smbOutcome([&] { seen = run(); });
    return outcome + " " + seen;
}

struct CommandRow {
    const char* name;
    uint16_t command;
    DataField field;
    Observe observe;
    // The server's own answer made to carry data first (CREATE contexts).
    std::function<void(std::string& body)> withData;
};

std::vector<CommandRow> commandRows()
{
    const auto connectAndBlob = [](OffsetRig& rig) {
        return withOutcome([&] {
            rig.client->connect();
            return vexo::test::toHex(rig.connection().securityBlob());
        });
    };
    const auto connectAndToken = [](OffsetRig& rig) {
        return withOutcome([&] {
            rig.client->connect();
            std::string inputs;
            for (const std::string& input : rig.gss->inputs)
                inputs += vexo::test::toHex(input) + ";";
            return inputs;
        });
    };
    const auto openData = [](OffsetRig& rig) {
        return withOutcome([&] { return std::to_string(rig.openData()->endOfFile[0]); });
    };
    const auto readData = [](OffsetRig& rig) {
        return withOutcome([&] {
            const auto handle = rig.openData();
            NetBuf out;
            rig.client->read(handle, out, 0, 2500);
            return vexo::test::dataOf(out);
        });
    };
    const auto transact = [](OffsetRig& rig) {
        return withOutcome([&] {
            const auto handle = rig.openData();
            NetBuf request;
            request.putData("bind PDU", 8);
            request.setCursor(0);
            NetBuf response;
            rig.client->transaction(handle, request, response, 4280);
            return response.getBytes(response.remaining());
        });
    };
    const auto list = [](OffsetRig& rig) {
        return withOutcome([&] {
            std::string names;
            for (const std::string& name : vexo::test::rootListing(*rig.client))
                names += name + ";";
            return names;
        });
    };
    const auto queryInfo = [](OffsetRig& rig) {
        return withOutcome([&] {
            vexo::FileInfo info(vexo::FileInfo::FILE_INFO, 22);
            rig.client->queryFileInfo(rig.openData(), info);
            return std::to_string(info.endOfFile);
        });
    };
    // CREATE contexts right after the fixed part: 24 bytes of one context.
    const auto addContexts = [](std::string& body) {
        if (body.size() != 88)
            return;
        body.replace(80, 8, le32(kSmb2HeaderSize + 88) + le32(24));
        body += le32(0) + le16(16) + le16(4) + le16(0) + le16(0) + le32(0) + "MxAc" + le32(0);
    };
    return {
        {"NEGOTIATE", 0, {64, 56, 2, 58, 2}, connectAndBlob, nullptr},
        {"SESSION_SETUP", 1, {8, 4, 2, 6, 2}, connectAndToken, nullptr},
        {"CREATE", 5, {88, 80, 4, 84, 4}, openData, addContexts},
        {"READ", 8, {16, 2, 1, 4, 4}, readData, nullptr},
        {"IOCTL", 11, {48, 32, 4, 36, 4}, transact, nullptr},
        {"QUERY_DIRECTORY", 14, {8, 2, 2, 4, 4}, list, nullptr},
        {"QUERY_INFO", 16, {8, 2, 2, 4, 4}, queryInfo, nullptr},
    };
}

// The row's answers (successful ones, with data) laid out by `change`.
void layOut(OffsetRig& rig, const CommandRow& row, const std::function<void(std::string& body)>& change)
{
    rig.server->rewriteBody = [&row, change](uint16_t command, uint32_t status, std::string& body) {
        if (command != row.command || status != 0)
            return;
        if (row.withData)
            row.withData(body);
        change(body);
    };
}

TEST(SmbAnswerOffsets, PaddedAnswersReadTheSameBytes)
{
    for (const CommandRow& row : commandRows()) {
        SCOPED_TRACE(row.name);
        OffsetRig plain;
        layOut(plain, row, [](std::string&) {});
        const std::string expected = row.observe(plain);
        EXPECT_EQ(expected.substr(0, 3), "ok ") << expected;
        EXPECT_FALSE(plain.dropped());
        for (const std::size_t pad : {std::size_t{1}, std::size_t{8}, std::size_t{16}}) {
            SCOPED_TRACE(pad);
            OffsetRig padded;
            layOut(padded, row, [&](std::string& body) { padBody(body, row.field, pad); });
            EXPECT_EQ(row.observe(padded), expected);
            EXPECT_FALSE(padded.dropped());
        }
    }
}

TEST(SmbAnswerOffsets, OffsetsOutsideTheAnswerAreRefusedAndDropTheConnection)
{
    struct Bad {
        const char* name;
        // The body, its field, and the offset and length it holds.
        std::function<void(std::string& body, const DataField& f, uint64_t offset, uint64_t length)> change;
    };
    const Bad bads[] = {
        {"into the fixed part",
         [](std::string& b, const DataField& f, uint64_t, uint64_t) {
             setField(b, f.offsetAt, f.offsetSize, kSmb2HeaderSize + f.fixedSize - 1);
         }},
        {"into the header",
         [](std::string& b, const DataField& f, uint64_t, uint64_t) { setField(b, f.offsetAt, f.offsetSize, 0); }},
        {"data one byte past the end",
         [](std::string& b, const DataField& f, uint64_t offset, uint64_t) {
             setField(b, f.offsetAt, f.offsetSize, offset + 1);
         }},
        {"offset past the end",
         [](std::string& b, const DataField& f, uint64_t, uint64_t) {
             setField(b, f.offsetAt, f.offsetSize, kSmb2HeaderSize + b.size() + 8);
         }},
        {"the largest offset",
         [](std::string& b, const DataField& f, uint64_t, uint64_t) {
             setField(b, f.offsetAt, f.offsetSize, UINT64_MAX);
         }},
        {"length one byte past the end",
         [](std::string& b, const DataField& f, uint64_t, uint64_t length) {
             setField(b, f.lengthAt, f.lengthSize, length + 1);
         }},
        {"the largest length",
         [](std::string& b, const DataField& f, uint64_t, uint64_t) {
             setField(b, f.lengthAt, f.lengthSize, UINT64_MAX);
         }},
    };
    for (const CommandRow& row : commandRows()) {
        for (const Bad& bad : bads) {
            SCOPED_TRACE(std::string(row.name) + ", " + bad.name);
            OffsetRig rig;
            layOut(rig, row, [&](std::string& body) {
                const uint64_t offset = fieldValue(body, row.field.offsetAt, row.field.offsetSize);
                const uint64_t length = fieldValue(body, row.field.lengthAt, row.field.lengthSize);
                ASSERT_NE(length, 0u);
                bad.change(body, row.field, offset, length);
            });
            const std::string outcome = row.observe(rig);
            EXPECT_EQ(outcome.substr(0, kRefused.size()), kRefused) << outcome;
            EXPECT_TRUE(rig.dropped());
        }
    }
}

TEST(SmbAnswerOffsets, AnAnswerWithoutDataIsNotLookedInto)
{
    // A READ of nothing: no offset to check, whatever it says.
    OffsetRig rig;
    rig.share.emptyReadsFrom = 0;
    rig.server->rewriteBody = [](uint16_t command, uint32_t status, std::string& body) {
        if (command == 8 && status == 0)
            body.at(2) = '\0';
    };
    const auto handle = rig.openData();
    NetBuf out;
    EXPECT_EQ(smbOutcome([&] { rig.client->read(handle, out, 0, 100); }), "ok");
    EXPECT_EQ(out.size(), 0u);
    EXPECT_FALSE(rig.dropped());

    // The end of a directory search, with error data: its body is no
    // directory listing, and the search ends as ever.
    OffsetRig listing;
    listing.server->rewriteBody = [](uint16_t command, uint32_t status, std::string& body) {
        if (command == 14 && status == 0x80000006)
            body = le16(9) + le16(0) + le32(4) + "more";
    };
    EXPECT_EQ(vexo::test::rootListing(*listing.client),
              (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt", "data.bin"}));
    EXPECT_FALSE(listing.dropped());
}

// SMB1: READ_ANDX's DataOffset, over the lab DC's NT LM 0.12 answer.
class Smb1OffsetRig : public vexo::test::ClientWorld {
public:
    Smb1OffsetRig()
    {
        server->negotiateAnswer = vexo::test::smbFixture(SMB_FIXTURES, "negotiate_smb1_answer").substr(4);
        server->sessionKey = std::string(16, '\x5a');
        server->fileCommand = [this](const std::string& request, uint32_t&, std::string& words, std::string& bytes) {
            answer(static_cast<uint8_t>(request.at(4)), words, bytes);
        };
        script->respond = vexo::test::Smb1ServerDouble::responder(server);
        gss->steps = {{"AP-REQ token", 1}, {"", 0}};
        gss->sessionKey = server->sessionKey;
        client = std::make_shared<SMBClient>("vexolab.test", "\\\\dc1.vexolab.test\\vexoscratch", "A:",
                                             "FILE:/tmp/vexo-smb1-offsets-test-ccache");
    }

    // NT_CREATE_ANDX: FID 0x4001 and nothing else; READ_ANDX: `data` at
    // `dataOffset` (from the SMB header), `pad` bytes in front of it.
    void answer(uint8_t command, std::string& words, std::string& bytes) const
    {
        if (command == 0xA2) {
            words = std::string{'\xFF', '\0'} + le16(0) + std::string(1, '\0') + le16(0x4001) + std::string(61, '\0');
        } else if (command == 0x2E) {
            words = std::string{'\xFF', '\0'} + le16(0) + le16(0) + le16(0) + le16(0) +
                    le16(static_cast<uint16_t>(dataLength)) + le16(dataOffset) + std::string(10, '\0');
            bytes = std::string(pad, 'P') + data;
        }
    }
    std::string read()
    {
        std::string seen;
        const std::string outcome = smbOutcome([&] {
            const auto handle = client->openFile("\\a.txt", 1, 0, 1, 0, 0, 0, 3, 0, 2);
            NetBuf out;
            client->read(handle, out, 0, 10);
            seen = vexo::test::dataOf(out);
        });
        return outcome + " " + seen;
    }
    bool dropped() { return client->getTree(false)->getUser(false)->getServer(false)->state() == vexo::SmbServer::ABORTED; }

    std::string data = "0123456789";
    std::size_t pad = 0;
    // Right after ByteCount: header, WordCount, 12 words, ByteCount.
    uint16_t dataOffset = 32 + 1 + 24 + 2;
    std::size_t dataLength = 10;
    std::shared_ptr<vexo::test::Smb1ServerDouble> server = std::make_shared<vexo::test::Smb1ServerDouble>();
    std::shared_ptr<SMBClient> client;
};

TEST(SmbAnswerOffsets, Smb1ReadAndXDataWhereItsOffsetSays)
{
    struct Row {
        const char* name;
        std::size_t pad;
        int offsetShift;  // from right after the pad
        std::size_t dataLength;
        std::string outcome;
    };
    const std::string refused = "client 5: Bad SMB answer: READ_ANDX data";
    const Row rows[] = {
        {"unpadded", 0, 0, 10, "ok 0123456789"},
        {"one pad byte", 1, 0, 10, "ok 0123456789"},
        {"four pad bytes", 4, 0, 10, "ok 0123456789"},
        {"into the fixed part", 0, -1, 10, refused},
        {"data past the end", 0, 1, 10, refused},
        {"length past the end", 0, 0, 11, refused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Smb1OffsetRig rig;
        rig.pad = row.pad;
        rig.dataOffset = static_cast<uint16_t>(rig.dataOffset + row.pad + row.offsetShift);
        rig.dataLength = row.dataLength;
        const std::string outcome = rig.read();
        EXPECT_EQ(outcome.substr(0, row.outcome.size()), row.outcome) << outcome;
        EXPECT_EQ(rig.dropped(), row.outcome == refused);
    }
}

}  // namespace answer_offsets
