// The DNS client's time-outs against silent, wrong-ID and hanging servers:
// these wait for seconds.
#include "net/dnsutil.h"

#include "tests/net/dns_sandbox_util.h"
#include "tests/net/reply_wait.h"
#include "tests/support/replyserver.h"
#include "runtime/error_util.h"
#include "runtime/time_util.h"

#include <gtest/gtest.h>

#include <set>

namespace vexo {
namespace {

using test::inPrivateNetworkSandbox;
using test::ReplyServer;

const std::vector<std::string> kOneTwoFour = {"1", "2", "4"};

// Runs the lookup, expects the lookup time-out; returns the seconds taken.
double timedOutLookup(NSLooker& looker)
{
    const double start = currentTimeSecs();
    try {
        looker.lookup("fixed.vexolab.test", true);
        ADD_FAILURE() << "answered";
    } catch (const TimeoutException& e) {
        EXPECT_STREQ(e.what(), "timeout during DNS lookup");
    }
    return elapsedSecs(start);
}

TEST(NSLookerTiming, SilentServerGetsThreeIdsAtZeroOneAndThreeSeconds)
{
    inPrivateNetworkSandbox([] {
        ReplyServer server("dns-silent");
        const auto capture = test::settledCapture("udp port 53");
        NSLooker looker(server.address(), kOneTwoFour, false);
        const double took = timedOutLookup(looker);
        // 1 + 2 + 4 s, and no more than a loaded machine's lateness on top.
        EXPECT_GE(took, 6.8);
        EXPECT_LT(took, 9.0);
        EXPECT_EQ(looker.status, NSLooker::STATUS_TIMEOUT);
        const auto rows = capture->fields({"frame.time_relative", "dns.id"}, "dns.flags.response == 0");
        ASSERT_EQ(rows.size(), 3u);
        const std::set<std::string> ids{rows[0][1], rows[1][1], rows[2][1]};
        EXPECT_EQ(ids.size(), 3u);
        const double t0 = std::stod(rows[0][0]);
        // The resends go out once each wait is over, late rather than early
        // on a busy machine.
        const double second = std::stod(rows[1][0]) - t0;
        const double third = std::stod(rows[2][0]) - t0;
        EXPECT_GT(second, 0.7);
        EXPECT_LT(second, 1.7);
        EXPECT_GT(third, 2.6);
        EXPECT_LT(third, 3.9);
    });
}

TEST(NSLookerTiming, AWrongIdThenSilenceEndsAfterTheFirstTimeOutWithoutResend)
{
    inPrivateNetworkSandbox([] {
        ReplyServer server("dns-wrong-id");
        NSLooker looker(server.address(), kOneTwoFour, false);
        const double took = timedOutLookup(looker);
        // One second, not the three that a resend with the next time-out
        // would take.
        EXPECT_GE(took, 0.9);
        EXPECT_LT(took, 2.5);
        EXPECT_EQ(looker.status, NSLooker::STATUS_TIMEOUT);
        EXPECT_EQ(test::requestsAtLeast(server, 1).size(), 1u);
    });
}

// Stray datagrams every 0.3 s must not stretch the attempt's one second.
TEST(NSLookerTiming, AFloodOfWrongIdsCannotHoldTheLookup)
{
    inPrivateNetworkSandbox([] {
        ReplyServer server("dns-wrong-id-flood");
        NSLooker looker(server.address(), std::vector<std::string>{"1"}, false);
        const double took = timedOutLookup(looker);
        // The flood goes on for nine seconds.
        EXPECT_GE(took, 0.9);
        EXPECT_LT(took, 2.5);
        EXPECT_EQ(test::requestsAtLeast(server, 1).size(), 1u);
    });
}

TEST(NSLookerTiming, TcpServerThatNeverAnswersGivesTheSocketTimeOutAfterOneQuery)
{
    inPrivateNetworkSandbox([] {
        ReplyServer server("dns-tcp-hang");
        NSLooker looker(server.address(), kOneTwoFour, true);
        const double start = currentTimeSecs();
        try {
            looker.lookup("fixed.vexolab.test", true);
            FAIL() << "answered";
        } catch (const BSDSocketsException& e) {
            EXPECT_EQ(e.rc(), 62);
            EXPECT_NE(std::string(e.what()).find("ret=-2"), std::string::npos) << e.what();
        }
        const double took = elapsedSecs(start);
        EXPECT_GE(took, 0.9);
        EXPECT_LT(took, 1.8);
        EXPECT_EQ(looker.status, NSLooker::STATUS_NONE);
        EXPECT_FALSE(looker.socket.isClosed());
        int queries = 0;
        for (const auto& request : test::requestsAtLeast(server, 1))
            queries += request.bytes.empty() ? 0 : 1;
        EXPECT_EQ(queries, 1);
    });
}

}  // namespace
}  // namespace vexo
