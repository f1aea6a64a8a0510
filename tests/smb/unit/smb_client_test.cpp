// SMBClient over a scripted SMB 2.0.2 server with an in-memory share
// (support/smb2_file_share): handles, chunked reads and writes, pipe
// transactions, the one recovery of a path request, the file operations,
// directory searches and the remote copies with their failure cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
#include "smb/client/fileinfo.h"
#include "smb/client/smb1packet.h"
#include "smb/client/smbclient.h"
#include "smb/client/smbfh.h"
#include "smb/client/smbsearch.h"
#include "smb/client/smbtree.h"
#include "tests/runtime/record_capture.h"
#include "tests/smb/support/client_world.h"
#include "tests/smb/support/scripted_gss.h"
#include "tests/smb/support/scripted_server.h"
#include "tests/smb/support/smb2_file_share.h"
#include "tests/smb/support/smb2_server_double.h"
#include "tests/smb/support/smb_bytes.h"
#include "wire/netbuf.h"
#include "wire/secdesc.h"

namespace {

using vexo::NetBuf;
using vexo::SMBClient;
using vexo::Smb1Packet;
using vexo::SmbFH;
using vexo::test::letterPattern;
using vexo::test::Smb2FileShare;
using vexo::test::smbOutcome;

constexpr uint16_t CREATE = 5;
constexpr uint16_t CLOSE = 6;
constexpr uint16_t READ = 8;
constexpr uint16_t WRITE = 9;
constexpr uint16_t QUERY_DIRECTORY = 14;
constexpr uint16_t QUERY_INFO = 16;
constexpr uint16_t SET_INFO = 17;

// A client of \\dc1.vexolab.test\<share> over an SMB 2.0.2 server double
// with the read and write limits given.
class ClientRig : public vexo::test::Smb2ClientRig {
public:
    explicit ClientRig(const char* share = "vexoscratch", const char* service = "A:", uint32_t maxRead = 1000,
                       uint32_t maxWrite = 1000)
        : Smb2ClientRig({.share = share, .service = service, .maxRead = maxRead, .maxWrite = maxWrite})
    {
    }

