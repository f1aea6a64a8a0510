// An SNTP server that never answers: one request, one wait, then the time-out.
#include "discovery/adsettime.h"

#include "tests/net/reply_wait.h"
#include "tests/support/replyserver.h"
#include "tests/support/sandbox.h"
#include "runtime/error_util.h"

#include <gtest/gtest.h>

namespace {

TEST(SntpSilentServer, OneWaitThenTimeout)
{
    vexo::test::Sandbox sb;
    sb.privateNetwork();
    sb.run([] {
        vexo::test::ReplyServer server("sntp-silent");
        try {
            vexo::getNtpTime(server.address());
            ADD_FAILURE() << "an answer from a silent server";
        } catch (const vexo::TimeoutException& e) {
            EXPECT_STREQ(e.what(), "RecvWait - timed out");
            EXPECT_EQ(e.rc(), 0);
        }
        EXPECT_EQ(vexo::test::requestsAtLeast(server, 1).size(), 1u);
    });
}

}  // namespace

namespace {

// No NTP server on 127.0.0.1: an ordinary user learns it from the time-out.
TEST(SntpLocalServerSlow, OrdinaryUserWithoutLocalServer)
{
    vexo::test::Sandbox sb;
    sb.privateNetwork();
    sb.runAsNobody();
    sb.run([] { EXPECT_FALSE(vexo::isLocalNtpdRunning()); });
}

}  // namespace
