// Sessions with both ends ours, over sockets in a private temporary
// directory: every version and signing combination, and the Part's edge
// cases that our own server can produce.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/pelkit/lrpc2_msg.h"
#include "lib/pelkit/lrpc2_session.h"
#include "tests/lrpc2/support/lrpc2_harness.h"

namespace {

using lrpc2test::OurServer;
using lrpc2test::ServerOptions;
using lrpc2test::TempDir;

LRPC2Msg* request1500(const char* name, unsigned reserve, const LRPC2MessageTableDesc* t = LRPC2MessageTable())
{
    LRPC2Msg* m = LRPC2MsgNew(1500, t, reserve, nullptr);
    LRPC2MsgAddString(m, name);
    LRPC2MsgAddBool(m, 0);
    LRPC2MsgFinalize(m);
    return m;
}

std::string replyText(LRPC2Msg* reply)
{
    unsigned u = 0;
    char* text = nullptr;
    if (LRPC2MsgGetUInt(reply, &u) != 0 || u != 42 || LRPC2MsgGetString(reply, &text) != 0)
        return "<bad reply>";
    std::string s = text ? text : "";
    std::free(text);
    return s;
}

TEST(Lrpc2Session, BadPathsCreateNothing)
{
    std::string longPath = "/tmp/" + std::string(103, 'x'); // 108 bytes
    ASSERT_EQ(longPath.size(), 108u);
    for (const char* path : {static_cast<const char*>(nullptr), "relative/sock", "", longPath.c_str()}) {
        int before = lrpc2test::openDescriptorCount();
        int err = 0;
        EXPECT_EQ(LRPC2ConnectSimple(path, LRPC2MessageTable(), 1, 1, 5, 0, &err), nullptr);
        EXPECT_EQ(err, 401);
        EXPECT_EQ(lrpc2test::openDescriptorCount(), before);
    }
}

TEST(Lrpc2Session, NoListenerGivesSocketError)
{
    TempDir dir;
    int err = 0;
    EXPECT_EQ(LRPC2ConnectSimple(dir.file("none").c_str(), LRPC2MessageTable(), 1, 1, 5, 0, &err), nullptr);
    EXPECT_EQ(err, 406);
}

TEST(Lrpc2Session, EveryVersionAndSigningCombination)
{
    struct Case {
        int version;
        int client;
        int server;
        int connectError;
        int signing;
    };
    const Case cases[] = {
        {2, 0, 0, 0, 0}, {3, 0, 1, 0, 0}, {4, 0, 0, 0, 0}, {4, 1, 1, 0, 0}, {3, 0, 2, 407, 0}, {4, 2, 2, 407, 0},
        {5, 0, 0, 0, 0}, {5, 1, 0, 0, 0}, {5, 2, 0, 426, 0}, {5, 0, 1, 0, 0}, {5, 1, 1, 0, 1}, {5, 2, 1, 0, 1},
        {5, 0, 2, 425, 0}, {5, 1, 2, 0, 1}, {5, 2, 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + " client " + std::to_string(c.client) + " server " +
                     std::to_string(c.server));
        TempDir dir;
        ServerOptions opts;
        opts.signingMode = c.server;
        OurServer server(dir.file("s"), opts);
        int err = -1;
        LRPC2Session* s =
            LRPC2ConnectSimple(server.path().c_str(), LRPC2MessageTable(), 2, 2, c.version, c.client, &err);
        EXPECT_EQ(err, c.connectError);
        if (s == nullptr) {
            EXPECT_NE(c.connectError, 0);
            continue;
        }
        EXPECT_EQ(LRPC2SessionSigningOn(s), c.signing);
        unsigned seq = LRPC2SessionSequence(s);
        for (int i = 0; i < 3; i++) {
            LRPC2Msg* req = request1500("alice", 48);
            LRPC2Msg* reply = LRPC2Exchange(s, req, 2, &err);
            ASSERT_EQ(err, 0);
            ASSERT_NE(reply, nullptr);
            int id = 0;
            LRPC2MsgGetId(reply, &id);
            EXPECT_EQ(id, 1500);
            EXPECT_EQ(replyText(reply), "NSSGetPasswdDataByName2[\"alice\",False]");
            LRPC2MsgFree(reply);
            LRPC2MsgFree(req);
        }
        EXPECT_EQ(LRPC2SessionSequence(s), c.version >= 4 ? seq + 3 : seq);
        EXPECT_EQ(LRPC2SessionAlive(s), 0);
        LRPC2SessionFree(s);
        auto recs = server.records();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].signingOn, c.signing);
        if (c.version == 5) {
            for (int f : recs[0].flags)
                EXPECT_EQ(f & 1, c.signing);
        }
    }
}