    // The requests of one command, in order.
    std::vector<vexo::test::Smb2Seen> seen(uint16_t command) const
    {
        std::vector<vexo::test::Smb2Seen> out;
        for (const auto& s : server->seen)
            if (s.command == command)
                out.push_back(s);
        return out;
    }
    std::shared_ptr<SmbFH> openForWrite(const std::string& name)
    {
        return client->openFile(name.c_str(), 0, 0, 0x120116, 0, 0, 0, 3, 0, 2);
    }
};

NetBuf bufferOf(const std::string& bytes)
{
    NetBuf buf;
    buf.putData(bytes.data(), bytes.size());
    return buf;
}

TEST(SmbClient, APipeTransactionOnIpcAndItsClose)
{
    ClientRig rig("IPC$", "IPC");
    rig.share.files[Smb2FileShare::wide("SRVSVC")] = "";
    vexo::test::RecordCapture capture("lindra.smb.smbfh", vexo::Logger::TRACE);
    const auto pipe = rig.client->openFile("\\srvsvc", 1, 0, 0x0012019F, 0, 0, 0, 3, 0, 2);
    EXPECT_EQ(pipe->handleKind, SmbFH::KIND_SMB2);
    EXPECT_EQ(rig.client->openHandleCount(), 1u);
    EXPECT_EQ(rig.seen(CREATE).at(0).message.substr(120), Smb2FileShare::wide("SRVSVC"));

    NetBuf request = bufferOf("bind PDU");
    NetBuf response;
    rig.client->transaction(pipe, request, response, 4280);
    EXPECT_EQ(response.getBytes(response.remaining()), "UDP dnib");
    EXPECT_EQ(vexo::test::le32At(rig.seen(11).at(0).message, 64 + 44), 4280u);

    const std::string text = pipe->handleText();
    rig.client->closeFile(pipe);
    rig.client->closeFile(pipe);
    pipe->close();
    EXPECT_EQ(rig.seen(CLOSE).size(), 1u);
    EXPECT_EQ(rig.client->openHandleCount(), 0u);
    EXPECT_EQ(vexo::test::RecordCapture::count("Closing file handle - " + text + "."), 1u);
    EXPECT_EQ(vexo::test::RecordCapture::count("I:SMBFH::ntCreateAndX: \\srvsvc."), 1u);
}

TEST(SmbClient, AFailedOpenSendsNoCloseAndListsNothing)
{
    ClientRig rig("IPC$", "IPC");
    EXPECT_EQ(smbOutcome([&] { rig.client->openFile("\\nosuchpipe", 1, 0, 0x0012019F, 0, 0, 0, 3, 0, 2); }).substr(0, 18),
              "server 0xc0000034:");
    EXPECT_EQ(rig.client->openHandleCount(), 0u);
    EXPECT_EQ(rig.seen(CLOSE).size(), 0u);
}

TEST(SmbClient, CloseFileRows)
{
    ClientRig rig;
    rig.client->closeFile(nullptr);
    EXPECT_EQ(rig.server->seen.size(), 0u);

    const auto handle = rig.openForWrite("\\a.txt");
    rig.client->closeFile(handle);
    // Reopened behind the client's back: not listed, still closed.
    handle->reopen();
    EXPECT_TRUE(handle->isValid());
    rig.client->closeFile(handle);
    EXPECT_EQ(rig.seen(CLOSE).size(), 2u);
    EXPECT_FALSE(handle->isValid());
}

TEST(SmbClient, ReadsAreCutAtTheCodecsLimitAndEndAtAShortAnswer)
{
    struct Row {
        int64_t size;
        uint32_t readCap;
        std::vector<std::pair<uint64_t, uint32_t>> requests;  // offset, length
        uint64_t received;
    };
    const Row rows[] = {
        {0, 0, {}, 0},
        {999, 0, {{7, 999}}, 999},
        {2500, 0, {{7, 1000}, {1007, 1000}, {2007, 500}}, 2500},
        {2500, 300, {{7, 1000}}, 300},
        // Past the file's end: the short answer ends it.
        {4000, 0, {{7, 1000}, {1007, 1000}, {2007, 1000}, {3007, 1000}}, 3993},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        ClientRig rig;
        rig.share.files[Smb2FileShare::wide("data.bin")] = letterPattern(4000);
        rig.share.readCap = row.readCap;
        const auto handle = rig.client->openFile("\\data.bin", 1, 0, 1, 0, 0, 0, 3, 0, 2);
        NetBuf out;
        out.putData("++", 2);
        EXPECT_EQ(rig.client->read(handle, out, 7, row.size), row.received);
        EXPECT_EQ(out.cursorOffset(), 0u);
        EXPECT_EQ(vexo::test::dataOf(out), "++" + letterPattern(4000).substr(7, row.received));
        const auto reads = rig.seen(READ);
        ASSERT_EQ(reads.size(), row.requests.size());
        for (std::size_t i = 0; i < reads.size(); ++i) {
            EXPECT_EQ(vexo::test::le64At(reads[i].message, 64 + 8), row.requests[i].first);
            EXPECT_EQ(vexo::test::le32At(reads[i].message, 64 + 4), row.requests[i].second);
        }
    }
}

TEST(SmbClient, WritesAreCutAtTheCodecsLimitAndAShortWriteRaises)
{
    ClientRig rig;
    const auto handle = rig.openForWrite("\\w.bin");
    NetBuf empty;
    rig.client->write(handle, 0, empty);
    EXPECT_EQ(rig.seen(WRITE).size(), 0u);

    // A linked continuation is part of the data.
    NetBuf head = bufferOf(letterPattern(2500).substr(0, 1200));
    NetBuf tail = bufferOf(letterPattern(2500).substr(1200));
    head.link(&tail);
    rig.client->write(handle, 10, head);
    head.unlink();
    const auto writes = rig.seen(WRITE);
    ASSERT_EQ(writes.size(), 3u);
    const std::pair<uint64_t, uint32_t> expected[] = {{10, 1000}, {1010, 1000}, {2010, 500}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(vexo::test::le64At(writes[i].message, 64 + 8), expected[i].first);
        EXPECT_EQ(vexo::test::le32At(writes[i].message, 64 + 4), expected[i].second);
    }
    EXPECT_EQ(rig.share.files[Smb2FileShare::wide("w.bin")], std::string(10, '\0') + letterPattern(2500));

    rig.share.writeShortBy = 1;
    NetBuf more = bufferOf(letterPattern(1500));
    EXPECT_EQ(smbOutcome([&] { rig.client->write(handle, 4096, more); }),
              "client 5: SMBClient::write: short write (999 of 1000 bytes at offset 4096)");
    EXPECT_EQ(rig.seen(WRITE).size(), 4u);
}

TEST(SmbClient, OffsetsPastFourGibibytesReachTheRequests)
{
    ClientRig rig;
    const auto handle = rig.openForWrite("\\big.bin");
    const uint64_t far = 5ull << 30;
    rig.share.emptyReadsFrom = 0;
    NetBuf out;
    EXPECT_EQ(rig.client->read(handle, out, far, 100), 0u);
    EXPECT_EQ(vexo::test::le64At(rig.seen(READ).at(0).message, 64 + 8), far);
    // What a 32-bit offset would have sent: the file's start.
    EXPECT_NE(vexo::test::le64At(rig.seen(READ).at(0).message, 64 + 8), far & 0xFFFFFFFFu);
}

TEST(SmbClient, APathRequestRecoversOnceAHandleRequestNever)
{
    ClientRig rig;
    rig.share.files[Smb2FileShare::wide("a.txt")] = "abc";
    const auto handle = rig.client->openFile("\\a.txt", 1, 0, 0x81, 0, 0, 0, 3, 0, 2);
    vexo::test::RecordCapture capture("lindra.smb.smbclient", vexo::Logger::INFO);
    auto queryRequest = [&](NetBuf& request) {
        vexo::FileInfo info(vexo::FileInfo::FILE_INFO, 22);
        rig.client->codec()->queryFileInfo(request, *handle, info, 4096);
    };

    // Recovery: one more exchange, the line once.
    rig.share.failFirst[QUERY_INFO] = {0xC0000001};
    NetBuf request;
    NetBuf response;
    queryRequest(request);
    rig.client->doPktExchange(request, response, true);
    EXPECT_EQ(rig.share.count[QUERY_INFO], 2);
    EXPECT_EQ(vexo::test::RecordCapture::count("SMBClient::doPktExchange - Attempting connection recovery:"), 1u);

    // No third attempt.
    rig.share.failFirst[QUERY_INFO] = {0xC0000001, 0xC0000002};
    NetBuf again;
    queryRequest(again);
    EXPECT_EQ(smbOutcome([&] { rig.client->doPktExchange(again, response, true); }).substr(0, 17),
              "server 0xc0000002");
    EXPECT_EQ(rig.share.count[QUERY_INFO], 4);

    // Without recovery (every handle request): the failure as it came.
    rig.share.failFirst[QUERY_INFO] = {0xC0000001};
    vexo::FileInfo info(vexo::FileInfo::FILE_INFO, 22);
    EXPECT_EQ(smbOutcome([&] { rig.client->queryFileInfo(handle, info); }).substr(0, 17), "server 0xc0000001");
    EXPECT_EQ(rig.share.count[QUERY_INFO], 5);
    EXPECT_EQ(vexo::test::RecordCapture::count("Attempting connection recovery"), 2u);
}

TEST(SmbClient, AKerberosFailurePassesAtOnce)
{
    for (bool recover : {false, true}) {
        ClientRig rig;
        const auto handle = rig.openForWrite("\\k.txt");
        NetBuf request;
        NetBuf response;
        vexo::FileInfo info(vexo::FileInfo::FILE_INFO, 22);
        rig.client->codec()->queryFileInfo(request, *handle, info, 4096);
        const std::size_t sent = rig.script->requests.size();
        rig.script->onSend = [] { throw KerberosException(-1765328352, "ticket expired", __FILE__, __LINE__); };
        bool kerberos = false;
        try {
            rig.client->doPktExchange(request, response, recover);
        } catch (const KerberosException&) {
            kerberos = true;
        }
        rig.script->onSend = nullptr;
        EXPECT_TRUE(kerberos);
        EXPECT_EQ(rig.script->requests.size(), sent);
        EXPECT_EQ(rig.share.count[QUERY_INFO], 0);
    }
}

TEST(SmbClient, PathOperationsGoThroughHandlesOnSmb2)
{
    ClientRig rig;
    rig.share.files[Smb2FileShare::wide("old.txt")] = "12345";
    vexo::FileInfo info(vexo::FileInfo::FILE_INFO, 22);
    rig.client->queryPathInfo("\\old.txt", info);
    EXPECT_EQ(info.endOfFile, 5u);
    EXPECT_EQ(rig.seen(CLOSE).size(), 1u);

    rig.client->renameFile("\\old.txt", "new.txt", 0x16);
    EXPECT_EQ(rig.share.files.count(Smb2FileShare::wide("new.txt")), 1u);
    EXPECT_EQ(rig.share.files.count(Smb2FileShare::wide("old.txt")), 0u);

    rig.client->makeDirectory("\\sub");
    EXPECT_EQ(rig.share.directories.count(Smb2FileShare::wide("sub")), 1u);
    rig.client->removeDirectory("\\sub");
    EXPECT_EQ(rig.share.directories.count(Smb2FileShare::wide("sub")), 0u);
    rig.client->deleteFile("\\new.txt");
    EXPECT_EQ(rig.share.files.count(Smb2FileShare::wide("new.txt")), 0u);

    // The first set by path fails over to a handle and remembers it.
    EXPECT_EQ(rig.client->flags(), 0u);
    rig.share.files[Smb2FileShare::wide("gone.txt")] = "x";
    vexo::FileInfo dispose(vexo::FileInfo::FILE_INFO, 13);
    rig.client->setPathInfo("\\gone.txt", dispose);
    EXPECT_EQ(rig.client->flags(), SMBClient::SET_PATH_INFO_BY_HANDLE);
    EXPECT_EQ(rig.share.files.count(Smb2FileShare::wide("gone.txt")), 0u);
    EXPECT_EQ(rig.client->openHandleCount(), 0u);
}


TEST(SmbClient, ASearchOpensTheDirectoryOnItsSecondAttemptAndReadsToTheEnd)
{
    ClientRig rig;
    std::vector<std::string> expected;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "file" + std::to_string(i) + ".txt";
        rig.share.files[Smb2FileShare::wide(name)] = "";
        expected.push_back(name);
    }
    EXPECT_EQ(vexo::test::rootListing(*rig.client), expected);
    // Three answers of 3, 3 and 2 entries, then STATUS_NO_MORE_FILES.
    EXPECT_EQ(rig.seen(QUERY_DIRECTORY).size(), 4u);
    EXPECT_EQ(rig.seen(CREATE).size(), 1u);
    EXPECT_EQ(rig.seen(CREATE).at(0).message.size(), 121u);  // the share's root: the empty name
    EXPECT_EQ(rig.seen(CLOSE).size(), 1u);
}

