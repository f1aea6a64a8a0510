// The codecs and the framer against the lab's Samba DC on TCP 445, in the
// smb.conf profiles that make it speak SMB1 or only SMB 2.0.2, with tshark
// decoding what went over "lab0" each way.
//
// With VEXO_SMB_FIXTURE_OUT=DIR each test also writes the DC's answer, as
// tshark captured it, into DIR/<name>.hex: that is how the fixtures of
// tests/fixtures/smb/ were made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "net/bsdsockets.h"
#include "runtime/error_util.h"
#include "smb/client/smb1packet.h"
#include "smb/client/smb2packet.h"
#include "smb/utils/nbt.h"
#include "tests/runtime/scoped_key.h"
#include "tests/smb/support/smb_bytes.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "tests/support/tshark.h"
#include "wire/netbuf.h"

namespace {

using vexo::NetBuf;
using vexo::test::fromHex;
using vexo::test::Lab;
using vexo::test::TsharkCapture;

// One request to dc1:445 and its answer, on a fresh connection made through
// the state machine.
void exchangeWithDc(const Lab& lab, NetBuf& request, NetBuf& response)
{
    vexo::BSDSockets socket;
    socket.address.init(vexo::NetAddr::IPV4, lab.dcIp() + ":445");
    ASSERT_EQ(socket.fsm(vexo::NetIF::Connect, nullptr), 0);
    vexo::NBT framer(&socket);
    ASSERT_EQ(framer.send(request), 0);
    response.reset();
    framer.recv(response);
}

// Requests and answers on one connection made through the state machine.
class DcConnection {
public:
    explicit DcConnection(const Lab& lab)
    {
        m_socket.address.init(vexo::NetAddr::IPV4, lab.dcIp() + ":445");
        EXPECT_EQ(m_socket.fsm(vexo::NetIF::Connect, nullptr), 0);
    }
    void exchange(NetBuf& request, NetBuf& response)
    {
        vexo::NBT framer(&m_socket);
        EXPECT_EQ(framer.send(request), 0);
        response.reset();
        framer.recv(response);
    }

private:
    vexo::BSDSockets m_socket;
};

// An NTLMSSP NEGOTIATE_MESSAGE: signature, type 1, flags (Unicode, request
// target, NTLM, always sign, extended session security, 128- and 56-bit),
// empty domain and workstation.
std::string ntlmNegotiate()
{
    return fromHex("4e544c4d53535000 01000000 058208a0 0000000000000000 0000000000000000");
}

// The answer to a first session leg: STATUS_MORE_PROCESSING_REQUIRED from the
// checks, then the NTLMSSP challenge and the session's id read from the
// same message. Returns the id.
uint64_t expectChallenge(vexo::SmbPacket& codec, NetBuf& response)
{
    try {
        codec.recvResponse(response, "");
        ADD_FAILURE() << "a first session leg completed";
    } catch (const vexo::SMBException& e) {
        EXPECT_EQ(static_cast<uint32_t>(e.rc()), 0xC0000016u);
    }
    std::string challenge;
    uint64_t id = 0;
    codec.processSessionSetup(response, challenge, id);
    EXPECT_NE(id, 0u);
    EXPECT_NE(challenge.find(std::string("NTLMSSP\0\x02\0\0\0", 12)), std::string::npos)
        << vexo::test::toHex(challenge);
    return id;
}

// The DC's answer as the capture holds it: the TCP payload it sent.
std::string capturedAnswer(TsharkCapture& capture, const Lab& lab)
{
    std::string bytes;
    for (const auto& row : capture.fields({"tcp.payload"}, "ip.src == " + lab.dcIp() + " && tcp.len > 0"))
        bytes += fromHex(row.at(0));
    return bytes;
}

void keepAsFixture(const std::string& name, const std::string& what, const std::string& bytes)
{
    const char* dir = std::getenv("VEXO_SMB_FIXTURE_OUT");
    if (dir == nullptr || *dir == '\0')
        return;
    std::ofstream out(std::string(dir) + "/" + name + ".hex");
    out << "# " << what << "\n";
    const std::string hex = vexo::test::toHex(bytes);
    for (std::size_t i = 0; i < hex.size(); i += 64)
        out << hex.substr(i, 64) << "\n";
}

// SMB1 NEGOTIATE as the server connection writes it: header, WordCount 0
// and the dialect list.
void smb1Negotiate(vexo::Smb1Packet& codec, NetBuf& msg)
{
    codec.writeHeader(msg, vexo::Smb1Packet::SMB_COM_NEGOTIATE);
    msg.putUint8(0);
    msg.putSmbDialects();
}

// SMB2 NEGOTIATE offering 0x0202 and 0x0300, signing enabled and required.
void smb2Negotiate(vexo::Smb2Packet& codec, NetBuf& msg)
{
    codec.writeHeader(msg, vexo::Smb2Packet::NEGOTIATE);
    msg.putUint16(36);  // StructureSize
    msg.putUint16(2);   // DialectCount
    msg.putUint16(3);   // SecurityMode
    msg.putUint16(0);
    msg.putUint32(0x40);  // Capabilities: encryption
    msg.putData(fromHex("00112233445566778899aabbccddeeff").data(), 16);
    msg.putFill(0, 8);  // ClientStartTime
    msg.putUint16(0x0202);
    msg.putUint16(0x0300);
}

// The profile `scripts/lab status` names.
std::string statusProfile(const Lab& lab)
{
    const auto status = vexo::test::runTool({Lab::script(), "--name", lab.name(), "status"});
    EXPECT_EQ(status.exitCode, 0) << status.output;
    const std::string key = "dc profile: ";
    const std::size_t at = status.output.find(key);
    if (at == std::string::npos)
        return status.output;
    return status.output.substr(at + key.size(), status.output.find('\n', at) - at - key.size());
}

class SmbDcPeer : public testing::Test {
protected:
    void SetUp() override { m_lab = std::make_unique<Lab>(Lab::fromEnvironment()); }
    const Lab& lab() const { return *m_lab; }

private:
    std::unique_ptr<Lab> m_lab;
};

TEST_F(SmbDcPeer, DefaultProfileAnswersTheSmb1NegotiateInSmb2)
{
    EXPECT_EQ(statusProfile(lab()), "default");
    vexo::test::ScopedKey offer("smb.negotiate.smb2", "yes");
    TsharkCapture capture("tcp port 445 and host " + lab().dcIp(), "lab0");
    vexo::Smb1Packet codec;
    NetBuf request;
    NetBuf response;
    smb1Negotiate(codec, request);
    exchangeWithDc(lab(), request, response);

    const std::string answer = vexo::test::dataOf(response);
    ASSERT_GE(answer.size(), 8u);
    EXPECT_EQ(vexo::test::toHex(answer.substr(4, 4)), "fe534d42");
    try {
        codec.recvResponse(response, "");
        ADD_FAILURE() << "an SMB2 answer passed the SMB1 checks";
    } catch (const vexo::SMBClientException& e) {
        EXPECT_EQ(e.rc(), 11);
        EXPECT_STREQ(e.what(), "Message is a SMB2 Protocol");
    }

    // tshark reads our request as the three dialects and its session
    // header's length as what followed it.
    const auto sent = capture.fields({"nbss.length", "smb.cmd", "smb.dialect.name"}, "smb");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], "69");
    EXPECT_EQ(sent[0][1], "0x72");
    EXPECT_EQ(sent[0][2], "NT LM 0.12,SMB 2.002,SMB 2.???");
    const std::string captured = capturedAnswer(capture, lab());
    EXPECT_EQ(captured, answer);
    keepAsFixture("negotiate_smb1_default_answer", "dc1 (profile default) answering an SMB1 NEGOTIATE of three dialects",
                  captured);
}

