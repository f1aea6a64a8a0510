// Answers a path attacker forges or replays, over the scripted SMB2/3
// server: an answer to another request, a READ answer longer than asked, a
// late answer after a receive failure, unsigned errors and "pending"
// answers on a signing session, a negotiate answer whose SecurityMode was
// cleared (the session signs anyway and the negotiation is validated), and
// the same for SMB1. Each is refused, and where the stream can no longer be
// trusted the connection is dropped: later calls fail at once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/error_util.h"
#include "smb/client/smb3packet.h"
#include "smb/client/smbclient.h"
#include "smb/client/smbfh.h"
#include "smb/client/smbserver.h"
#include "smb/client/smbtree.h"
#include "smb/client/smbuser.h"
#include "tests/smb/support/client_world.h"
#include "tests/smb/support/scripted_gss.h"
#include "tests/smb/support/scripted_server.h"
#include "tests/smb/support/smb1_server_double.h"
#include "tests/smb/support/smb2_file_share.h"
#include "tests/smb/support/smb2_server_double.h"
#include "tests/smb/support/smb_bytes.h"
#include "wire/netbuf.h"

namespace {

using vexo::NetBuf;
using vexo::SMBClient;
using vexo::test::le16;
using vexo::test::le16At;
using vexo::test::le32;
using vexo::test::le64At;
using vexo::test::Smb2FileShare;
using vexo::test::smbOutcome;

constexpr uint16_t NEGOTIATE = 0;
constexpr uint16_t TREE_CONNECT = 3;
constexpr uint16_t CREATE = 5;
constexpr uint16_t READ = 8;
constexpr uint16_t IOCTL = 11;
constexpr uint32_t STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034;
constexpr uint32_t STATUS_PENDING = 0x00000103;
// Offsets in an SMB2 message (no session header).
constexpr std::size_t kCommandAt = 12;
constexpr std::size_t kMessageIdAt = 24;
constexpr std::size_t kTreeIdAt = 36;
constexpr std::size_t kSessionIdAt = 40;
constexpr std::size_t kSecurityModeAt = 66;

const std::string kAborted = "client 0xc0000241: pktExchange: Connection to server dc1.vexolab.test aborted";
const std::string kNotSigned = "client 2: SMB Check Signature: Received message is not signed.";

// What a path attacker does to a server's answers to one request.
using Tamper = std::function<std::vector<std::string>(const std::string& request, std::vector<std::string>)>;

// A server's answers, through `tamper` once a test sets it.
vexo::test::SmbScript::Responder tampered(vexo::test::SmbScript::Responder inner, const Tamper& tamper)
{
    return [inner = std::move(inner), &tamper](const std::string& request, int connection) {
        std::vector<std::string> answers = inner(request, connection);
        return tamper ? tamper(request, std::move(answers)) : answers;
    };
}

// A client of \\dc1.vexolab.test\vexoscratch over an SMB2 server double
// whose share holds data.bin; `tamper` may rewrite the double's answers on
// their way (the request as sent, the answers).
class HostileRig : public vexo::test::Smb2ClientRig {
public:
    explicit HostileRig(uint16_t dialect = 0x0202)
        : Smb2ClientRig({.dialect = dialect, .credCache = "FILE:/tmp/vexo-hostile-test-ccache"})
    {
        share.files[Smb2FileShare::wide("data.bin")] = vexo::test::letterPattern(4000);
        script->respond = tampered(script->respond, tamper);
    }

    // What a read of `size` bytes at `offset` ends with: its outcome, and the
    // bytes it left.
    std::string readOutcome(const std::shared_ptr<vexo::SmbFH>& handle, uint64_t offset, int64_t size,
                            std::string& data)
    {
        NetBuf out;
        const std::string outcome = smbOutcome([&] { client->read(handle, out, offset, size); });
        data = vexo::test::dataOf(out);
        return outcome;
    }

