// "TIME" and "ADSYNC" against SNTP servers in a private network: reply
// servers whose clocks run ahead or behind, one that stays silent, and one
// on this host that stands for a local NTP service. Their answers are read
// in whole seconds, so a spread may move by up to two seconds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hostprobe/clock_checks.h"
#include "tests/hostprobe/domain/domain_fixture.h"
#include "tests/hostprobe/net/net_test_util.h"
#include "tests/net/fake_controller.h"
#include "tests/support/replyserver.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ClockSandbox : public DomainCheckTest {
protected:
    void runSandboxed(const std::function<void()>& body) {
        runInPrivateNetwork([&] {
            putFile("/etc/nsswitch.conf", "hosts: files\n");
            body();
        });
    }

    // A controller whose SNTP clock is `offset` seconds ahead of ours.
    void controller(const std::string& name, double offset) {
        const std::string address = randomLoopbackAddress();
        m_servers.push_back(std::make_unique<ReplyServer>(fakedc::sntpScenario(offset), address));
        m_hosts += address + " " + name + "\n";
        putFile("/etc/hosts", m_hosts);
        addDc(name);
    }

    // A controller that never answers.
    void silentController(const std::string& name) {
        m_hosts += randomLoopbackAddress() + " " + name + "\n";
        putFile("/etc/hosts", m_hosts);
        addDc(name);
    }

    // The seconds of the fastest/slowest line, or -1.
    static long spreadOf(const LogCapture& log, const std::string& fastest, const std::string& slowest) {
        const std::string head = "    The fastest domain is " + fastest + ", the slowest domain is " + slowest +
                                 " and the difference between them is ";
        for (const std::string& line : log.lines()) {
            long seconds = -1;
            char tail[16] = {};
            if (line.rfind(head, 0) == 0 &&
                std::sscanf(line.c_str() + head.size(), "%ld %15s", &seconds, tail) == 2 &&
                std::string(tail) == "seconds") {
                return seconds;
            }
        }
        return -1;
    }

    std::vector<std::unique_ptr<ReplyServer>> m_servers;
    std::string m_hosts = "127.0.0.1 localhost\n";
};

TEST_F(ClockSandbox, ControllersSecondsApartWarn) {
    runSandboxed([&] {
        controller("dc1.example.test", 0);
        controller("dcx.example.test", 3);
        controller("dcy.example.test", -5);
        LogCapture log;
        checkDomainClocks();
        ASSERT_EQ(keptResults.size(), 1u);
        EXPECT_EQ(keptResults[0].id, "ADSYNC");
        EXPECT_EQ(keptResults[0].status, Warning);
        EXPECT_THAT(keptResults[0].comments, ElementsAre("The difference between DCs is more than 5 seconds."));
        long spread = spreadOf(log, "dcx.example.test", "dcy.example.test");
        EXPECT_GE(spread, 6) << log.text();
        EXPECT_LE(spread, 10) << log.text();
    });
}

TEST_F(ClockSandbox, ControllersOverAMinuteApartFail) {
    runSandboxed([&] {
        controller("dcx.example.test", 40);
        controller("dcy.example.test", -30);
        LogCapture log;
        checkDomainClocks();
        ASSERT_EQ(keptResults.size(), 1u);
        EXPECT_EQ(keptResults[0].status, Failed);
        EXPECT_THAT(keptResults[0].comments, ElementsAre("The DCs are NOT all synchronized.",
                                                         "The difference between DCs is more than one minute."));
        long spread = spreadOf(log, "dcx.example.test", "dcy.example.test");
        EXPECT_GE(spread, 68) << log.text();
        EXPECT_LE(spread, 72) << log.text();
    });
}

TEST_F(ClockSandbox, SilentControllerIsLoggedAndWarned) {
    runSandboxed([&] {
        controller("dc1.example.test", 0);
        controller("dc2.example.test", 1);
        silentController("dc3.example.test");
        LogCapture log;
        checkDomainClocks();
        ASSERT_EQ(keptResults.size(), 1u);
        EXPECT_EQ(keptResults[0].status, Warning);
        EXPECT_THAT(keptResults[0].comments, ElementsAre("One or more DCs failed to respond correctly. Either:",
                                                         "  a) the DC is offline",
                                                         "  b) a firewall is preventing access to a DC"));
        std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 7u) << log.text();
        EXPECT_EQ(lines[0], "");
        EXPECT_EQ(lines[1], "compare the clocks on all domains to see if they are all synchronized.");
        EXPECT_THAT(lines[2], HasSubstr("    couldnt get clock of domain dc3.example.test: "));
        EXPECT_EQ(lines[3], "    Domain");
        EXPECT_EQ(lines[4], "          dc1.example.test");
        EXPECT_EQ(lines[5], "          dc2.example.test");
        EXPECT_EQ(lines[6], "    are synchronized. (The difference between them is less than 5 seconds.)");
    });
}

TEST_F(ClockSandbox, HostClockAgainstTheChosenController) {
    runSandboxed([&] {
        controller("dc1.example.test", 120);
        controller("dc2.example.test", 55);
        options().chosenDc = &table().at("dc1.example.test");
        // The fake controllers' own port 123 is local here, so the system's
        // answer about a local NTP service would be yes.
        ClockSources clocks = systemClockSources();
        clocks.localNtpRunning = [] { return false; };
        checkClock(clocks);
        ASSERT_EQ(keptResults.size(), 1u);
        EXPECT_EQ(keptResults[0].id, "TIME");
        EXPECT_EQ(keptResults[0].status, Note);
        ASSERT_EQ(keptResults[0].comments.size(), 3u);
        EXPECT_EQ(keptResults[0].comments[0], "This system's clock will be synchronized with AD when you join.");
        EXPECT_THAT(keptResults[0].comments[1], ::testing::StartsWith("This system thinks the time is "));
        EXPECT_THAT(keptResults[0].comments[2], ::testing::StartsWith("AD thinks the time is "));

        keptResults.clear();
        options().chosenDc = &table().at("dc2.example.test");
        checkClock(clocks);
        EXPECT_EQ(keptResults.back().status, Pass);
        EXPECT_THAT(keptResults.back().comments, ::testing::IsEmpty());
    });
}

TEST_F(ClockSandbox, HostRunningItsOwnNtpFailsOnSkew) {
    runSandboxed([&] {
        controller("dc1.example.test", 120);
        // Something holds this host's NTP port.
        ReplyServer localNtp(fakedc::sntpScenario(0), "127.0.0.1");
        options().chosenDc = &table().at("dc1.example.test");
        checkClock();
        ASSERT_EQ(keptResults.size(), 1u);
        EXPECT_EQ(keptResults[0].status, Failed);
        ASSERT_EQ(keptResults[0].comments.size(), 4u);
        EXPECT_EQ(keptResults[0].comments[0], "This system seems to be running NTP but its clock does not");
        EXPECT_EQ(keptResults[0].comments[1], "agree with AD.");
    });
}

TEST_F(ClockSandbox, SilentChosenControllerFailsTime) {
    runSandboxed([&] {
        silentController("dc1.example.test");
        options().chosenDc = &table().at("dc1.example.test");
        checkClock();
        ASSERT_EQ(keptResults.size(), 1u);
        EXPECT_EQ(keptResults[0].status, Failed);
        EXPECT_THAT(keptResults[0].comments,
                    ElementsAre("We re-queried dc1.example.test for the time, and it did not answer."));
    });
}

}  // namespace
}  // namespace vexo::test