TEST(SmbClient, SearchEnds)
{
    struct Row {
        uint32_t firstStatus;
        std::size_t queries;
    };
    for (const Row& row : {Row{0x80000006, 1}, Row{0xC000000F, 1}}) {
        ClientRig rig;
        rig.share.files[Smb2FileShare::wide("never.txt")] = "";
        rig.share.failFirst[QUERY_DIRECTORY] = {row.firstStatus};
        EXPECT_TRUE(vexo::test::rootListing(*rig.client).empty());
        EXPECT_EQ(rig.seen(QUERY_DIRECTORY).size(), row.queries);
    }
}

// A stdio stream over memory whose reads fail once `failAt` bytes are read.
struct FailingSource {
    std::string data;
    std::size_t at = 0;
    std::size_t failAt;
};

FILE* failingStream(FailingSource& source)
{
    cookie_io_functions_t io{};
    io.read = [](void* cookie, char* buf, size_t size) -> ssize_t {
        auto* s = static_cast<FailingSource*>(cookie);
        if (s->at >= s->failAt) {
            errno = EIO;
            return -1;
        }
        const std::size_t n = std::min({size, s->data.size() - s->at, s->failAt - s->at});
        std::memcpy(buf, s->data.data() + s->at, n);
        s->at += n;
        return static_cast<ssize_t>(n);
    };
    return fopencookie(&source, "r", io);
}

