// Setting the clock from a domain's time server, against a fake controller
// on a private network whose SNTP answer runs 30 s ahead, with a recording
// clock setter: the set clock, a refused clock, no controller at all, and a
// second scheduler call while the first waits inside the clock setter.
#include "discovery/adsettime_domain.h"

#include "tests/net/clock_setter_fake.h"
#include "tests/net/fake_controller.h"
#include "tests/support/dnsmasq.h"
#include "tests/support/sandbox.h"
#include "tests/runtime/record_capture.h"
#include "runtime/thread_count.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>

namespace {

using vexo::test::FakeClockSetter;
using vexo::test::FakeController;
using vexo::test::FakeControllerSetup;
using vexo::test::RecordCapture;
using vexo::test::ScopedClockSetter;

const char* const kDomain = "example.test";

// A time-server controller whose address is fixed before the sandbox
// starts, so the hosts file and the service list can name it.
FakeControllerSetup timeServer()
{
    FakeControllerSetup setup;
    setup.name = std::string("dc1.") + kDomain;
    setup.domain = kDomain;
    setup.sntpOffset = 30.0;
    setup.address = vexo::test::randomLoopbackAddress();
    return setup;
}

// The joined domain is kDomain; with a controller its hosts line and
// "dns.dc.<domain>" name it. DNS goes to dnsServer.
vexo::test::Sandbox timeSandbox(const FakeControllerSetup* controller, const std::string& dnsServer = "127.0.0.99")
{
    std::string hosts = "127.0.0.1 localhost\n";
    std::string conf = "dns.servers: " + dnsServer + "\nagentrix.tcp.connect.timeout: 2\nkset.domain: " +
                       std::string(kDomain) + "\nlog.base.adsettime: debug\n";
    if (controller != nullptr) {
        hosts += controller->address + " " + controller->name + "\n";
        conf += "dns.dc." + std::string(kDomain) + ": " + controller->name + "\n";
    }
    vexo::test::Sandbox sb;
    sb.privateNetwork()
        .seed("/etc/hosts", hosts)
        .seed("/etc/tolvenor/tolvenor.conf", conf)
        .seedDir("/var/tolvenor", 0755);
    return sb;
}

TEST(DomainSetTime, ControllerThirtySecondsAheadIsSlewedOnce)
{
    const FakeControllerSetup setup = timeServer();
    timeSandbox(&setup).run([&] {
        FakeController dc(setup);
        FakeClockSetter setter;
        ScopedClockSetter installed(setter);
        RecordCapture capture("base.adsettime");
        EXPECT_EQ(vexo::domainSetTime(kDomain), 0);
        ASSERT_EQ(setter.adjusted.size(), 1u);
        EXPECT_EQ(setter.adjusted[0].modes, 0x1Du);
        EXPECT_NEAR(static_cast<double>(setter.adjusted[0].offset), 30e6, 1e6);
        EXPECT_TRUE(setter.stepped.empty());
        EXPECT_EQ(RecordCapture::count("SNTP: received time from " + setup.name + ": offset +"), 1u);
        // Its SNTP server holds port 123 here, so it also counts as a local
        // NTP server; 30 s is still corrected.
        EXPECT_EQ(RecordCapture::count("Detected NTP was running, clock has drifted "), 1u);
        EXPECT_EQ(RecordCapture::count("Unable to"), 0u);
        EXPECT_FALSE(dc.sntpRequests().empty());
    });
}

TEST(DomainSetTime, RefusedClockGivesMinusOneAndTheReason)
{
    const FakeControllerSetup setup = timeServer();
    timeSandbox(&setup).run([&] {
        FakeController dc(setup);
        FakeClockSetter setter;
        setter.adjustResult = -1;
        ScopedClockSetter installed(setter);
        RecordCapture capture("base.adsettime");
        EXPECT_EQ(vexo::domainSetTime(kDomain), -1);
        EXPECT_EQ(setter.adjusted.size(), 1u);
        const auto lines = RecordCapture::matching("Unable to update time from local site: ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("WARN", 0), 0u) << lines[0];
        EXPECT_THAT(lines[0], testing::HasSubstr(
                                  "Unable to update time from local site: Cannot update time: Operation not permitted"));
    });
}

TEST(DomainSetTime, NoControllerGivesMinusOneSilently)
{
    // The domain's DNS answers, without a single controller record.
    const std::string dnsAddress = vexo::test::randomLoopbackAddress();
    timeSandbox(nullptr, dnsAddress).run([&] {
        vexo::test::Dnsmasq dns(dnsAddress);
        dns.localZone(kDomain);
        dns.start();
        FakeClockSetter setter;
        ScopedClockSetter installed(setter);
        RecordCapture capture("base.adsettime");
        EXPECT_EQ(vexo::domainSetTime(kDomain), -1);
        EXPECT_TRUE(setter.adjusted.empty());
        EXPECT_TRUE(setter.stepped.empty());
        EXPECT_EQ(RecordCapture::count("Unable to"), 0u);
    });
}

TEST(DomainSetTime, FailedSearchGivesMinusOneAndTheReason)
{
    // The only DNS server listed does not exist.
    timeSandbox(nullptr).run([] {
        FakeClockSetter setter;
        ScopedClockSetter installed(setter);
        RecordCapture capture("base.adsettime");
        EXPECT_EQ(vexo::domainSetTime(kDomain), -1);
        EXPECT_TRUE(setter.adjusted.empty());
        const auto lines = RecordCapture::matching("Unable to find a DC for time sync: ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("WARN", 0), 0u) << lines[0];
        EXPECT_EQ(RecordCapture::count("Unable to update time"), 0u);
    });
}

TEST(TimeSyncSchedulerRun, SecondCallerReturnsWhileTheFirstSetsTheClock)
{
    const FakeControllerSetup setup = timeServer();
    timeSandbox(&setup).run([&] {
        vexo::setThreadCount(true);
        FakeController dc(setup);
        FakeClockSetter setter;
        setter.closeGate();
        ScopedClockSetter installed(setter);
        RecordCapture capture("base.adsettime");

        time_t firstLast = 0;
        std::thread first([&] { vexo::TimeSyncScheduler::syncIfScheduled(firstLast); });
        EXPECT_TRUE(setter.waitUntilEntered()) << "the first call never reached the clock";

        time_t secondLast = 0;
        std::thread second([&] { vexo::TimeSyncScheduler::syncIfScheduled(secondLast); });
        second.join();  // returns although the first is still inside the setter
        EXPECT_EQ(secondLast, 0) << "no attempt of its own";
        const auto busy = RecordCapture::matching("TimeSyncScheduler: clock sync already in progress");
        EXPECT_EQ(busy.size(), 1u);
        for (const auto& line : busy)
            EXPECT_EQ(line.rfind("DEBUG", 0), 0u) << line;

        setter.openGate();
        first.join();
        EXPECT_NE(firstLast, 0);
        EXPECT_EQ(setter.adjustedCalls().size(), 1u);

        // The mark is gone: a later due call synchronises again.
        setter.adjustResult = -1;
        time_t third = 0;
        vexo::TimeSyncScheduler::syncIfScheduled(third);
        EXPECT_NE(third, 0);
        EXPECT_EQ(setter.adjustedCalls().size(), 2u);
        EXPECT_EQ(RecordCapture::count("clock sync already in progress"), 1u);
    });
}

}  // namespace