TEST_F(SmbDcPeer, Smb1ProfileNegotiatesNtLm012)
{
    Lab::DcProfile profile(lab(), "smb1");
    EXPECT_EQ(statusProfile(lab()), "smb1");
    vexo::test::ScopedKey offer("smb.negotiate.smb2", "no");
    TsharkCapture capture("tcp port 445 and host " + lab().dcIp(), "lab0");
    vexo::Smb1Packet codec;
    NetBuf request;
    NetBuf response;
    smb1Negotiate(codec, request);
    EXPECT_EQ(request.size(), 51u);
    DcConnection connection(lab());
    connection.exchange(request, response);

    const std::string negotiateAnswer = vexo::test::dataOf(response);
    EXPECT_EQ(vexo::test::toHex(negotiateAnswer.substr(4, 4)), "ff534d42");
    codec.recvResponse(response, "");
    std::string blob;
    codec.processNegotiate(response, blob);
    // A domain controller enables and requires signing.
    EXPECT_EQ(codec.m_secMode & 0x0C, 0x0C);
    EXPECT_TRUE(codec.supportSign());
    EXPECT_TRUE(codec.signRequired());
    EXPECT_GT(codec.m_maxBufferSize, 0u);
    EXPECT_LE(codec.m_maxBufferSize, 0xFFFFu);
    ASSERT_FALSE(blob.empty());
    EXPECT_EQ(static_cast<unsigned char>(blob[0]), 0x60) << "not a GSS-API (SPNEGO) token";

    // The session's first leg over SMB1: more processing, the challenge
    // and the UID.
    codec.sessionSetup(request, ntlmNegotiate());
    connection.exchange(request, response);
    const std::string setupAnswer = vexo::test::dataOf(response);
    const uint64_t uid = expectChallenge(codec, response);

    const auto rows = capture.fields({"smb.dialect.name", "smb.max_bufsize", "smb.sm"}, "smb.cmd == 0x72");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "NT LM 0.12");
    EXPECT_EQ(rows[1][1], std::to_string(codec.m_maxBufferSize));
    EXPECT_EQ(std::stoul(rows[1][2], nullptr, 0), codec.m_secMode);
    // Our SESSION_SETUP_ANDX as tshark reads it, and the UID it finds in
    // the answer.
    const auto setup = capture.fields({"smb.flags.response", "smb.security_blob_len", "smb.native_os",
                                       "smb.native_lanman", "ntlmssp.messagetype", "smb.uid", "smb.nt_status"},
                                      "smb.cmd == 0x73");
    ASSERT_EQ(setup.size(), 2u);
    EXPECT_EQ(setup[0][1], "32");
    EXPECT_EQ(setup[0][2], "Unix");
    EXPECT_EQ(setup[0][3], "KIV SMB Client");
    EXPECT_EQ(std::stoul(setup[0][4], nullptr, 0), 1u);
    EXPECT_EQ(std::stoul(setup[1][5], nullptr, 0), uid);
    EXPECT_EQ(std::stoul(setup[1][6], nullptr, 0), 0xC0000016u);
    EXPECT_EQ(capturedAnswer(capture, lab()), negotiateAnswer + setupAnswer);
    keepAsFixture("negotiate_smb1_answer", "dc1 (profile smb1) answering an SMB1 NEGOTIATE of NT LM 0.12 alone",
                  negotiateAnswer);
    keepAsFixture("session_setup_smb1_more_processing_answer",
                  "dc1 (profile smb1) answering an SMB1 SESSION_SETUP_ANDX carrying an NTLMSSP NEGOTIATE", setupAnswer);
}