std::string getFile(ClientRig& rig, const std::string& name, bool convert)
{
    char* bytes = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&bytes, &size);
    std::string outcome = smbOutcome([&] { rig.client->getRemoteFile(name, out, convert); });
    std::fclose(out);
    std::string data(bytes, size);
    std::free(bytes);
    return outcome == "ok" ? data : outcome;
}

void putFile(ClientRig& rig, const std::string& data, const std::string& name, bool convert)
{
    FILE* in = data.empty() ? std::tmpfile() : fmemopen(const_cast<char*>(data.data()), data.size(), "r");
    rig.client->putRemoteFile(in, name, convert);
    std::fclose(in);
}

TEST(SmbClient, RemoteCopiesConvertLineEnds)
{
    struct Row {
        std::string local;
        bool convert;
        std::string remote;
    };
    const Row rows[] = {
        {"a\nb", true, "a\r\nb"},
        {"a\r\nb", true, "a\r\r\nb"},
        {"a\nb", false, "a\nb"},
    };
    for (const Row& row : rows) {
        ClientRig rig;
        putFile(rig, row.local, "\\t.txt", row.convert);
        EXPECT_EQ(rig.share.files[Smb2FileShare::wide("t.txt")], row.remote);
    }
    ClientRig rig;
    rig.share.files[Smb2FileShare::wide("r.txt")] = "a\r\nb\rc";
    EXPECT_EQ(getFile(rig, "\\r.txt", true), "a\nbc");
    EXPECT_EQ(getFile(rig, "\\r.txt", false), "a\r\nb\rc");
}

