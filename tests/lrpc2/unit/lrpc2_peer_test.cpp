// Our code against the independent Python peer: byte-exact frames in both
// directions, scripted faults, and signatures verified across the two.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "lib/pelkit/lrpc2_msg.h"
#include "lib/pelkit/lrpc2_session.h"
#include "tests/lrpc2/support/lrpc2_harness.h"

namespace {

using lrpc2test::countOf;
using lrpc2test::OurServer;
using lrpc2test::PeerProcess;
using lrpc2test::ServerOptions;
using lrpc2test::TempDir;

const char* kAliceFields = R"([["string","alice"],["bool",0]])";
const char* kPasswdReply = R"({"id":1500,"fields":[["bool",1],["string","alice"],["string",null],["uint",1001],)"
                           R"(["uint",100],["string","Alice"],["string","/home/alice"],["string","/bin/sh"]]})";

LRPC2Msg* aliceRequest1500(unsigned reserve)
{
    LRPC2Msg* m = LRPC2MsgNew(1500, LRPC2MessageTable(), reserve, nullptr);
    LRPC2MsgAddString(m, "alice");
    LRPC2MsgAddBool(m, 0);
    LRPC2MsgFinalize(m);
    return m;
}

struct Outcome {
    int connectError = -1;
    std::vector<int> errors;
    std::vector<std::string> dumps;
    std::string results;
};

// Runs our client against the peer server playing `scenario`, sending
// `exchanges` requests of 1500.
Outcome againstPeer(const std::string& scenario, int version, int mode, int exchanges, int timeout = 5)
{
    Outcome out;
    TempDir dir;
    PeerProcess peer(lrpc2test::peerServerArgs(dir, scenario));
    if (!peer.waitReady()) {
        ADD_FAILURE() << "peer did not start";
        return out;
    }
    LRPC2Session* s = LRPC2ConnectSimple(dir.file("peer.sock").c_str(), LRPC2MessageTable(), 5, timeout, version, mode,
                                         &out.connectError);
    for (int i = 0; s != nullptr && i < exchanges; i++) {
        LRPC2Msg* req = aliceRequest1500(LRPC2SessionHeaderSize(s));
        int err = -1;
        LRPC2Msg* reply = LRPC2Exchange(s, req, timeout, &err);
        out.errors.push_back(err);
        char* text = reply ? LRPC2MsgDump(reply) : nullptr;
        out.dumps.push_back(text ? text : "");
        std::free(text);
        LRPC2MsgFree(reply);
        LRPC2MsgFree(req);
    }
    LRPC2SessionFree(s);
    EXPECT_EQ(peer.wait(), 0);
    out.results = lrpc2test::readFile(dir.file("results.json"));
    return out;
}

std::string steps(const std::string& reply, int count = 1)
{
    std::string s = "[";
    for (int i = 0; i < count; i++) {
        if (i)
            s += ",";
        s += std::string(R"({"expect":{"id":1500,"fields":)") + kAliceFields + R"(},"reply":)" + reply + "}";
    }
    return s + "]";
}

TEST(Lrpc2Peer, OurClientFramesMatchThePeersEncoding)
{
    struct Case {
        int version;
        int clientMode;
        int serverMode;
    };
    for (Case c : {Case{2, 0, 0}, Case{3, 0, 0}, Case{4, 0, 0}, Case{5, 0, 0}, Case{5, 1, 1}, Case{5, 2, 2}}) {
        SCOPED_TRACE("version " + std::to_string(c.version) + " mode " + std::to_string(c.clientMode));
        std::string scenario = R"({"signing":)" + std::to_string(c.serverMode) + R"(,"steps":)" +
                               steps(kPasswdReply, 2) + "}";
        Outcome out = againstPeer(scenario, c.version, c.clientMode, 2);
        ASSERT_EQ(out.connectError, 0);
        ASSERT_EQ(out.errors, (std::vector<int>{0, 0}));
        EXPECT_EQ(out.dumps[0], "NSSGetPasswdDataByName2[True,\"alice\",STRING:0,u1001,u100,\"Alice\","
                                "\"/home/alice\",\"/bin/sh\"]");
        EXPECT_EQ(countOf(out.results, "\"match\": true"), 2u) << out.results;
        EXPECT_EQ(countOf(out.results, "\"match\": false"), 0u) << out.results;
        if (c.version == 5) {
            EXPECT_EQ(countOf(out.results, "\"hello_match\": true"), 1u) << out.results;
            EXPECT_EQ(countOf(out.results, "\"sig_ok\": true"), c.clientMode ? 2u : 0u) << out.results;
        }
    }
}

TEST(Lrpc2Peer, ScriptedFaultsGiveTheirCodes)
{
    struct Case {
        const char* what;
        int version;
        int mode;
        std::string scenario;
        int connectError;
        int exchangeError;
    };
    auto one = [](const std::string& reply, int signing = 0) {
        return R"({"signing":)" + std::to_string(signing) + R"(,"steps":)" + steps(reply) + "}";
    };
    auto hello = [](const std::string& spec, int signing = 0) {
        return R"({"signing":)" + std::to_string(signing) + R"(,"hello":)" + spec + "}";
    };
    const Case cases[] = {
        {"good", 5, 0, one(kPasswdReply), 0, 0},
        {"wrong pid", 5, 0, one(R"({"id":1500,"pid_delta":1})"), 0, 422},
        {"wrong sequence", 5, 0, one(R"({"id":1500,"seq_delta":1})"), 0, 423},
        {"wrong magic", 5, 0, one(R"({"id":1500,"magic":305419896})"), 0, 414},
        {"wrong header length", 5, 0, one(R"({"id":1500,"hlen":47})"), 0, 421},
        {"wrong version field", 5, 0, one(R"({"id":1500,"version_field":4})"), 0, 404},
        {"missing signature", 5, 1, one(R"({"id":1500,"sign":"none"})", 1), 0, 425},
        {"bad signature", 5, 1, one(R"({"id":1500,"sign":"bad"})", 1), 0, 425},
        {"bad signature unsigned session", 5, 0, one(R"({"id":1500,"sign":"bad"})"), 0, 425},
        {"status", 5, 0, one(R"({"id":1500,"status":409})"), 0, 409},
        {"empty body", 5, 0, one(R"({"id":1500,"empty_body":true})"), 0, 418},
        {"body above maximum", 5, 0, one(R"({"id":1500,"body_len":2097152})"), 0, 418},
        {"invalid body", 5, 0, one(R"({"id":1500,"body_len":2})"), 0, 406},
        {"close mid-frame", 5, 0, one(R"({"id":1500,"close_mid":true})"), 0, 405},
        {"stall", 5, 0, one(R"({"id":1500,"stall":3})"), 0, 409},
        {"v4 wrong sequence", 4, 0, one(R"({"id":1500,"seq_delta":5})"), 0, 423},
        {"v4 wrong pid", 4, 0, one(R"({"id":1500,"pid_delta":1})"), 0, 422},
        {"v2 wrong magic", 2, 0, one(R"({"id":1500,"magic":1})"), 0, 414},
        {"v2 short frame length", 2, 0, one(R"({"id":1500,"frame_len":4})"), 0, 418},
        {"hello answer 0", 5, 0, hello(R"({"first_word":0})"), 403, 0},
        {"hello wrong length", 5, 0, hello(R"({"reply_length":15})"), 418, 0},
        {"hello status 425", 5, 0, hello(R"({"status":425})"), 425, 0},
        {"hello status 426", 5, 2, hello(R"({"status":426})", 2), 426, 0},
        {"hello cut short", 5, 0, hello(R"({"answer_bytes":10})"), 405, 0},
        {"v3 hello answer 0", 3, 0, hello(R"({"first_word":0})"), 407, 0},
        {"v4 hello answer 0", 4, 0, hello(R"({"first_word":0})"), 407, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome out = againstPeer(c.scenario, c.version, c.mode, c.connectError == 0 ? 1 : 0, 1);
        EXPECT_EQ(out.connectError, c.connectError) << out.results;
        if (c.connectError == 0) {
            ASSERT_EQ(out.errors.size(), 1u);
            EXPECT_EQ(out.errors[0], c.exchangeError) << out.results;
        }
    }
}

TEST(Lrpc2Peer, BadSignatureClosesTheSession)
{
    TempDir dir;
    std::string scenario = R"({"signing":1,"linger":true,"steps":)" + steps(R"({"id":1500,"sign":"bad"})") + "}";
    PeerProcess peer(lrpc2test::peerServerArgs(dir, scenario));
    ASSERT_TRUE(peer.waitReady());
    int err = -1;
    LRPC2Session* s = LRPC2ConnectSimple(dir.file("peer.sock").c_str(), LRPC2MessageTable(), 5, 2, 5, 1, &err);
    ASSERT_NE(s, nullptr);
    LRPC2Msg* req = aliceRequest1500(48);
    EXPECT_EQ(LRPC2Exchange(s, req, 2, &err), nullptr);
    EXPECT_EQ(err, 425);
    EXPECT_EQ(LRPC2SessionAlive(s), 405);
    EXPECT_EQ(LRPC2Exchange(s, req, 2, &err), nullptr);
    EXPECT_EQ(err, 405);
    LRPC2MsgFree(req);
    LRPC2SessionFree(s);
    EXPECT_EQ(peer.wait(), 0);
}

TEST(Lrpc2Peer, ChallengeFromThePeerIsAnswered)
{
    std::string scenario = std::string(R"({"steps":[{"expect":{"id":1500,"fields":)") + kAliceFields +
                           R"(},"reply":{"id":3}},{"expect":{"id":3,"fields":[]},"reply":)" + kPasswdReply + "}]}";
    Outcome out = againstPeer(scenario, 5, 0, 1);
    ASSERT_EQ(out.errors, std::vector<int>{0});
    EXPECT_NE(out.dumps[0].find("\"/home/alice\""), std::string::npos);
    EXPECT_EQ(countOf(out.results, "\"match\": true"), 2u) << out.results;
}

TEST(Lrpc2Peer, OurServerRepliesMatchThePeersEncoding)
{
    for (int serverMode : {0, 1, 2}) {
        for (int version : {2, 3, 4, 5}) {
            if (version < 5 && serverMode == 2)
                continue;
            SCOPED_TRACE("version " + std::to_string(version) + " server " + std::to_string(serverMode));
            TempDir dir;
            ServerOptions opts;
            opts.signingMode = serverMode;
            OurServer server(dir.file("s"), opts);
            std::string expect = R"({"id":1500,"fields":[["uint",42],["string","NSSGetPasswdDataByName2[\"alice\",False]"]]})";
            std::string script = R"({"version":)" + std::to_string(version) + R"(,"mode":)" +
                                 std::to_string(serverMode ? 1 : 0) + R"(,"requests":[)";
            for (int i = 0; i < 3; i++) {
                script += std::string(i ? "," : "") + R"({"id":1500,"fields":)" + kAliceFields +
                          R"(,"sign":)" + (serverMode ? "true" : "false") + R"(,"expect_reply":)" + expect + "}";
            }
            script += "]}";
            lrpc2test::writeFile(dir.file("script.json"), script);
            PeerProcess peer({"client", "--socket", server.path(), "--script", dir.file("script.json"), "--out",
                              dir.file("out.json")});
            EXPECT_EQ(peer.wait(), 0);
            std::string out = lrpc2test::readFile(dir.file("out.json"));
            auto recs = server.records();
            ASSERT_EQ(recs.size(), 1u);
            EXPECT_EQ(recs[0].dumps.size(), 3u);
            if (version == 5) {
                EXPECT_EQ(countOf(out, "\"match\": true"), 3u) << out;
                EXPECT_EQ(countOf(out, "\"sig_ok\": true"), serverMode ? 3u : 0u) << out;
            } else {
                EXPECT_EQ(countOf(out, "NSSGetPasswdDataByName2[\\\"alice\\\",False]"), 3u) << out;
            }
        }
    }
}