TEST(Lrpc2Session, OversizedBodyIsRefusedBeforeSending)
{
    TempDir dir;
    OurServer server(dir.file("s"), ServerOptions{});
    int err = -1;
    LRPC2Session* s = LRPC2ConnectSimple(server.path().c_str(), LRPC2MessageTable(), 2, 2, 5, 0, &err);
    ASSERT_NE(s, nullptr);
    std::vector<unsigned char> big(LRPC2_MAX_BODY, 7);
    LRPC2Msg* req = LRPC2MsgNew(10, LRPC2MessageTable(), 48, nullptr);
    LRPC2MsgAddBlob(req, big.data(), big.size());
    LRPC2MsgFinalize(req);
    EXPECT_EQ(LRPC2Exchange(s, req, 2, &err), nullptr);
    EXPECT_EQ(err, 418);
    LRPC2MsgFree(req);
    // The session is still usable and the server saw nothing of it.
    req = request1500("bob", 48);
    LRPC2Msg* reply = LRPC2Exchange(s, req, 2, &err);
    EXPECT_EQ(err, 0);
    LRPC2MsgFree(reply);
    LRPC2MsgFree(req);
    LRPC2SessionFree(s);
    auto recs = server.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].dumps.size(), 1u);
}

TEST(Lrpc2Session, UnfinishedRequestCanBeSentLater)
{
    TempDir dir;
    OurServer server(dir.file("s"), ServerOptions{});
    int err = -1;
    LRPC2Session* s = LRPC2ConnectSimple(server.path().c_str(), LRPC2MessageTable(), 2, 2, 5, 0, &err);
    ASSERT_NE(s, nullptr);
    LRPC2Msg* req = LRPC2MsgNew(10, LRPC2MessageTable(), 48, nullptr);
    unsigned seq = LRPC2SessionSequence(s);
    EXPECT_EQ(LRPC2Exchange(s, req, 2, &err), nullptr);
    EXPECT_EQ(err, 407);
    EXPECT_EQ(LRPC2Exchange(s, nullptr, 2, &err), nullptr);
    EXPECT_EQ(err, 407);
    EXPECT_EQ(LRPC2Exchange(nullptr, req, 2, &err), nullptr);
    EXPECT_EQ(err, 412);
    EXPECT_EQ(LRPC2SessionSequence(s), seq + 2);
    ASSERT_EQ(LRPC2MsgFinalize(req), 0);
    LRPC2Msg* reply = LRPC2Exchange(s, req, 2, &err);
    EXPECT_EQ(err, 0);
    EXPECT_NE(reply, nullptr);
    LRPC2MsgFree(reply);
    LRPC2MsgFree(req);
    LRPC2SessionFree(s);
}

