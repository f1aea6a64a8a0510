// The object chain (tree -> session -> server connection) over a scripted
// SMB2/3 server and a scripted GSS context: the on-demand rule and link
// states, the session set-up (pieces, "more processing", keys, signing,
// encryption), tree connect and disconnect, abort propagation and the order
// in which a dropped chain takes itself down.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "krb5/spnego.h"
#include "runtime/error_util.h"
#include "smb/client/smb2packet.h"
#include "smb/client/smb3packet.h"
#include "smb/client/smbserver.h"
#include "smb/client/smbtree.h"
#include "smb/client/smbuser.h"
#include "tests/runtime/record_capture.h"
#include "tests/smb/support/openssl_oracle.h"
#include "tests/smb/support/scripted_gss.h"
#include "tests/smb/support/scripted_server.h"
#include "tests/smb/support/smb1_server_double.h"
#include "tests/smb/support/smb2_server_double.h"
#include "tests/smb/support/smb_bytes.h"
#include "wire/netbuf.h"

namespace {

using vexo::NetBuf;
using vexo::test::fromHex;
using vexo::test::Smb2ServerDouble;

// Given to both the scripted server and the scripted GSS context. Signatures and encryption agree
// only because the two sides derive their keys from the same bytes.
const std::string kChainSessionKey = fromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");

// A chain's world: the scripted server (an Smb2ServerDouble), the scripted
// GSS context (a token, then completion) and the parameters of
// \\dc1.vexolab.test\IPC$.
class ChainRig {
public:
    // The scripts are already installed when this body runs, since the members are initialised
    // first. They are shared objects, so what is filled in here, or later by a test, still takes
    // effect.
    explicit ChainRig(uint16_t dialect = 0x0300)
    {
        server->dialect = dialect;
        server->sessionKey = kChainSessionKey;
        script->respond = Smb2ServerDouble::responder(server);
        // In a step, 1 means that the context wants another round and 0 that it is complete. One
        // session set-up uses both steps, so a test that sets up a second session has to add two
        // more.
        gss->steps = {{"AP-REQ token", 1}, {"", 0}};
        gss->sessionKey = kChainSessionKey;
    }

    // Building a tree sends nothing; the connection starts with connect or with the first request
    // for a used object.
    std::shared_ptr<vexo::SmbTree> tree() const { return std::make_shared<vexo::SmbTree>(params()); }
    static vexo::SmbParams params()
    {
        vexo::SmbParams p;
        p.domain = "VEXOLAB.TEST";
        p.setUNC("\\\\dc1.vexolab.test\\IPC$");
        p.service = "IPC";
        p.credCache = "FILE:/tmp/vexo-chain-test-ccache";
        return p;
    }
    std::vector<std::string> commands() const { return server->commands(); }