TEST_F(SmbDcPeer, DefaultProfileChoosesSmb3WhichThisCodecRefuses)
{
    TsharkCapture capture("tcp port 445 and host " + lab().dcIp(), "lab0");
    vexo::Smb2Packet codec;
    NetBuf request;
    NetBuf response;
    smb2Negotiate(codec, request);
    exchangeWithDc(lab(), request, response);

    codec.recvResponse(response, "");
    std::string blob = "untouched";
    try {
        codec.processNegotiate(response, blob);
        ADD_FAILURE() << "dialect 0x0300 accepted by the SMB 2.0.2 codec";
    } catch (const vexo::SMBClientException& e) {
        EXPECT_EQ(e.rc(), 12);
        EXPECT_STREQ(e.what(), "Unsupportd SMB2 dialect is used: 300");
    }
    EXPECT_EQ(blob, "untouched");

    const auto rows = capture.fields({"smb2.cmd", "smb2.flags.response", "smb2.dialect"}, "smb2");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "0");
    EXPECT_EQ(rows[0][2], "0x0202,0x0300");
    EXPECT_EQ(rows[1][1], "1");
    EXPECT_EQ(rows[1][2], "0x0300");
    keepAsFixture("negotiate_smb2_default_answer", "dc1 (profile default) answering an SMB2 NEGOTIATE of 0x0202 and 0x0300",
                  capturedAnswer(capture, lab()));
}