TEST(SmbClient, RemoteCopiesMoveEveryByteInChunks)
{
    ClientRig rig;
    const std::string data = letterPattern(5000);
    putFile(rig, data, "\\copy.bin", false);
    EXPECT_EQ(rig.share.files[Smb2FileShare::wide("copy.bin")], data);
    EXPECT_EQ(getFile(rig, "\\copy.bin", false), data);
    // Chunks of the limit less 68: 932 bytes.
    for (const auto& read : rig.seen(READ))
        EXPECT_LE(vexo::test::le32At(read.message, 64 + 4), 932u);
    EXPECT_EQ(rig.seen(READ).size(), 6u);
    EXPECT_EQ(rig.client->openHandleCount(), 0u);
}

TEST(SmbClient, AnEmptySourceMakesAnEmptyFileWithoutAWrite)
{
    ClientRig rig;
    rig.share.files[Smb2FileShare::wide("e.txt")] = "old contents";
    putFile(rig, "", "\\e.txt", false);
    EXPECT_EQ(rig.share.files[Smb2FileShare::wide("e.txt")], "");
    EXPECT_EQ(rig.seen(WRITE).size(), 0u);
    EXPECT_EQ(getFile(rig, "\\e.txt", false), "");
    EXPECT_EQ(rig.seen(READ).size(), 0u);
}

TEST(SmbClient, ACopyThatLosesDataRaisesWithHowFarItGot)
{
    {
        ClientRig rig;
        rig.share.files[Smb2FileShare::wide("h.bin")] = letterPattern(3000);
        rig.share.emptyReadsFrom = 1864;
        EXPECT_EQ(getFile(rig, "\\h.bin", false),
                  "client 5: SMBClient::getRemoteFile: no data at offset 1864 of 3000");
        EXPECT_EQ(rig.seen(READ).size(), 3u);
    }
    {
        ClientRig rig;
        rig.share.writeShortBy = 10;
        EXPECT_EQ(smbOutcome([&] { putFile(rig, letterPattern(3000), "\\s.bin", false); }),
                  "client 5: SMBClient::write: short write (922 of 932 bytes at offset 0)");
    }
    {
        ClientRig rig;
        FailingSource source{letterPattern(3000), 0, 2000};
        FILE* in = failingStream(source);
        std::string outcome;
        try {
            rig.client->putRemoteFile(in, "\\f.bin", false);
            outcome = "ok";
        } catch (const vexo::IOException& e) {
            outcome = e.what();
        }
        std::fclose(in);
        EXPECT_EQ(outcome.rfind("SMBClient::putRemoteFile: local read error after ", 0), 0u) << outcome;
    }
}

TEST(SmbClient, SecurityDescriptorsAreRefusedOnSmb2WithoutSending)
{
    ClientRig rig;
    const auto handle = rig.openForWrite("\\sd.txt");
    const std::size_t sent = rig.server->seen.size();
    vexo::SecurityDescriptor descriptor(1, 0);
    EXPECT_EQ(smbOutcome([&] { rig.client->ntTransGetSecDesc(handle, 7, descriptor); }),
              "server 0xc: This dialect is currently not implemented in SMB2.");
    EXPECT_EQ(smbOutcome([&] { rig.client->ntTransSetSecDesc(handle, descriptor); }),
              "server 0xc: This dialect is currently not implemented in SMB2.");
    EXPECT_EQ(rig.server->seen.size(), sent);
}