    // Declaration order matters: the scoped installers below are initialised from `script` and
    // `gss`, and on destruction they go first, while the objects they refer to still exist.
    std::shared_ptr<Smb2ServerDouble> server = std::make_shared<Smb2ServerDouble>();
    std::shared_ptr<vexo::test::SmbScript> script = std::make_shared<vexo::test::SmbScript>();
    std::shared_ptr<vexo::test::GssScript> gss = std::make_shared<vexo::test::GssScript>();

private:
    // The scripts stay installed as long as the rig lives. Tests declare the rig before the tree
    // or user, so that the requests sent during teardown still reach the scripted server.
    vexo::test::ScopedSmbScript m_scripted{script};
    vexo::test::ScopedGssScript m_scriptedGss{gss};
};

// A client object of a tree, counting the aborts that reach it.
class ChainTestClient : public vexo::SmbObject {
public:
    // The tree is given a plain pointer to this object, which is why the destructor has to take it
    // back.
    explicit ChainTestClient(std::shared_ptr<vexo::SmbTree> tree) : m_tree(std::move(tree)) { m_tree->addClient(this); }
    // Deregistering happens while m_tree still holds the tree; the reference is dropped only after
    // this body has run.
    ~ChainTestClient() override { m_tree->removeClient(this); }
    void pktExchange(NetBuf&, NetBuf&, bool) override {}
    int send(NetBuf&) override { return 0; }
    void connect() override {}
    void disconnect() override {}
    // Counting instead of setting a flag lets a test notice an abort that is delivered twice.
    void abortConnect() override { ++aborts; }
    int aborts = 0;

private:
    std::shared_ptr<vexo::SmbTree> m_tree;
};

std::vector<uint8_t> wrappedKerberos(const std::string& token)
{
    std::vector<uint8_t> out;
    // Gives the blob expected on the wire for a raw token, so tests can compare whole blobs and
    // token sizes including the SPNEGO framing.
    vexo::spnegoWrapNegTokenInit(static_cast<int>(token.size()), reinterpret_cast<const unsigned char*>(token.data()),
                                 out, vexo::SPNEGO_KERBEROS);
    return out;
}

// The same connect runs against SMB 3.0 and SMB 2.0.2. What differs is the codec class and the
// signed validation of the negotiation, an extra IOCTL that 2.0.2 does not send.
TEST(SmbChain, ConnectBringsEveryLevelUpWithSignedRequestsAfterTheSetUp)
{
    struct Row {
        uint16_t dialect;
        bool smb3;
    };
    for (const Row row : {Row{0x0300, true}, Row{0x0202, false}}) {
        SCOPED_TRACE("dialect " + std::to_string(row.dialect));
        ChainRig rig(row.dialect);
        auto tree = rig.tree();
        tree->connect();

        // SMB1 first; the SMB2 answer means a second connection.
        EXPECT_EQ(rig.server->smb1Negotiates, 1);
        // One socket carried the SMB1 negotiation and the other everything after it. The SMB1
        // request is counted in smb1Negotiates and does not appear in commands().
        EXPECT_EQ(rig.script->socketsMade, 2);
        // SMB 3.0 has the server confirm the negotiation, signed, after the
        // first tree connect.
        std::vector<std::string> commands{"NEGOTIATE", "SESSION_SETUP", "TREE_CONNECT"};
        if (row.smb3)
            commands.push_back("IOCTL");
        EXPECT_EQ(rig.commands(), commands);
        auto user = tree->getUser(false);
        auto server = user->getServer(false);
        EXPECT_EQ(tree->state(), 3);
        EXPECT_TRUE(tree->isConnected());
        EXPECT_EQ(user->state(), 3);
        EXPECT_EQ(server->state(), vexo::SmbServer::NEGOTIATED);
        EXPECT_EQ(dynamic_cast<vexo::Smb3Packet*>(server->codec().get()) != nullptr, row.smb3);
        // Non-null in both rows, because the SMB 3.0 codec derives from the SMB2 one. The cast to
        // Smb3Packet is what tells the dialects apart.
        EXPECT_NE(dynamic_cast<vexo::Smb2Packet*>(server->codec().get()), nullptr);
        EXPECT_TRUE(server->signingActive());
        EXPECT_EQ(user->sessionId(), rig.server->sessionId);
        EXPECT_EQ(tree->getTreeId(), rig.server->treeId);

        // Kerberos for cifs/<server>@<domain> from the session's cache.
        EXPECT_EQ(rig.gss->targetName, "cifs/dc1.vexolab.test@VEXOLAB.TEST");
        EXPECT_EQ(rig.gss->cacheName, "FILE:/tmp/vexo-chain-test-ccache");
        // Two steps ran but one input is recorded: the first step starts the context without a
        // server token, and the second is given the token unwrapped from the set-up answer.
        EXPECT_EQ(rig.gss->inputs, (std::vector<std::string>{"AP-REP"}));
        const auto wrapped = wrappedKerberos("AP-REQ token");
        // `seen` runs parallel to commands(): 0 is NEGOTIATE, 1 SESSION_SETUP and 2 TREE_CONNECT.
        EXPECT_EQ(rig.server->seen[1].setupBlob, std::string(wrapped.begin(), wrapped.end()));

        // The set-up goes unsigned, the tree connect signed with the key the
        // server computes, with the session id.
        EXPECT_FALSE(rig.server->seen[1].flags & 0x8);
        EXPECT_TRUE(rig.server->seen[2].signatureValid);
        EXPECT_EQ(rig.server->seen[2].sessionId, rig.server->sessionId);
        EXPECT_EQ(rig.server->validations, row.smb3 ? 1 : 0);

        // Connected levels send nothing more.
        tree->connect();
        user->connect();
        EXPECT_EQ(rig.commands(), commands);
    }
}

TEST(SmbChain, UsedObjectsAreMadeOnDemandAndLinkStatesFollow)
{
    // States count how far a link has come: 0 is nothing, 2 means that the object below is up, and
    // 3 that this level is connected too. Each accessor brings up only what lies beneath the
    // object it is called on.
    ChainRig rig;
    auto tree = rig.tree();
    EXPECT_EQ(tree->state(), 0);
    EXPECT_EQ(rig.script->socketsMade, 0) << "nothing is sent before it is needed";

    // A session's server is made, registered and connected (negotiated):
    // link state 2 before the session's own set-up.
    {
        // This user asks for its server and is never connected itself, so it uses neither of the
        // rig's GSS steps; they are left for the tree's session below. It also has no session to
        // log off when the scope ends.
        vexo::SmbUser alone(ChainRig::params());
        EXPECT_EQ(alone.state(), 0);
        EXPECT_EQ(alone.getServer(false)->clientCount(), 1);
        EXPECT_EQ(alone.state(), 2);
        EXPECT_EQ(rig.commands(), (std::vector<std::string>{"NEGOTIATE"}));
    }
    // Cleared so that the command lists below start with the tree's own connection.
    rig.server->seen.clear();

    // A tree's session is made, registered and connected: its server too.
    auto user = tree->getUser(false);
    // getUser connected the session, but the tree has not yet sent its own TREE_CONNECT, hence 2
    // and not 3.
    EXPECT_EQ(tree->state(), 2);
    EXPECT_EQ(user->clientCount(), 1);
    EXPECT_EQ(user->state(), 3);
    EXPECT_EQ(user->getServer(false)->clientCount(), 1);
    EXPECT_EQ(rig.commands(), (std::vector<std::string>{"NEGOTIATE", "SESSION_SETUP"}));

    tree->connect();
    EXPECT_EQ(tree->state(), 3);
    EXPECT_EQ(rig.commands(), (std::vector<std::string>{"NEGOTIATE", "SESSION_SETUP", "TREE_CONNECT", "IOCTL"}))
        << "the session was up already";

    // An orderly disconnect goes back one level: the tree falls to 2 because its session is still
    // up, and the logoff then does the same to the session, whose connection stays open.
    tree->disconnect();
    EXPECT_EQ(tree->state(), 2);
    EXPECT_EQ(tree->getTreeId(), 0u);
    user->logoffAndX();
    EXPECT_EQ(user->state(), 2);
    EXPECT_EQ(user->sessionId(), 0u);
    // Repeating both calls must not add a command, or the server would receive requests for a
    // session and tree that no longer exist.
    const std::size_t sent = rig.commands().size();
    user->logoffAndX();
    tree->disconnect();
    EXPECT_EQ(rig.commands().size(), sent) << "no session, no tree: nothing to send";

    // Up again: a new set-up and a new tree connect.
    rig.gss->steps.push_back({"AP-REQ token", 1});
    rig.gss->steps.push_back({"", 0});
    tree->connect();
    EXPECT_EQ(tree->state(), 3);
    EXPECT_EQ(user->state(), 3);
    EXPECT_EQ(rig.commands().back(), "TREE_CONNECT") << "the connection's negotiation was validated once";
}

// The abort starts at the bottom and is passed up through the registered clients: server to
// session, session to tree, tree to the test client. Each level resets its own state and then
// tells its clients.
TEST(SmbChain, AServerAbortReachesEveryLevelAndTheChainThenFailsAtOnce)
{
    vexo::test::RecordCapture capture("lindra.smb.smbobject");
    ChainRig rig;
    auto tree = rig.tree();
    tree->connect();
    // Registered as a client of the tree, this object is the top of the chain and proves that the
    // abort travels the whole way.
    ChainTestClient client(tree);
    auto user = tree->getUser(false);
    auto server = user->getServer(false);
    // Noted beforehand because the id must survive the abort, unlike in an orderly disconnect,
    // which sets it to 0.
    const uint32_t treeId = tree->getTreeId();
    const std::size_t sent = rig.commands().size();

    server->abortConnect();
    EXPECT_EQ(server->state(), vexo::SmbServer::ABORTED);
    EXPECT_EQ(user->state(), 0);
    EXPECT_EQ(user->sessionId(), 0u);
    EXPECT_EQ(tree->state(), 0);
    EXPECT_EQ(tree->getTreeId(), treeId) << "an abort keeps the tree id";
    EXPECT_EQ(client.aborts, 1);
    // One line each from the server, the session and the tree, the three levels that pass the
    // abort on.
    EXPECT_EQ(vexo::test::RecordCapture::count("SMB abort clients"), 3u);
    EXPECT_EQ(rig.commands().size(), sent) << "an abort says nothing to the server";

    const int sockets = rig.script->socketsMade;
    // An aborted server connection is not reopened on demand. The error comes from the stored
    // state, which the unchanged socket count confirms.
    EXPECT_EQ(vexo::test::smbOutcome([&] { tree->connect(); }),
              "client 0xc0000241: pktExchange: Connection to server dc1.vexolab.test aborted");
    EXPECT_EQ(rig.script->socketsMade, sockets);
}

TEST(SmbChain, ADroppedChainSendsTreeDisconnectThenLogoffThenCloses)
{
    ChainRig rig;
    auto tree = rig.tree();
    tree->connect();
    // Events number the sends from 1, so the two requests that follow are sent + 1 and sent + 2.
    const std::size_t sent = rig.script->requests.size();
    // The test holds the only reference to the tree, so this destroys the chain from the top: the
    // tree disconnects, then its session logs off, then the server connection closes. In another
    // order the later requests would have no session or socket to use.
    tree.reset();
    EXPECT_EQ(rig.commands(), (std::vector<std::string>{"NEGOTIATE", "SESSION_SETUP", "TREE_CONNECT", "IOCTL",
                                                         "TREE_DISCONNECT", "LOGOFF"}));
    // Index 4 is the TREE_DISCONNECT and 5 the LOGOFF. Both need the signing key, so the session
    // has to keep it until its last request.
    EXPECT_TRUE(rig.server->seen[4].signatureValid);
    EXPECT_TRUE(rig.server->seen[5].signatureValid);
    // The last three events show that nothing comes between the two requests and the close, and
    // that the socket closed is the second one, which carried the SMB2 traffic.
    const std::vector<std::string> tail(rig.script->events.end() - 3, rig.script->events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"send " + std::to_string(sent + 1), "send " + std::to_string(sent + 2),
                                              "close 2"}));
}