TEST(Lrpc2Session, OneWayRequestGetsNoReplyAndAdvances)
{
    static const LRPC2MessageType rows[] = {{10, "ZQPing", 4u}, {1500, "NSSGetPasswdDataByName2", 1u}};
    static const LRPC2MessageTableDesc oneWay = {2, rows};
    TempDir dir;
    ServerOptions opts;
    opts.table = &oneWay;
    OurServer server(dir.file("s"), opts);
    int err = -1;
    LRPC2Session* s = LRPC2ConnectSimple(server.path().c_str(), &oneWay, 2, 2, 5, 1, &err);
    ASSERT_NE(s, nullptr);
    unsigned seq = LRPC2SessionSequence(s);
    LRPC2Msg* ping = LRPC2MsgNew(10, &oneWay, 48, nullptr);
    LRPC2MsgFinalize(ping);
    EXPECT_EQ(LRPC2Exchange(s, ping, 2, &err), nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(LRPC2SessionSequence(s), seq + 1);
    LRPC2Msg* req = request1500("carol", 48, &oneWay);
    LRPC2Msg* reply = LRPC2Exchange(s, req, 2, &err);
    EXPECT_EQ(err, 0);
    ASSERT_NE(reply, nullptr);
    LRPC2MsgFree(reply);
    LRPC2MsgFree(req);
    LRPC2MsgFree(ping);
    LRPC2SessionFree(s);
    auto recs = server.records();
    ASSERT_EQ(recs.size(), 1u);
    ASSERT_EQ(recs[0].flags.size(), 2u);
    EXPECT_EQ(recs[0].flags[0] & 2, 2);
}

TEST(Lrpc2Session, ChallengeIsAnsweredUnderTheSameSequence)
{
    TempDir dir;
    ServerOptions opts;
    opts.challenge = true;
    OurServer server(dir.file("s"), opts);
    int err = -1;
    LRPC2Session* s = LRPC2ConnectSimple(server.path().c_str(), LRPC2MessageTable(), 2, 2, 5, 1, &err);
    ASSERT_NE(s, nullptr);
    unsigned seq = LRPC2SessionSequence(s);
    LRPC2Msg* req = request1500("dave", 48);
    LRPC2Msg* reply = LRPC2Exchange(s, req, 2, &err);
    EXPECT_EQ(err, 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(replyText(reply), "NSSGetPasswdDataByName2[\"dave\",False]");
    EXPECT_EQ(LRPC2SessionSequence(s), seq + 1);
    LRPC2MsgFree(reply);
    LRPC2MsgFree(req);
    LRPC2SessionFree(s);
    auto recs = server.records();
    ASSERT_EQ(recs.size(), 1u);
    ASSERT_EQ(recs[0].sequences.size(), 2u);
    EXPECT_EQ(recs[0].sequences[0], seq);
    EXPECT_EQ(recs[0].sequences[1], seq);
    EXPECT_EQ(recs[0].dumps[1], "_ProcessAuthChallenge2[]");
}

TEST(Lrpc2Session, PrivilegedRequestAuthenticatesByPeerCredentials)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    uint32_t version = 4;
    ASSERT_EQ(write(sv[1], &version, 4), 4);
    int err = -1;
    LRPC2ServerSession* ss = LRPC2Accept(sv[0], sv[0], 2, LRPC2MessageTable(), 0, &err, nullptr);
    ASSERT_NE(ss, nullptr);
    uint32_t answer[2];
    ASSERT_EQ(read(sv[1], answer, 8), 8);
    EXPECT_EQ(answer[0], 1u);
    EXPECT_EQ(answer[1], LRPC2_MAX_BODY);
    uid_t uid;
    gid_t gid;
    EXPECT_EQ(LRPC2ServerGetPeerIdentity(ss, &uid, &gid), 411);
    // A version-4 request for message 20 (privileged).
    unsigned char frame[34 + 3] = {0};
    uint32_t magic = 0xABCD8012, body = 3, v4 = 4;
    uint16_t hlen = 34;
    std::memcpy(frame, &magic, 4);
    std::memcpy(frame + 4, &hlen, 2);
    std::memcpy(frame + 6, &v4, 4);
    uint32_t pid = 777;
    std::memcpy(frame + 10, &pid, 4);
    std::memcpy(frame + 30, &body, 4);
    frame[34] = 20;
    ASSERT_EQ(write(sv[1], frame, sizeof(frame)), static_cast<ssize_t>(sizeof(frame)));
    LRPC2Msg* req = LRPC2ServerReceive(sv[0], ss, 2, &err, 0);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(LRPC2ServerGetPeerIdentity(ss, &uid, &gid), 0);
    EXPECT_EQ(uid, getuid());
    EXPECT_EQ(gid, getgid());
    pid_t peer = 0;
    EXPECT_EQ(LRPC2ServerGetPeerPid(ss, &peer), 0);
    EXPECT_EQ(peer, 777);
    EXPECT_EQ(LRPC2ServerGetPeerPid(ss, nullptr), 427);
    LRPC2ServerResetPeerIdentity(ss);
    EXPECT_EQ(LRPC2ServerGetPeerIdentity(ss, &uid, &gid), 411);
    EXPECT_EQ(LRPC2ServerReply(sv[0], ss, req, 0), 413);
    EXPECT_EQ(LRPC2ServerReceive(sv[0], ss, 2, &err, 1), nullptr);
    EXPECT_EQ(err, 427);
    EXPECT_EQ(LRPC2ServerReceive(sv[0], nullptr, 2, &err, 0), nullptr);
    EXPECT_EQ(err, 412);
    LRPC2MsgFree(req);
    LRPC2ServerSessionFree(ss);
    close(sv[0]);
    close(sv[1]);
}

TEST(Lrpc2Session, AcceptRefusesUnknownVersions)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    uint32_t version = 9;
    ASSERT_EQ(write(sv[1], &version, 4), 4);
    int err = -1, refused = -1;
    EXPECT_EQ(LRPC2Accept(sv[0], sv[0], 2, LRPC2MessageTable(), 0, &err, &refused), nullptr);
    EXPECT_EQ(err, 403);
    EXPECT_EQ(refused, 9);
    uint32_t answer = 1;
    ASSERT_EQ(read(sv[1], &answer, 4), 4);
    EXPECT_EQ(answer, 0u);
    close(sv[0]);
    close(sv[1]);
    EXPECT_EQ(LRPC2Accept(-1, -1, 2, LRPC2MessageTable(), 0, &err, nullptr), nullptr);
    EXPECT_EQ(err, 412);
}

TEST(Lrpc2Session, ServerTimeoutAndLiveness)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int err = -1;
    // Nothing arrives: the hello read times out after 1 s.
    EXPECT_EQ(LRPC2Accept(sv[0], sv[0], 1, LRPC2MessageTable(), 0, &err, nullptr), nullptr);
    EXPECT_EQ(err, 409);
    close(sv[0]);
    close(sv[1]);

    TempDir dir;
    auto server = std::make_unique<OurServer>(dir.file("s"), ServerOptions{});
    LRPC2Session* s = LRPC2ConnectSimple(server->path().c_str(), LRPC2MessageTable(), 2, 2, 5, 0, &err);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(LRPC2SessionAlive(s), 0);
    EXPECT_EQ(LRPC2SessionAlive(nullptr), 405);
    LRPC2SessionFree(s);
}

TEST(Lrpc2Session, SigningModeNames)
{
    EXPECT_EQ(LRPC2ParseSigningMode("REQUIRED"), 2);
    EXPECT_EQ(LRPC2ParseSigningMode("allowed"), 1);
    EXPECT_EQ(LRPC2ParseSigningMode("disabled"), 0);
    EXPECT_EQ(LRPC2ParseSigningMode("yes"), 0);
    EXPECT_EQ(LRPC2ParseSigningMode(nullptr), 0);
}

}  // namespace