TEST(Lrpc2Peer, UnsignedRequestToSigningServerIsRefused)
{
    TempDir dir;
    ServerOptions opts;
    opts.signingMode = LRPC2_SIGNING_REQUIRED;
    OurServer server(dir.file("s"), opts);
    std::string script = std::string(R"({"version":5,"mode":1,"requests":[{"id":1500,"fields":)") + kAliceFields +
                         R"(,"sign":false},{"id":1500,"fields":)" + kAliceFields + R"(,"sign":true}]})";
    lrpc2test::writeFile(dir.file("script.json"), script);
    PeerProcess peer(
        {"client", "--socket", server.path(), "--script", dir.file("script.json"), "--out", dir.file("out.json")});
    EXPECT_EQ(peer.wait(), 0);
    std::string out = lrpc2test::readFile(dir.file("out.json"));
    EXPECT_NE(out.find("\"status\": 425"), std::string::npos) << out;
    EXPECT_NE(out.find("\"body_len\": 0"), std::string::npos) << out;
    EXPECT_EQ(countOf(out, "\"sig_ok\": true"), 2u) << out;
    auto recs = server.records();
    ASSERT_EQ(recs.size(), 1u);
    ASSERT_GE(recs[0].receiveErrors.size(), 2u);
    EXPECT_EQ(recs[0].receiveErrors[0], 428);
    EXPECT_EQ(recs[0].receiveErrors[1], 0);
}