TEST(SmbChain, ADestroyedLevelIsNeverReachedByALaterAbort)
{
    // A tree dropped while its session lives on elsewhere.
    {
        ChainRig rig;
        auto tree = rig.tree();
        tree->connect();
        // This reference keeps the session alive after the tree is gone. Had the tree not
        // deregistered, the abort below would be passed to a destroyed object.
        auto user = tree->getUser(false);
        tree.reset();
        EXPECT_EQ(user->clientCount(), 0);
        user->getServer(false)->abortConnect();
        EXPECT_EQ(user->state(), 0);
    }
    // A session dropped while its server lives on elsewhere.
    {
        ChainRig rig;
        auto tree = rig.tree();
        tree->connect();
        // Only the server is kept here, so resetting the tree destroys the session too, and the
        // client list has to be empty before the abort.
        auto server = tree->getUser(false)->getServer(false);
        tree.reset();
        EXPECT_EQ(server->clientCount(), 0);
        server->abortConnect();
        EXPECT_EQ(server->state(), vexo::SmbServer::ABORTED);
    }
}

TEST(SmbChain, ALargeTokenGoesInPiecesOfTheServersLargestWrite)
{
    struct Row {
        const char* what;
        uint16_t dialect;
        uint32_t maxWrite;
        std::size_t wrappedSize;
        std::vector<std::size_t> pieces;
    };
    // Each piece leaves 184 bytes of the largest write free. 16,601 - 184 = 16,417, and 3,583 of
    // the 20,000 remain. For SMB 3.0 the offered 8 MiB is first capped: 65,536 - 184 = 65,352, and
    // 4,648 of the 70,000 remain.
    const Row rows[] = {
        {"SMB 2.0.2 writing 16,601 bytes", 0x0202, 16601, 20000, {16417, 3583}},
        {"SMB 3.0, capped at 65,536", 0x0300, 8u << 20, 70000, {65352, 4648}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        vexo::test::RecordCapture serverLines("lindra.smb.smbserver", vexo::Logger::TRACE);
        vexo::test::RecordCapture userLines("lindra.smb.smbuser", vexo::Logger::TRACE);
        ChainRig rig(row.dialect);
        rig.server->maxWriteSize = row.maxWrite;
        // The first piece is answered with "more processing" and no token, the second with the
        // completed one. Here that status only asks for the rest of the same token, not for
        // another GSS step.
        rig.server->setup = {{Smb2ServerDouble::STATUS_MORE_PROCESSING_REQUIRED, "", 0},
                             {0, vexo::test::acceptCompleted("AP-REP"), 0}};
        // A token whose NegTokenInit is exactly the size wanted.
        std::string token(row.wrappedSize, 't');
        // The framing adds bytes, so the token starts too long and is shortened until it fits. Its
        // length fields can change width on the way and skip a size, which is why the result is
        // asserted.
        while (wrappedKerberos(token).size() > row.wrappedSize)
            token.pop_back();
        ASSERT_EQ(wrappedKerberos(token).size(), row.wrappedSize);
        rig.gss->steps = {{token, 1}, {"", 0}};

        auto user = std::make_shared<vexo::SmbUser>(ChainRig::params());
        user->connect();
        std::vector<std::size_t> pieces;
        std::string joined;
        for (const auto& seen : rig.server->seen)
            if (seen.command == 1) {
                // The pieces are collected both as sizes and as joined bytes, so that a wrong
                // split as well as lost, repeated or reordered data would show.
                pieces.push_back(seen.setupBlob.size());
                joined += seen.setupBlob;
            }
        EXPECT_EQ(pieces, row.pieces);
        const auto wrapped = wrappedKerberos(token);
        EXPECT_EQ(joined, std::string(wrapped.begin(), wrapped.end()));
        // The first piece is a fragment: its answer is read, not unwrapped.
        const auto exchanges = vexo::test::RecordCapture::matching("PktExchange(fragment=");
        // The order is SMB1 negotiation, SMB2 negotiation, first piece, last piece; indexes 2 and
        // 3 below depend on this count.
        ASSERT_EQ(exchanges.size(), 4u);  // two negotiations, two pieces
        EXPECT_NE(exchanges[2].find("fragment=true"), std::string::npos);
        EXPECT_NE(exchanges[3].find("fragment=false"), std::string::npos);
        // The empty answer to the fragment must not be passed to the GSS context, so the final
        // token is the only input.
        EXPECT_EQ(rig.gss->inputs, (std::vector<std::string>{"AP-REP"}));
        // For the first row this is 3,583 remaining, 16,417 in this piece, 20,000 in all, at
        // offset 0.
        const std::string first = "krbRemainingSize=" + std::to_string(row.pieces[1]) +
                                  " krbSize=" + std::to_string(row.pieces[0]) +
                                  " secBufSize=" + std::to_string(row.wrappedSize) + " secBufOffset=0";
        EXPECT_EQ(vexo::test::RecordCapture::count(first), 1u) << first;
        EXPECT_EQ(user->state(), 3);
    }
}

// This test uses its own script and not ChainRig, because the exchange stays in SMB1: the
// negotiate answer is an SMB1 one, so no second connection is made and the signing follows the
// SMB1 rules.
TEST(SmbChain, Smb1LeavesRoomForItsStringsAndSignsTheSetUpWithMd5)
{
    vexo::test::RecordCapture capture("lindra.smb.smbserver", vexo::Logger::TRACE);
    // The lab DC in NT LM 0.12: MaxBufferSize 16,644, so pieces of
    // 16,644 - 43 - 184 = 16,417 token bytes.
    const std::string negotiate = vexo::test::smbFixture(SMB_FIXTURES, "negotiate_smb1_answer").substr(4);
    // The piece sizes expected below are computed from this value, so a changed fixture stops the
    // test here and not at a confusing size mismatch.
    ASSERT_EQ(vexo::test::le32At(negotiate, 40), 16644u);
    std::string moreProcessing =
        vexo::test::smbFixture(SMB_FIXTURES, "session_setup_smb1_more_processing_answer").substr(4);
    auto script = std::make_shared<vexo::test::SmbScript>();
    std::vector<std::string> requests;
    // The lambda refers to local variables of the test. `user` is declared after them and
    // destroyed before them, so a request sent during its teardown still finds them alive.
    script->respond = [&](const std::string& request, int) {
        requests.push_back(request);
        // Each answer carries its request's PID and MID. The final leg is
        // answered with sequence number 1: the fragment kept the counter,
        // the "more processing" answer reset what was noted.
        if (requests.size() == 3)
            return std::vector<std::string>{
                vexo::test::smb1SetupSuccess(kChainSessionKey, 1, vexo::test::acceptCompleted("AP-REP"), request)};
        // The first request gets the negotiate answer and the second the "more processing" one.
        // Any request after the third gets no answer.
        const std::string answers[] = {negotiate, moreProcessing};
        return requests.size() <= 2 ? std::vector<std::string>{vexo::test::smb1Echoed(request, answers[requests.size() - 1])}
                                    : std::vector<std::string>{};
    };
    vexo::test::ScopedSmbScript scripted(script);
    auto gss = std::make_shared<vexo::test::GssScript>();
    std::string token(20000, 't');
    while (wrappedKerberos(token).size() > 20000)
        token.pop_back();
    ASSERT_EQ(wrappedKerberos(token).size(), 20000u);
    gss->steps = {{token, 1}, {"", 0}};
    gss->sessionKey = kChainSessionKey;
    vexo::test::ScopedGssScript scriptedGss(gss);

    vexo::SmbUser user(ChainRig::params());
    ASSERT_EQ(vexo::test::smbOutcome([&] { user.connect(); }), "ok");
    ASSERT_EQ(requests.size(), 3u);
    // Offset 47 counts from the SMB1 header, without a session header: 32 bytes of header, 1 of
    // word count and 14 of parameters come before this field.
    EXPECT_EQ(vexo::test::le16At(requests[1], 47), 16417u) << "SecurityBlobLength of the first piece";
    EXPECT_EQ(vexo::test::le16At(requests[2], 47), 3583u);
    EXPECT_EQ(user.state(), 3);
    EXPECT_EQ(user.sessionId(), 100u);
    EXPECT_EQ(user.signingKey(), kChainSessionKey) << "SMB1 signs with the session key itself";
    EXPECT_EQ(vexo::test::RecordCapture::count(
                  "SMB client successfully verified signature for SMB SESSION_SETUP_ANDX response"),
              1u);
    // The final set-up request used sequence number 0 and its answer 1, so 2 is next. If the
    // fragment had advanced the counter, verifying the answer would have failed.
    EXPECT_EQ(user.getServer(false)->sequence(), 2u);
}

TEST(SmbChain, MoreProcessingRunsTheLoopAgainWithTheNextToken)
{
    vexo::test::RecordCapture capture("lindra.smb.smbuser", vexo::Logger::TRACE);
    ChainRig rig;
    // Unlike the answer to a fragment, this "more processing" carries a token, so the loop has to
    // unwrap it, feed it to the context and send what the context returns.
    rig.server->setup = {{Smb2ServerDouble::STATUS_MORE_PROCESSING_REQUIRED, vexo::test::acceptIncomplete("challenge"), 0},
                         {0, vexo::test::acceptCompleted("final"), 0}};
    // Three steps: the opening one, one for the challenge that yields a second token, and one for
    // the final token that completes without output.
    rig.gss->steps = {{"first token", 1}, {"second token", 1}, {"", 0}};
    auto user = std::make_shared<vexo::SmbUser>(ChainRig::params());
    user->connect();

    EXPECT_EQ(rig.commands(), (std::vector<std::string>{"NEGOTIATE", "SESSION_SETUP", "SESSION_SETUP"}));
    const auto first = wrappedKerberos("first token");
    const auto second = wrappedKerberos("second token");
    EXPECT_EQ(rig.server->seen[1].setupBlob, std::string(first.begin(), first.end()));
    EXPECT_EQ(rig.server->seen[2].setupBlob, std::string(second.begin(), second.end()));
    // The id is assigned by the first answer and has to be used before the session is complete, or
    // the server could not match the second leg to the first.
    EXPECT_EQ(rig.server->seen[2].sessionId, rig.server->sessionId) << "the id the first answer named";
    EXPECT_EQ(rig.gss->inputs, (std::vector<std::string>{"challenge", "final"}));
    EXPECT_EQ(vexo::test::RecordCapture::count(
                  "More Processing is required. Continue to perform security context initialization."),
              1u);
    EXPECT_EQ(user->state(), 3);
}

TEST(SmbChain, SetUpFailuresLeaveTheSessionDown)
{
    struct Row {
        const char* what;
        std::function<void(ChainRig&)> arrange;
        std::string outcome;
        std::vector<std::string> commands;
    };
    // The first and last rows fail before a set-up request is built, so only NEGOTIATE was sent;
    // the other two fail on the server's answer. In the last row 184 - 184 leaves 0 bytes for a
    // piece, which could never finish the token.
    const Row rows[] = {
        {"no security blob in the negotiate answer", [](ChainRig& r) { r.server->negotiateBlob.clear(); },
         "client 4: sessSetupAndX - Missing Security Blob", {"NEGOTIATE"}},
        {"the server refuses", [](ChainRig& r) { r.server->failWith[1] = 0xC000006D; }, "server 0xc000006d: Window Errors (status=0xc000006d) The attempted logon is invalid. This is either due to a "
         "bad username or authentication information.",
         {"NEGOTIATE", "SESSION_SETUP"}},
        {"an unsigned final answer (a stripped signature)", [](ChainRig& r) { r.server->signResponses = false; },
         "client 2: SMB Check Signature: Received message is not signed.", {"NEGOTIATE", "SESSION_SETUP"}},
        {"a server whose writes leave no room for a token", [](ChainRig& r) { r.server->maxWriteSize = 184; },
         "client 5: sessSetupAndX - Server's largest write (184 bytes) leaves no room for a security token",
         {"NEGOTIATE"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ChainRig rig(0x0202);
        // Runs before the user exists, because the negotiate answer is already shaped by some of
        // these changes.
        row.arrange(rig);
        auto user = std::make_shared<vexo::SmbUser>(ChainRig::params());
        EXPECT_EQ(vexo::test::smbOutcome([&] { user->connect(); }), row.outcome);
        // State 2 and not 0: the negotiated connection remains up, and only the session on it
        // failed.
        EXPECT_EQ(user->state(), 2);
        EXPECT_EQ(rig.commands(), row.commands);
    }
}

TEST(SmbChain, AnEncryptingSessionEncryptsEveryLaterRequestOneWayOnesToo)
{
    ChainRig rig;
    // The third field holds the session flags of the answer. Encryption can start only with the
    // request after it, so the set-up itself is seen in clear.
    rig.server->setup = {{0, vexo::test::acceptCompleted("AP-REP"), vexo::Smb3Packet::SESSION_FLAG_ENCRYPT_DATA}};
    auto tree = rig.tree();
    tree->connect();
    auto user = tree->getUser(false);
    EXPECT_TRUE(user->encryptData());
    ASSERT_EQ(rig.commands(), (std::vector<std::string>{"NEGOTIATE", "SESSION_SETUP", "TREE_CONNECT", "IOCTL"}));
    EXPECT_FALSE(rig.server->seen[1].encrypted);
    EXPECT_TRUE(rig.server->seen[2].encrypted);
    EXPECT_TRUE(rig.server->seen[3].encrypted);
    EXPECT_EQ(rig.server->seen[2].sessionId, rig.server->sessionId);

    // A request without a response is encrypted as well.
    NetBuf request;
    auto codec = user->getServer(false)->codec();
    codec->logoff(request);
    // Sent through the tree, the request passes each level on its way down. That is why even this
    // LOGOFF carries the tree id checked below.
    tree->send(request);
    ASSERT_EQ(rig.commands().back(), "LOGOFF");
    EXPECT_TRUE(rig.server->seen.back().encrypted);
    // Signed too, the signed flag covered although the answer before it
    // (encrypted) carried none.
    EXPECT_TRUE(rig.server->seen.back().signatureValid);
    EXPECT_EQ(rig.server->seen.back().treeId, tree->getTreeId());
}

TEST(SmbChain, AShareThatRequiresEncryptionSwitchesTheSessionAfterItsTreeConnect)
{
    ChainRig rig;
    // The requirement arrives in the tree connect answer, so the request that asks for the share
    // cannot be encrypted yet.
    rig.server->shareFlags = vexo::Smb3Packet::SHAREFLAG_ENCRYPT_DATA;
    auto tree = rig.tree();
    tree->connect();
    // The switch is made on the session and not just on the tree, which is why the LOGOFF, a
    // request of the session, is encrypted as well.
    EXPECT_TRUE(tree->getUser(false)->encryptData());
    EXPECT_FALSE(rig.server->seen[2].encrypted) << "the tree connect itself went in clear";
    tree.reset();
    // Asserted because the indexes below would otherwise run past the end of `seen`.
    ASSERT_EQ(rig.commands().size(), 6u);
    EXPECT_TRUE(rig.server->seen[3].encrypted);  // IOCTL, the negotiate validation
    EXPECT_TRUE(rig.server->seen[4].encrypted);  // TREE_DISCONNECT
    EXPECT_TRUE(rig.server->seen[5].encrypted);  // LOGOFF
}

TEST(SmbChain, TreeIdsKeepAll32Bits)
{
    ChainRig rig;
    // The value needs 17 bits. Stored in 16, as SMB1 tree ids are, it would come back as 0x2345.
    rig.server->treeId = 0x12345;
    auto tree = rig.tree();
    tree->connect();
    EXPECT_EQ(tree->getTreeId(), 0x12345u);
    tree->setTreeId(0x12345);
    EXPECT_EQ(tree->getTreeId(), 0x12345u);
    tree->disconnect();
    // The getter alone would not show a truncation while the header is written, so the id is also
    // checked as the server received it.
    EXPECT_EQ(rig.server->seen.back().treeId, 0x12345u);
}

// failWith is indexed by SMB2 command: 3 is TREE_CONNECT, 4 TREE_DISCONNECT and 2 LOGOFF. A failed
// connect is thrown to the caller, while failures on the way down are logged and the object still
// ends up disconnected.
TEST(SmbChain, TreeConnectFailuresAndDisconnectFailures)
{
    {
        ChainRig rig;
        rig.server->failWith[3] = 0xC00000CC;
        auto tree = rig.tree();
        EXPECT_EQ(vexo::test::smbOutcome([&] { tree->connect(); }), "server 0xc00000cc: The share name cannot be found. Check spelling and access rights.");
        // The session came up before the share was refused, so the tree falls back to 2 and not to
        // 0.
        EXPECT_EQ(tree->state(), 2);
        EXPECT_FALSE(tree->isConnected());
    }
    {
        vexo::test::RecordCapture capture("lindra.smb.smbtree");
        ChainRig rig;
        auto tree = rig.tree();
        tree->connect();
        // Set after connect so that the chain comes up normally and only the disconnect is
        // refused.
        rig.server->failWith[4] = 0xC0000022;
        tree->disconnect();
        // After a refused disconnect the state is 0, where a successful one leaves 2, and the tree
        // id is cleared all the same.
        EXPECT_EQ(tree->state(), 0);
        EXPECT_EQ(tree->getTreeId(), 0u);
        EXPECT_EQ(vexo::test::RecordCapture::count("SMB tree disconnect failure: Access to CIFS server object has "
                                                   "been denied. rc=-1073741790 (0xc0000022)"),
                  1u);
    }
    {
        vexo::test::RecordCapture capture("lindra.smb.smbuser");
        ChainRig rig;
        auto user = std::make_shared<vexo::SmbUser>(ChainRig::params());
        user->connect();
        // The same rule one level down: the refused logoff is logged, the session id is dropped
        // and the state goes to 0.
        rig.server->failWith[2] = 0xC0000022;
        user->disconnect();
        EXPECT_EQ(user->state(), 0);
        EXPECT_EQ(user->sessionId(), 0u);
        EXPECT_EQ(vexo::test::RecordCapture::count("SMB logoffAndX failed: "), 1u);
    }
    {
        ChainRig rig;
        auto tree = rig.tree();
        // Disconnecting a tree that was never connected must not create its session on demand just
        // to tear it down, so no socket is made.
        tree->disconnect();
        EXPECT_EQ(tree->state(), 0);
        EXPECT_EQ(rig.script->socketsMade, 0);
    }
}

}  // namespace
