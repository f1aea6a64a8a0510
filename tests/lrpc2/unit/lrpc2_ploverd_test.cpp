// The stand-in auditing daemon, run as the test's own user in a private
// temporary directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lib/pelkit/lrpc2_msg.h"
#include "lib/pelkit/lrpc2_session.h"
#include "tests/lrpc2/support/lrpc2_harness.h"
#include "tests/lrpc2/support/ploverd_standin.h"

namespace {

using lrpc2test::countOf;
using lrpc2test::PloverdStandIn;
using lrpc2test::TempDir;

const char* kUsers = "alice:x:1001:100:Alice:/home/alice:/bin/sh\n"
                     "nobody2:\\N:4242:4242:\\N:/nonexistent:\\N\n";

std::string exchangeDump(LRPC2Session* s, LRPC2Msg* req, int* err, int timeout = 5)
{
    LRPC2Msg* reply = LRPC2Exchange(s, req, timeout, err);
    char* text = reply ? LRPC2MsgDump(reply) : nullptr;
    std::string out = text ? text : "";
    std::free(text);
    LRPC2MsgFree(reply);
    LRPC2MsgFree(req);
    return out;
}

LRPC2Msg* logMessage(int records)
{
    LRPC2Msg* m = LRPC2MsgNew(107, LRPC2MessageTable(), 48, nullptr);
    for (int i = 0; i < records; i++) {
        LRPC2MsgAddUInt(m, 1700000000u + i);
        LRPC2MsgAddString(m, "prog");
        LRPC2MsgAddInt(m, 77);
        LRPC2MsgAddInt(m, 2);
        LRPC2MsgAddString(m, i == 0 ? "file.c" : nullptr);
        LRPC2MsgAddInt(m, 10 + i);
        LRPC2MsgAddString(m, i == 0 ? "fn" : nullptr);
        LRPC2MsgAddString(m, ("text " + std::to_string(i)).c_str());
    }
    LRPC2MsgAddUInt(m, 0);
    LRPC2MsgAddString(m, nullptr);
    LRPC2MsgAddInt(m, 0);
    LRPC2MsgAddInt(m, 0);
    LRPC2MsgAddString(m, nullptr);
    LRPC2MsgAddInt(m, 0);
    LRPC2MsgAddString(m, nullptr);
    LRPC2MsgAddString(m, nullptr);
    LRPC2MsgFinalize(m);
    return m;
}

class StandInTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> extra = {})
    {
        if (!PloverdStandIn::available())
            FAIL() << "the ploverd stand-in was not built";
        PloverdStandIn::Options o;
        o.socketPath = dir_.file("run/audit");
        o.workDir = dir_.path();
        o.users = kUsers;
        o.extra = std::move(extra);
        daemon_ = std::make_unique<PloverdStandIn>(o);
        ASSERT_TRUE(daemon_->ready());
    }
    LRPC2Session* connect(int signing = 0, int* err = nullptr)
    {
        int e = -1;
        LRPC2Session* s = LRPC2ConnectSimple(dir_.file("run/audit").c_str(), LRPC2MessageTable(), 5, 5, 5, signing, &e);
        if (err)
            *err = e;
        return s;
    }
    TempDir dir_;
    std::unique_ptr<PloverdStandIn> daemon_;
};