TEST_F(SmbDcPeer, Smb2OnlyProfileNegotiates0202)
{
    Lab::DcProfile profile(lab(), "smb2only");
    EXPECT_EQ(statusProfile(lab()), "smb2only");
    TsharkCapture capture("tcp port 445 and host " + lab().dcIp(), "lab0");
    vexo::Smb2Packet codec;
    NetBuf request;
    NetBuf response;
    smb2Negotiate(codec, request);
    DcConnection connection(lab());
    connection.exchange(request, response);

    codec.recvResponse(response, "");
    std::string blob;
    codec.processNegotiate(response, blob);
    EXPECT_TRUE(codec.supportSign());
    EXPECT_GT(codec.m_maxTransactSize, 0u);
    EXPECT_GT(codec.m_maxReadSize, 0u);
    EXPECT_GT(codec.m_maxWriteSize, 0u);
    ASSERT_FALSE(blob.empty());
    EXPECT_EQ(static_cast<unsigned char>(blob[0]), 0x60);

    const std::string negotiateAnswer = vexo::test::dataOf(response);

    // The session's first leg: the DC wants more, hands its challenge and
    // names the session.
    codec.sessionSetup(request, ntlmNegotiate());
    codec.setMessageId(request, 1);  // what the connection's message counter gives the second request
    connection.exchange(request, response);
    const std::string setupAnswer = vexo::test::dataOf(response);
    const uint64_t sessionId = expectChallenge(codec, response);

    const auto rows = capture.fields({"smb2.dialect", "smb2.max_trans_size", "smb2.max_read_size",
                                      "smb2.max_write_size"},
                                     "smb2.flags.response == 1 && smb2.cmd == 0");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "0x0202");
    EXPECT_EQ(rows[0][1], std::to_string(codec.m_maxTransactSize));
    EXPECT_EQ(rows[0][2], std::to_string(codec.m_maxReadSize));
    EXPECT_EQ(rows[0][3], std::to_string(codec.m_maxWriteSize));
    // tshark finds our token where SecurityBufferOffset says, and the
    // session id and status of the answer where the codec read them.
    const auto setup = capture.fields({"smb2.flags.response", "ntlmssp.messagetype", "smb2.nt_status", "smb2.sesid"},
                                      "smb2.cmd == 1");
    ASSERT_EQ(setup.size(), 2u);
    EXPECT_EQ(std::stoul(setup[0][1], nullptr, 0), 1u);
    EXPECT_EQ(std::stoul(setup[1][1], nullptr, 0), 2u);
    EXPECT_EQ(std::stoul(setup[1][2], nullptr, 0), 0xC0000016u);
    EXPECT_EQ(std::stoull(setup[1][3], nullptr, 0), sessionId);
    const std::string captured = capturedAnswer(capture, lab());
    EXPECT_EQ(captured, negotiateAnswer + setupAnswer);
    keepAsFixture("negotiate_smb2_0202_answer", "dc1 (profile smb2only) answering an SMB2 NEGOTIATE of 0x0202 and 0x0300",
                  negotiateAnswer);
    keepAsFixture("session_setup_more_processing_answer",
                  "dc1 (profile smb2only) answering an SMB2 SESSION_SETUP carrying an NTLMSSP NEGOTIATE",
                  setupAnswer);
}

}  // namespace
