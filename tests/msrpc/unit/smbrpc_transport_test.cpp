// SMBRPCTransport over the SMB client and a scripted SMB1 server (the lab
// DC's captured NEGOTIATE answer, its buffer size set to 4356): the read
// size, the transaction limit and the close; the read size under SMB2
// limits above 64 KiB over the SMB2 server double.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "msrpc/rpctransport.h"
#include "runtime/error_util.h"
#include "smb/client/smbclient.h"
#include "smb/client/smbfh.h"
#include "tests/smb/support/client_world.h"
#include "tests/smb/support/smb1_server_double.h"
#include "tests/smb/support/smb2_file_share.h"
#include "tests/smb/support/smb2_server_double.h"
#include "tests/smb/support/smb_bytes.h"
#include "wire/netbuf.h"

namespace {

using vexo::SMBRPCTransport;
using vexo::test::le16;
using vexo::test::le16At;
using vexo::test::le32;

constexpr uint8_t kCreate = 0xA2;
constexpr uint8_t kTransaction = 0x25;
constexpr uint8_t kReadAndX = 0x2E;
constexpr uint8_t kTreeDisconnect = 0x71;
constexpr std::size_t kMaxBufferAt = 40;     // NEGOTIATE answer's MaxBufferSize
constexpr std::size_t kReadMaxCountAt = 43;  // READ_ANDX MaxCountOfBytesToReturn
constexpr std::size_t kTransMaxDataAt = 39;  // TRANSACTION MaxDataCount

// The client of \\dc1.vexolab.test\IPC$ over an SMB1 server announcing
// 4356-byte buffers, the pipe opened, every read and transaction refused.
class PipeRig : public vexo::test::ClientWorld {
public:
    PipeRig()
    {
        std::string negotiate = vexo::test::smbFixture(SMB_FIXTURES, "negotiate_smb1_answer").substr(4);
        negotiate.replace(kMaxBufferAt, 4, le32(4356));
        server->negotiateAnswer = negotiate;
        server->sessionKey = std::string(16, '\x5a');
        server->fileCommand = [](const std::string& request, uint32_t& status, std::string& words, std::string&) {
            if (static_cast<uint8_t>(request[4]) == kCreate)
                words = std::string{'\xFF', '\0'} + le16(0) + std::string(1, '\0') + le16(0x4001) + le32(1) +
                        std::string(32, '\0') + le32(0x80) + std::string(16, '\0') + le16(2) + le16(0) +
                        std::string(1, '\0');
            else if (static_cast<uint8_t>(request[4]) != kTreeDisconnect)
                status = 0xC0000022;
        };
        script->respond = vexo::test::Smb1ServerDouble::responder(server);
        gss->steps = {{"AP-REQ token", 1}, {"", 0}};
        gss->sessionKey = server->sessionKey;
        client = std::make_shared<vexo::SMBClient>("vexolab.test", "\\\\dc1.vexolab.test\\IPC$", "IPC",
                                                   "FILE:/tmp/vexo-msrpc-transport-test-ccache");
        transport = std::make_shared<SMBRPCTransport>(client);
    }
    void openPipe()
    {
        transport->setPipeHandle(client->openFile("\\samr", SMBRPCTransport::PIPE_DISPOSITION, 0,
                                                  SMBRPCTransport::PIPE_ACCESS, 0, 0, SMBRPCTransport::PIPE_OPTIONS,
                                                  SMBRPCTransport::PIPE_SHARE, 0,
                                                  SMBRPCTransport::PIPE_IMPERSONATION));
    }
    std::vector<std::string> seen(uint8_t command) const
    {
        std::vector<std::string> out;
        for (const std::string& r : server->seen)
            if (static_cast<uint8_t>(r[4]) == command)
                out.push_back(r);
        return out;
    }