TEST(SmbFileHandle, DumpAndHandleText)
{
    SmbFH fresh(nullptr, "\\pipe", 1, 0, 0x81, 0, 0, 0, 3, 0, 2);
    testing::internal::CaptureStdout();
    fresh.dump();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "SmbFH\nfilename: \\pipe\nhandle:0\ndisposition: 1\nmode: 0\ndesiredAccess: 129\nrootFID: 0\n"
              "createFlags: 0\ncreateOptions: 0\nshareAccess: 3\nfileAttrs: 0\nimpersonation: 2\ndoPrint: 0\n");
    struct Row {
        uint32_t kind;
        uint16_t fid;
        uint64_t persistent;
        uint64_t volatileId;
        const char* text;
        bool valid;
    };
    const Row rows[] = {
        {SmbFH::KIND_SMB1, 0x4001, 0, 0, "4001", true},   {SmbFH::KIND_SMB1, 0, 7, 7, "0", false},
        {SmbFH::KIND_SMB2, 0, 0x1, 0xff, "1:ff", true},   {SmbFH::KIND_SMB2, 9, 0, 0, "0:0", false},
        {SmbFH::KIND_NONE, 0x4001, 1, 1, "0", false},
    };
    for (const Row& row : rows) {
        fresh.handleKind = row.kind;
        fresh.fid = row.fid;
        fresh.persistentId = row.persistent;
        fresh.volatileId = row.volatileId;
        EXPECT_EQ(fresh.handleText(), row.text);
        EXPECT_EQ(fresh.isValid(), row.valid) << row.text;
    }
    fresh.handleKind = SmbFH::KIND_NONE;
}

TEST(SmbFileHandle, CloseSendsNothingWhileTheTreeIsDown)
{
    ClientRig rig;
    const auto handle = rig.openForWrite("\\down.txt");
    rig.client->disconnect();
    const std::size_t sent = rig.server->seen.size();
    handle->close();
    EXPECT_TRUE(handle->isValid());
    EXPECT_EQ(rig.server->seen.size(), sent);
}

// An SMB1 TRANS2 answer with these parameter bytes (status as given).
std::string smb1SearchAnswer(uint32_t status, const std::string& params)
{
    using vexo::test::le16;
    const std::string header = std::string("\xFFSMB", 4) + '\x32' + vexo::test::le32(status) + '\x98' + le16(0xC803) +
                               std::string(20, '\0');
    return header + '\x0a' + le16(static_cast<uint16_t>(params.size())) + le16(0) + le16(0) +
           le16(static_cast<uint16_t>(params.size())) + le16(56) + le16(0) + le16(0) + le16(68) + le16(0) + le16(0) +
           le16(static_cast<uint16_t>(params.size() + 1)) + '\0' + params;
}

TEST(SmbClient, Smb1SearchRequestsCarryTheResumeState)
{
    ClientRig rig;
    vexo::SMBSrchList search(*rig.client, "\\", "*", 0x16, 3);
    search.firstQuery = true;
    Smb1Packet codec;
    NetBuf first;
    codec.queryDirectory(search, first, 65536);
    // FIND_FIRST2: attributes, count 32, flags 6, level 0x104, storage, "\*".
    EXPECT_EQ(vexo::test::toHex(vexo::test::dataOf(first).substr(72)), "1600200006000401000000005c002a000000");

    using vexo::test::le16;
    NetBuf answer;
    vexo::test::loadReceived(answer, smb1SearchAnswer(0, le16(0x0abc) + le16(2) + le16(0) + le16(0) + le16(0)));
    codec.processQueryDirectory(answer, search);
    EXPECT_EQ(search.searchId, 0x0abc);
    EXPECT_FALSE(search.firstQuery);
    EXPECT_EQ(search.entryCount, 2);
    EXPECT_FALSE(search.endOfSearch);
    // Nothing follows the parameters: the entries would start at the end.
    EXPECT_EQ(search.dataOffset, answer.size());

    search.resumeKey = 7;
    search.resumeName = "last.txt";
    NetBuf next;
    codec.queryDirectory(search, next, 65536);
    // FIND_NEXT2: the search id, count, level, resume key, flags, last name.
    EXPECT_EQ(vexo::test::toHex(vexo::test::dataOf(next).substr(72)),
              "bc0a200004010700000006006c006100730074002e007400780074000000");

    // A later answer reads no search id; an end flag ends the search.
    NetBuf last;
    vexo::test::loadReceived(last, smb1SearchAnswer(0, le16(1) + le16(1) + le16(0) + le16(0)));
    codec.processQueryDirectory(last, search);
    EXPECT_EQ(search.searchId, 0x0abc);
    EXPECT_EQ(search.entryCount, 1);
    EXPECT_TRUE(search.endOfSearch);

    NetBuf none;
    vexo::test::loadReceived(none, smb1SearchAnswer(0xC000000F, ""));
    codec.processQueryDirectory(none, search);
    EXPECT_EQ(search.entryCount, 0);
}

}  // namespace