TEST_F(StandInTest, AnswersPingLogAndPasswd)
{
    start({"--signing", "allowed"});
    int err = -1;
    LRPC2Session* s = connect(1, &err);
    ASSERT_NE(s, nullptr) << err;
    LRPC2Msg* ping = LRPC2MsgNew(10, LRPC2MessageTable(), 48, nullptr);
    LRPC2MsgFinalize(ping);
    EXPECT_EQ(exchangeDump(s, ping, &err), "ZQPing[]");
    EXPECT_EQ(err, 0);
    EXPECT_EQ(exchangeDump(s, logMessage(2), &err), "ControlLog2[]");
    LRPC2Msg* byName = LRPC2MsgNew(1500, LRPC2MessageTable(), 48, nullptr);
    LRPC2MsgAddString(byName, "alice");
    LRPC2MsgAddBool(byName, 0);
    LRPC2MsgFinalize(byName);
    EXPECT_EQ(exchangeDump(s, byName, &err),
              "NSSGetPasswdDataByName2[True,\"alice\",\"x\",u1001,u100,\"Alice\",\"/home/alice\",\"/bin/sh\"]");
    LRPC2Msg* byUid = LRPC2MsgNew(501, LRPC2MessageTable(), 48, nullptr);
    LRPC2MsgAddUInt(byUid, 4242);
    LRPC2MsgFinalize(byUid);
    EXPECT_EQ(exchangeDump(s, byUid, &err),
              "NSSGetPasswdDataByUID[True,\"nobody2\",STRING:0,u4242,u4242,STRING:0,\"/nonexistent\",STRING:0]");
    LRPC2Msg* missing = LRPC2MsgNew(500, LRPC2MessageTable(), 48, nullptr);
    LRPC2MsgAddString(missing, "zed");
    LRPC2MsgFinalize(missing);
    EXPECT_EQ(exchangeDump(s, missing, &err), "NSSGetPasswdDataByName[False]");
    LRPC2Msg* other = LRPC2MsgNew(600, LRPC2MessageTable(), 48, nullptr);
    LRPC2MsgAddInt(other, 5);
    LRPC2MsgFinalize(other);
    EXPECT_EQ(exchangeDump(s, other, &err), "ZQQueryIsHooked[]");
    LRPC2SessionFree(s);
    daemon_.reset();
    std::string records = lrpc2test::readFile(dir_.file("records"));
    EXPECT_EQ(records, "1700000000\tprog\t77\t2\tfile.c\t10\tfn\ttext 0\n"
                       "1700000001\tprog\t77\t2\t\\N\t11\t\\N\ttext 1\n");
    std::string requests = lrpc2test::readFile(dir_.file("requests"));
    EXPECT_EQ(countOf(requests, "\n"), 6u);
    std::string me = std::to_string(getpid()) + " " + std::to_string(getuid()) + " " + std::to_string(getgid()) +
                     " 5 1 NSSGetPasswdDataByName2[\"alice\",False]";
    EXPECT_NE(requests.find(me), std::string::npos) << requests;
}

TEST_F(StandInTest, ChallengeSwitch)
{
    start({"--challenge"});
    int err = -1;
    LRPC2Session* s = connect(0, &err);
    ASSERT_NE(s, nullptr);
    LRPC2Msg* byName = LRPC2MsgNew(1500, LRPC2MessageTable(), 48, nullptr);
    LRPC2MsgAddString(byName, "alice");
    LRPC2MsgAddBool(byName, 0);
    LRPC2MsgFinalize(byName);
    EXPECT_NE(exchangeDump(s, byName, &err).find("/home/alice"), std::string::npos);
    EXPECT_EQ(err, 0);
    LRPC2SessionFree(s);
}

TEST_F(StandInTest, CutReplyIsNeverRecorded)
{
    start({"--close-mid-reply"});
    int err = -1;
    LRPC2Session* s = connect(0, &err);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(exchangeDump(s, logMessage(1), &err), "");
    EXPECT_EQ(err, 405);
    LRPC2SessionFree(s);
    daemon_.reset();
    EXPECT_EQ(lrpc2test::readFile(dir_.file("records")), "");
    EXPECT_EQ(countOf(lrpc2test::readFile(dir_.file("requests")), "ControlLog2"), 1u);
}

TEST_F(StandInTest, SilenceAfterHelloTimesOut)
{
    start({"--stall-after-hello"});
    int err = -1;
    LRPC2Session* s = connect(0, &err);
    ASSERT_NE(s, nullptr);
    LRPC2Msg* ping = LRPC2MsgNew(10, LRPC2MessageTable(), 48, nullptr);
    LRPC2MsgFinalize(ping);
    EXPECT_EQ(exchangeDump(s, ping, &err, 1), "");
    EXPECT_EQ(err, 409);
    LRPC2SessionFree(s);
}

TEST_F(StandInTest, SigningRequiredRefusesPlainClients)
{
    start({"--signing", "required"});
    int err = -1;
    EXPECT_EQ(connect(0, &err), nullptr);
    EXPECT_EQ(err, 425);
    LRPC2Session* s = connect(2, &err);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(LRPC2SessionSigningOn(s));
    LRPC2SessionFree(s);
}

}  // namespace