std::string randomText(std::mt19937& rng)
{
    std::string s;
    size_t n = rng() % 40;
    for (size_t i = 0; i < n; i++)
        s += static_cast<char>('a' + rng() % 26);
    return s;
}

TEST(Lrpc2Peer, SignaturesAgreeOnAThousandRandomMessages)
{
    std::mt19937 rng(4242);
    // Our client to the peer: the peer verifies every signature.
    {
        TempDir dir;
        std::string scenario = R"({"signing":2,"steps":[)";
        for (int i = 0; i < 1000; i++)
            scenario += std::string(i ? "," : "") + R"({"reply":{"id":10,"fields":[["uint",1]]}})";
        scenario += "]}";
        PeerProcess peer(lrpc2test::peerServerArgs(dir, scenario));
        ASSERT_TRUE(peer.waitReady());
        int err = -1;
        LRPC2Session* s = LRPC2ConnectSimple(dir.file("peer.sock").c_str(), LRPC2MessageTable(), 5, 5, 5, 1, &err);
        ASSERT_NE(s, nullptr);
        int ok = 0;
        for (int i = 0; i < 1000; i++) {
            LRPC2Msg* req = LRPC2MsgNew(10, LRPC2MessageTable(), 48, nullptr);
            std::string text = randomText(rng);
            LRPC2MsgAddString(req, text.c_str());
            LRPC2MsgAddUInt(req, rng());
            LRPC2MsgFinalize(req);
            LRPC2Msg* reply = LRPC2Exchange(s, req, 5, &err);
            ok += err == 0 && reply != nullptr;
            LRPC2MsgFree(reply);
            LRPC2MsgFree(req);
        }
        EXPECT_EQ(ok, 1000);
        LRPC2SessionFree(s);
        EXPECT_EQ(peer.wait(), 0);
        std::string results = lrpc2test::readFile(dir.file("results.json"));
        EXPECT_EQ(countOf(results, "\"sig_ok\": true"), 1000u);
    }
    // The peer to our server: our server verifies, the peer checks replies.
    {
        TempDir dir;
        ServerOptions opts;
        opts.signingMode = LRPC2_SIGNING_REQUIRED;
        OurServer server(dir.file("s"), opts);
        std::string script = R"({"version":5,"mode":2,"requests":[)";
        for (int i = 0; i < 1000; i++)
            script += std::string(i ? "," : "") + R"({"id":10,"sign":true,"fields":[["string",")" +
                      randomText(rng) + R"("],["int",)" + std::to_string(static_cast<int>(rng() % 100000)) + "]]}";
        script += "]}";
        lrpc2test::writeFile(dir.file("script.json"), script);
        PeerProcess peer(
            {"client", "--socket", server.path(), "--script", dir.file("script.json"), "--out", dir.file("out.json")});
        EXPECT_EQ(peer.wait(), 0);
        std::string out = lrpc2test::readFile(dir.file("out.json"));
        EXPECT_EQ(countOf(out, "\"sig_ok\": true"), 1000u);
        auto recs = server.records();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].dumps.size(), 1000u);
    }
}

}  // namespace