    std::shared_ptr<vexo::test::Smb1ServerDouble> server = std::make_shared<vexo::test::Smb1ServerDouble>();
    std::shared_ptr<vexo::SMBClient> client;
    std::shared_ptr<SMBRPCTransport> transport;
};

TEST(SmbRpcTransport, ReadsAskForTheWriteSizeLess76)
{
    PipeRig rig;
    rig.openPipe();
    vexo::NetBuf buffer;
    EXPECT_THROW(rig.transport->read(buffer), VEXOException);
    const auto reads = rig.seen(kReadAndX);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(le16At(reads[0], kReadMaxCountAt), 4280);
    EXPECT_EQ(rig.transport->getMaxRecvFragSize(), 4280);
}

// The client of IPC$ over an SMB 2.0.2 server whose read and write limits
// are `limit`, with a pipe "\samr" holding one 100-byte PDU.
class Smb2PipeRig : public vexo::test::ClientWorld {
public:
    explicit Smb2PipeRig(uint32_t limit)
    {
        server->dialect = 0x0202;
        server->maxReadSize = limit;
        server->maxWriteSize = limit;
        server->maxTransactSize = 65536;
        server->sessionKey = std::string(16, '\x5a');
        share.files[vexo::test::Smb2FileShare::wide("SAMR")] = std::string(100, 'p');
        script->respond = vexo::test::Smb2ServerDouble::responder(server);
        gss->steps = {{"AP-REQ token", 1}, {"", 0}};
        gss->sessionKey = server->sessionKey;
        client = std::make_shared<vexo::SMBClient>("vexolab.test", "\\\\dc1.vexolab.test\\IPC$", "IPC",
                                                   "FILE:/tmp/vexo-msrpc-transport-test-ccache");
        transport = std::make_shared<SMBRPCTransport>(client);
        transport->setPipeHandle(client->openFile("\\samr", SMBRPCTransport::PIPE_DISPOSITION, 0,
                                                  SMBRPCTransport::PIPE_ACCESS, 0, 0, SMBRPCTransport::PIPE_OPTIONS,
                                                  SMBRPCTransport::PIPE_SHARE, 0,
                                                  SMBRPCTransport::PIPE_IMPERSONATION));
    }

    std::shared_ptr<vexo::test::Smb2ServerDouble> server = std::make_shared<vexo::test::Smb2ServerDouble>();
    vexo::test::Smb2FileShare share{server};
    std::shared_ptr<vexo::SMBClient> client;
    std::shared_ptr<SMBRPCTransport> transport;
};

// A server limit above 64 KiB keeps the whole of a 64 KiB read, whatever
// its low 16 bits (65622 less 76 would leave 10 bytes of them).
TEST(SmbRpcTransport, ALargeServerLimitKeepsAWholeRead)
{
    constexpr uint16_t kRead = 8;
    struct Row {
        uint32_t limit;
        uint16_t size;
    };
    const Row rows[] = {{65536, 65460}, {65622, 65460}, {0x100000 + 176, 65460}, {0x800000, 65460}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.limit);
        Smb2PipeRig rig(r.limit);
        vexo::NetBuf buffer;
        rig.transport->read(buffer);
        EXPECT_EQ(buffer.size(), 100u);
        std::vector<std::string> reads;
        for (const auto& seen : rig.server->seen)
            if (seen.command == kRead)
                reads.push_back(seen.message);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(vexo::test::le32At(reads[0], 64 + 4), r.size) << "the READ's Length";
        EXPECT_EQ(rig.transport->getMaxRecvFragSize(), r.size);
    }
}

TEST(SmbRpcTransport, TransactPassesTheCallersLimit)
{
    PipeRig rig;
    rig.openPipe();
    vexo::NetBuf request;
    request.putData("pdu", 3);
    vexo::NetBuf response;
    EXPECT_THROW(rig.transport->transact(request, response, 4280), VEXOException);
    const auto transactions = rig.seen(kTransaction);
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(le16At(transactions[0], kTransMaxDataAt), 4280);
}

TEST(SmbRpcTransport, CloseWithoutAHandleStillDisconnects)
{
    PipeRig rig;
    rig.openPipe();  // connects the tree
    SMBRPCTransport bare(rig.client);
    bare.close();
    EXPECT_EQ(rig.seen(kTreeDisconnect).size(), 1u);
    EXPECT_EQ(bare.providerName(), "RPC over SMB");
    EXPECT_EQ(bare.protocolId(), 15u);
    // Without a handle nothing is sent through the pipe.
    vexo::NetBuf buffer;
    EXPECT_THROW(bare.read(buffer), vexo::RPCException);
}

}  // namespace
