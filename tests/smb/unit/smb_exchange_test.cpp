// The server connection on its own over a scripted server: the negotiation
// (SMB1 first, SMB2 on a second connection, the codec swap for 0x0202), the
// exchange's second wait on "pending" and its time-outs, the abort on a
// socket failure, and the sequence counter.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "krb5/gsskerberos.h"
#include "runtime/error_util.h"
#include "smb/client/smb1packet.h"
#include "smb/client/smb3packet.h"
#include "smb/client/smbserver.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/smb/support/scripted_server.h"
#include "tests/smb/support/smb1_server_double.h"
#include "tests/smb/support/smb2_server_double.h"
#include "tests/smb/support/smb_bytes.h"
#include "wire/netbuf.h"

namespace {

using vexo::NetBuf;
using vexo::test::Smb2ServerDouble;

// A server connection to a scripted server.
class ExchangeRig {
public:
    explicit ExchangeRig(uint16_t dialect = 0x0300)
    {
        double_->dialect = dialect;
        script->respond = Smb2ServerDouble::responder(double_);
        server = std::make_shared<vexo::SmbServer>(vexo::SmbParams("dc1.vexolab.test", "IPC$", "IPC"));
    }

    std::shared_ptr<Smb2ServerDouble> double_ = std::make_shared<Smb2ServerDouble>();
    std::shared_ptr<vexo::test::SmbScript> script = std::make_shared<vexo::test::SmbScript>();

private:
    vexo::test::ScopedSmbScript m_scripted{script};

public:
    std::shared_ptr<vexo::SmbServer> server;
};

// A LOGOFF exchanged on its own (no session: no signature, no key).
void exchangeLogoff(vexo::SmbServer& server)
{
    NetBuf request;
    NetBuf response;
    server.codec()->logoff(request);
    server.pktExchange("", "", request, response, false);
}

TEST(SmbServerNegotiation, AnSmb2AnswerToSmb1MeansASecondConnectionAndTheDialectsCodec)
{
    struct Row {
        uint16_t dialect;
        bool smb3;
    };
    for (const Row row : {Row{0x0300, true}, Row{0x0202, false}}) {
        SCOPED_TRACE("dialect " + std::to_string(row.dialect));
        vexo::test::RecordCapture capture("lindra.smb.smbserver", vexo::Logger::TRACE);
        ExchangeRig rig(row.dialect);
        rig.double_->maxReadSize = 1u << 20;
        rig.server->connect();
        EXPECT_EQ(rig.server->state(), vexo::SmbServer::NEGOTIATED);
        EXPECT_EQ(rig.script->events,
                  (std::vector<std::string>{"connect 1", "send 1", "close 1", "connect 2", "send 2"}));
        EXPECT_EQ(rig.server->getProto(), 2);
        EXPECT_EQ(dynamic_cast<vexo::Smb3Packet*>(rig.server->codec().get()) != nullptr, row.smb3);
        EXPECT_EQ(vexo::test::RecordCapture::count("back to Smb2Packet..."), row.smb3 ? 0u : 1u);
        EXPECT_EQ(vexo::test::RecordCapture::count("Server response with SMB2 response, reprocess."), 1u);
        EXPECT_EQ(rig.server->securityBlob(), vexo::test::negTokenInit2());
        EXPECT_TRUE(rig.server->codec()->supportSign());
        EXPECT_EQ(rig.server->codec()->getMaxReadSize(), row.smb3 ? 65536u : 1u << 20);
        EXPECT_FALSE(rig.server->serverHasUnixExtensions());

        // The SMB1 request offers the three dialects; the SMB2 one 0x0202 and
        // 0x0300 with signing required, encryption and a client GUID.
        EXPECT_NE(rig.script->requests[0].find(std::string("\x02NT LM 0.12\0\x02SMB 2.002\0\x02SMB 2.???\0", 34)),
                  std::string::npos);
        const std::string negotiate = rig.script->requests[1];
        EXPECT_EQ(vexo::test::le16At(negotiate, 64), 36u);
        EXPECT_EQ(vexo::test::le16At(negotiate, 66), 2u);
        EXPECT_EQ(vexo::test::le16At(negotiate, 68), 3u);
        EXPECT_EQ(vexo::test::le32At(negotiate, 72), 0x40u);
        EXPECT_EQ(vexo::test::le16At(negotiate, 100), 0x0202u);
        EXPECT_EQ(vexo::test::le16At(negotiate, 102), 0x0300u);
        EXPECT_EQ(negotiate.size(), 104u);

        // A connected server negotiates no more; a new one takes a new GUID.
        rig.server->connect();
        EXPECT_EQ(rig.script->requests.size(), 2u);
        rig.server = std::make_shared<vexo::SmbServer>(vexo::SmbParams("dc1.vexolab.test", "IPC$"));
        rig.server->connect();
        ASSERT_EQ(rig.script->requests.size(), 4u);
        EXPECT_NE(rig.script->requests[3].substr(76, 16), negotiate.substr(76, 16));
    }
}

TEST(SmbServerNegotiation, WithoutTheSmb2OfferAnSmb1ServerGivesAnSmb1Codec)
{
    vexo::test::ScopedKey offer("smb.negotiate.smb2", "false");
    auto script = std::make_shared<vexo::test::SmbScript>();
    const std::string answer = vexo::test::smbFixture(SMB_FIXTURES, "negotiate_smb1_answer").substr(4);
    script->respond = [answer](const std::string& request, int) {
        return std::vector<std::string>{vexo::test::smb1Echoed(request, answer)};
    };
    vexo::test::ScopedSmbScript scripted(script);
    vexo::SmbServer server(vexo::SmbParams("dc1.vexolab.test", "IPC$"));
    server.connect();
    EXPECT_EQ(server.getProto(), 1);
    EXPECT_NE(dynamic_cast<vexo::Smb1Packet*>(server.codec().get()), nullptr);
    EXPECT_EQ(script->socketsMade, 1);
    EXPECT_EQ(script->requests[0].find("SMB 2."), std::string::npos);
    EXPECT_EQ(server.codec()->signAlgorithmName(), "md5");
    EXPECT_FALSE(server.securityBlob().empty());
}

TEST(SmbServerNegotiation, AServerThatTakesNoneOfTheDialectsIsRefusedClearly)
{
    vexo::test::ScopedKey offer("smb.negotiate.smb2", "false");
    auto script = std::make_shared<vexo::test::SmbScript>();
    // What Samba with "server min protocol = SMB2_02" answers NT LM 0.12
    // alone: WordCount 1, DialectIndex 0xFFFF, no bytes.
    const std::string refusal = vexo::test::fromHex("ff534d4272000000008803c00000000000000000000000000000fffe0000010001ffff0000");
    script->respond = [refusal](const std::string& request, int) {
        return std::vector<std::string>{vexo::test::smb1Echoed(request, refusal)};
    };
    vexo::test::ScopedSmbScript scripted(script);
    vexo::SmbServer server(vexo::SmbParams("dc1.vexolab.test", "IPC$"));
    EXPECT_EQ(vexo::test::smbOutcome([&] { server.connect(); }),
              "client 12: SMB Negotiate: Server supports none of the dialects offered");
    EXPECT_EQ(server.state(), vexo::SmbServer::NEGOTIATING);
}

TEST(SmbServerExchange, OnePendingAnswerMeansOneLongerWaitThenTheTimeOutComesBack)
{
    vexo::test::RecordCapture capture("lindra.smb.smbserver");
    ExchangeRig rig;
    rig.server->connect();
    rig.double_->pendingBefore[2] = 1;
    rig.script->recvTimeouts.clear();
    EXPECT_EQ(vexo::test::smbOutcome([&] { exchangeLogoff(*rig.server); }), "ok");
    EXPECT_EQ(rig.script->recvTimeouts, (std::vector<int>{120, 30}));
    EXPECT_EQ(vexo::test::RecordCapture::count("SMB Server is processing our request, so wait for server to send SMB "
                                               "response again within timeout 120 ...."),
              1u);
}

TEST(SmbServerExchange, ASecondPendingAnswerRaisesDropsTheConnectionAndTheTimeOutComesBack)
{
    ExchangeRig rig;
    rig.server->connect();
    rig.double_->pendingBefore[2] = 2;
    rig.script->recvTimeouts.clear();
    EXPECT_EQ(vexo::test::smbOutcome([&] { exchangeLogoff(*rig.server); }), "server 0x10: Server responded rc 103 that  request is being processed (SMB2 cmd=2)");
    EXPECT_EQ(rig.script->recvTimeouts, (std::vector<int>{120, 30}));
    EXPECT_EQ(rig.script->recvTimeout, 30);
    // The final answer is still on its way: the stream serves nothing more.
    EXPECT_EQ(rig.server->state(), vexo::SmbServer::ABORTED);
}

TEST(SmbServerExchange, ASocketFailureAbortsForGoodWithoutAnotherSocket)
{
    vexo::test::RecordCapture capture("lindra.smb.smbserver");
    ExchangeRig rig;
    rig.server->connect();
    vexo::GSS context;
    rig.server->setGss(&context);
    rig.script->onReceive = [] { throw vexo::NetIFException(__FILE__, __LINE__, "NetIF::fsm() failure: event=4 state=2", 1004); };
    EXPECT_EQ(vexo::test::smbOutcome([&] { exchangeLogoff(*rig.server); }), "netif: NetIF::fsm() failure: event=4 state=2");
    EXPECT_EQ(rig.server->state(), vexo::SmbServer::ABORTED);
    EXPECT_FALSE(rig.server->signingActive());
    EXPECT_EQ(rig.script->events.back(), "close 2");
    EXPECT_EQ(vexo::test::RecordCapture::count("SMB abort exchange packets with server dc1.vexolab.test"), 1u);

    rig.script->onReceive = nullptr;
    const int sockets = rig.script->socketsMade;
    const std::string aborted = "client 0xc0000241: pktExchange: Connection to server dc1.vexolab.test aborted";
    EXPECT_EQ(vexo::test::smbOutcome([&] { exchangeLogoff(*rig.server); }), aborted);
    EXPECT_EQ(vexo::test::smbOutcome([&] { rig.server->connect(); }), aborted);
    NetBuf request;
    rig.server->codec()->logoff(request);
    EXPECT_EQ(vexo::test::smbOutcome([&] { rig.server->send(request); }), aborted);
    rig.server->disconnect();
    EXPECT_EQ(rig.server->state(), vexo::SmbServer::ABORTED) << "an abort is final";
    EXPECT_EQ(vexo::test::smbOutcome([&] { rig.server->connect(); }), aborted);
    EXPECT_EQ(rig.script->socketsMade, sockets);
}

TEST(SmbServerExchange, SequenceNumbersAndDisconnectWithoutASocket)
{
    ExchangeRig rig;
    EXPECT_EQ(rig.server->nextSequence(true), 0u);
    EXPECT_EQ(rig.server->nextSequence(true), 0u);
    EXPECT_EQ(rig.server->nextSequence(false), 0u);
    EXPECT_EQ(rig.server->nextSequence(false), 2u);
    EXPECT_EQ(rig.server->nextSequence(false), 4u);
    EXPECT_EQ(rig.server->sequence(), 6u);
    EXPECT_EQ(rig.server->messageCounter(), 3u);

    vexo::GSS first;
    vexo::GSS second;
    rig.server->setGss(&first);
    rig.server->setGss(&second);
    EXPECT_TRUE(rig.server->signingActive());
    rig.server->disconnect();
    EXPECT_FALSE(rig.server->signingActive());
    EXPECT_EQ(rig.server->state(), vexo::SmbServer::NOT_CONNECTED);
    EXPECT_EQ(rig.script->socketsMade, 0);

    // A negotiation starts both counters again.
    rig.server->connect();
    EXPECT_EQ(rig.server->sequence(), 0u);
    EXPECT_EQ(rig.server->messageCounter(), 0u);
}

}  // namespace