    Tamper tamper;
};

uint16_t commandOf(const std::string& smb2)
{
    return le16At(smb2, kCommandAt);
}

// An unsigned SMB2 answer to `request` with that status and flags (0x3:
// an async interim), and an error body.
std::string unsignedAnswer(const std::string& request, uint32_t status, uint32_t flags = 0x1)
{
    return vexo::test::smb2ResponseHeader(commandOf(request), status, flags, le64At(request, kMessageIdAt),
                                          vexo::test::le32At(request, kTreeIdAt), le64At(request, kSessionIdAt)) +
           le16(9) + le16(0) + le32(0) + std::string(1, '\0');
}

TEST(SmbHostileAnswers, AReplayedReadAnswerIsRefusedAndDropsTheConnection)
{
    HostileRig rig;
    std::string firstRead;
    rig.tamper = [&](const std::string& request, std::vector<std::string> answers) {
        if (commandOf(request) != READ)
            return answers;
        // The first READ's correctly signed answer, again, for every later READ.
        if (firstRead.empty())
            firstRead = answers.at(0);
        return std::vector<std::string>{firstRead};
    };
    const auto handle = rig.openData();
    std::string data;
    EXPECT_EQ(rig.readOutcome(handle, 0, 2500, data),
              "client 18: SMB answer does not match the request: id 4 pid 0x0 command 0x8 (expected id 5 pid 0x0 "
              "command 0x8)");
    EXPECT_EQ(rig.connection().state(), vexo::SmbServer::ABORTED);
    // Nothing more is read from that stream.
    const std::size_t sent = rig.script->requests.size();
    EXPECT_EQ(rig.readOutcome(handle, 0, 10, data), kAborted);
    EXPECT_EQ(data, "");
    EXPECT_EQ(rig.script->requests.size(), sent);
}

TEST(SmbHostileAnswers, AReadAnswerLongerThanAskedIsRefused)
{
    HostileRig rig;
    const auto handle = rig.openData();
    // The share's answer with 10 more bytes than asked; signed as the
    // server signs it.
    auto inner = rig.server->fileCommand;
    rig.server->fileCommand = [inner](const vexo::test::Smb2Seen& request, uint32_t& status, std::string& body) {
        const bool known = inner(request, status, body);
        if (request.command == READ && status == 0) {
            body += std::string(10, 'X');
            body.replace(4, 4, le32(vexo::test::le32At(body, 4) + 10));
        }
        return known;
    };
    NetBuf out;
    out.putData("++", 2);
    EXPECT_EQ(smbOutcome([&] { rig.client->read(handle, out, 0, 500); }),
              "client 3: SMBClient::read: the server returned 510 bytes for a read of 500");
    EXPECT_EQ(vexo::test::dataOf(out), "++");
}

TEST(SmbHostileAnswers, AFailedReceiveDropsTheConnectionSoALateAnswerIsNeverTheNextOnes)
{
    HostileRig rig;
    std::string late;
    rig.tamper = [&](const std::string& request, std::vector<std::string> answers) {
        if (commandOf(request) != READ)
            return answers;
        // The first READ gets no answer in time; it arrives in front of the
        // second's.
        if (late.empty()) {
            late = answers.at(0);
            return std::vector<std::string>{};
        }
        answers.insert(answers.begin(), late);
        return answers;
    };
    const auto handle = rig.openData();
    NetBuf out;
    // What a receive time-out raises: the socket's own failure.
    EXPECT_THROW(rig.client->read(handle, out, 0, 100), vexo::BSDSocketsException);
    std::string data;
    EXPECT_EQ(rig.connection().state(), vexo::SmbServer::ABORTED);
    EXPECT_EQ(rig.readOutcome(handle, 2000, 100, data), kAborted);
    EXPECT_EQ(data, "");
}

TEST(SmbHostileAnswers, AnUnsignedErrorOnASigningSessionIsRefused)
{
    for (const uint16_t dialect : {uint16_t{0x0202}, uint16_t{0x0300}}) {
        SCOPED_TRACE(dialect);
        HostileRig rig(dialect);
        rig.client->connect();
        rig.tamper = [&](const std::string& request, std::vector<std::string> answers) {
            if (commandOf(request) != CREATE)
                return answers;
            return std::vector<std::string>{unsignedAnswer(request, STATUS_OBJECT_NAME_NOT_FOUND)};
        };
        EXPECT_EQ(smbOutcome([&] { rig.openData(); }), kNotSigned);
        EXPECT_EQ(rig.connection().state(), vexo::SmbServer::ABORTED);
    }
}

TEST(SmbHostileAnswers, OnlyAnInterimPendingMayComeUnsigned)
{
    struct Row {
        const char* name;
        // The answers in front of the server's own.
        std::function<std::vector<std::string>(const std::string& request, const std::string& own)> answers;
        std::string outcome;
        bool aborted;
    };
    const Row rows[] = {
        {"an unsigned interim, then the signed answer",
         [](const std::string& request, const std::string& own) {
             return std::vector<std::string>{unsignedAnswer(request, STATUS_PENDING, 0x3), own};
         },
         "ok", false},
        {"an unsigned interim, then an unsigned error",
         [](const std::string& request, const std::string&) {
             return std::vector<std::string>{unsignedAnswer(request, STATUS_PENDING, 0x3),
                                             unsignedAnswer(request, STATUS_OBJECT_NAME_NOT_FOUND)};
         },
         kNotSigned, true},
        {"an unsigned pending that is no interim",
         [](const std::string& request, const std::string& own) {
             return std::vector<std::string>{unsignedAnswer(request, STATUS_PENDING), own};
         },
         kNotSigned, true},
        {"two interims",
         [](const std::string& request, const std::string& own) {
             return std::vector<std::string>{unsignedAnswer(request, STATUS_PENDING, 0x3),
                                             unsignedAnswer(request, STATUS_PENDING, 0x3), own};
         },
         "server 0x10: Server responded rc 103 that  request is being processed (SMB2 cmd=5)", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostileRig rig;
        rig.client->connect();
        rig.tamper = [&](const std::string& request, std::vector<std::string> answers) {
            if (commandOf(request) != CREATE)
                return answers;
            return row.answers(request, answers.at(0));
        };
        EXPECT_EQ(smbOutcome([&] { rig.openData(); }), row.outcome);
        EXPECT_EQ(rig.connection().state() == vexo::SmbServer::ABORTED, row.aborted);
        // Every wait is set back to the socket's own.
        EXPECT_EQ(rig.script->recvTimeout, 30);
    }
}

TEST(SmbHostileAnswers, AClearedSecurityModeStillSignsAndTheValidationDropsTheConnection)
{
    struct Row {
        uint16_t dialect;
        std::string outcome;
        int validations;
    };
    const Row rows[] = {
        {0x0300, "client 19: SMB negotiate validation failed: the server's answer differs from its NEGOTIATE response.",
         1},
        // SMB 2.0.2 has no validation; its session signs all the same.
        {0x0202, "ok", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dialect);
        HostileRig rig(row.dialect);
        rig.tamper = [](const std::string& request, std::vector<std::string> answers) {
            if (commandOf(request) == NEGOTIATE && !answers.empty())
                answers.at(0).replace(kSecurityModeAt, 2, le16(0));
            return answers;
        };
        EXPECT_EQ(smbOutcome([&] { rig.client->connect(); }), row.outcome);
        EXPECT_EQ(rig.server->validations, row.validations);
        for (const auto& seen : rig.server->seen) {
            if (seen.command == TREE_CONNECT || seen.command == IOCTL) {
                EXPECT_TRUE(seen.signatureValid) << seen.command;
            }
        }
        EXPECT_EQ(rig.connection().state() == vexo::SmbServer::ABORTED, row.validations != 0);
    }
}

TEST(SmbHostileAnswers, AnSmb30SessionValidatesItsNegotiationOnce)
{
    HostileRig rig(0x0300);
    rig.client->connect();
    EXPECT_EQ(rig.server->validations, 1);
    EXPECT_EQ(rig.connection().state(), vexo::SmbServer::NEGOTIATED);
    // The validation went out signed, on the share's tree, for no file.
    const auto& ioctl = rig.server->seen.back();
    EXPECT_EQ(ioctl.command, IOCTL);
    EXPECT_TRUE(ioctl.signatureValid);
    EXPECT_EQ(ioctl.treeId, rig.server->treeId);
    EXPECT_EQ(ioctl.message.substr(64 + 8, 16), std::string(16, '\xFF'));
    // Capabilities, the client GUID, SecurityMode 3, the two dialects.
    const std::string input = ioctl.message.substr(le16At(ioctl.message, 64 + 24));
    EXPECT_EQ(input.size(), 4u + 16 + 2 + 2 + 4);
    EXPECT_EQ(vexo::test::le32At(input, 0), 0x40u);
    EXPECT_EQ(input.substr(4, 16), rig.server->seen.front().message.substr(64 + 12, 16));
    EXPECT_EQ(le16At(input, 20), 3);
    EXPECT_EQ(le16At(input, 22), 2);
    EXPECT_EQ(le16At(input, 24), 0x0202);
    EXPECT_EQ(le16At(input, 26), 0x0300);
    // A second tree of the session does not validate again.
    rig.client->disconnect();
    rig.client->connect();
    EXPECT_EQ(rig.server->validations, 1);
}

TEST(SmbHostileAnswers, ASignedNotSupportedAnswerEndsTheValidation)
{
    HostileRig rig(0x0300);
    rig.server->failWith[IOCTL] = 0xC00000BB;
    EXPECT_EQ(smbOutcome([&] { rig.client->connect(); }), "ok");
    EXPECT_EQ(rig.connection().state(), vexo::SmbServer::NEGOTIATED);
    // Any other refusal drops the connection.
    HostileRig denied(0x0300);
    denied.server->failWith[IOCTL] = 0xC0000022;
    EXPECT_EQ(smbOutcome([&] { denied.client->connect(); }).substr(0, 18), "server 0xc0000022:");
    EXPECT_EQ(denied.connection().state(), vexo::SmbServer::ABORTED);
}

// SMB1: the same rules over the lab DC's NT LM 0.12 answer.
class Smb1HostileRig : public vexo::test::ClientWorld {
public:
    Smb1HostileRig()
    {
        server->negotiateAnswer = vexo::test::smbFixture(SMB_FIXTURES, "negotiate_smb1_answer").substr(4);
        server->sessionKey = std::string(16, '\x5a');
        script->respond = tampered(vexo::test::Smb1ServerDouble::responder(server), tamper);
        gss->steps = {{"AP-REQ token", 1}, {"", 0}};
        gss->sessionKey = server->sessionKey;
        client = std::make_shared<SMBClient>("vexolab.test", "\\\\dc1.vexolab.test\\vexoscratch", "A:",
                                             "FILE:/tmp/vexo-smb1-hostile-test-ccache");
    }

    Tamper tamper;
    std::shared_ptr<vexo::test::Smb1ServerDouble> server = std::make_shared<vexo::test::Smb1ServerDouble>();
    std::shared_ptr<SMBClient> client;
};

TEST(SmbHostileAnswers, Smb1AnswersMustMatchAndBeSigned)
{
    constexpr std::size_t kPidLowAt = 26;
    constexpr std::size_t kMidAt = 30;
    struct Row {
        const char* name;
        std::function<void(std::string& answer)> change;
        std::string outcome;
    };
    const Row rows[] = {
        {"another MID", [](std::string& a) { a.replace(kMidAt, 2, le16(static_cast<uint16_t>(le16At(a, kMidAt) - 1))); },
         "client 18: SMB answer does not match"},
        {"another PID", [](std::string& a) { a.replace(kPidLowAt, 2, le16(0xFEFF)); }, "client 18: SMB answer does not match"},
        {"another command", [](std::string& a) { a[4] = '\x04'; }, "client 18: SMB answer does not match"},
        {"an unsigned error",
         [](std::string& a) {
             a.replace(5, 4, le32(STATUS_OBJECT_NAME_NOT_FOUND));
             a.replace(10, 2, le16(static_cast<uint16_t>(le16At(a, 10) & ~0x0004)));
         },
         kNotSigned},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Smb1HostileRig rig;
        rig.client->connect();
        rig.tamper = [&](const std::string& request, std::vector<std::string> answers) {
            if (static_cast<uint8_t>(request[4]) == 0xA2 && !answers.empty())  // NT_CREATE_ANDX
                row.change(answers.at(0));
            return answers;
        };
        const std::string outcome = smbOutcome([&] { rig.client->openFile("\\a.txt", 1, 0, 1, 0, 0, 0, 3, 0, 2); });
        EXPECT_EQ(outcome.substr(0, row.outcome.size()), row.outcome);
        EXPECT_EQ(rig.client->getTree(false)->getUser(false)->getServer(false)->state(), vexo::SmbServer::ABORTED);
    }
}

}  // namespace
