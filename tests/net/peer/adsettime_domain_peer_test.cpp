// Setting the clock from the lab's domain controller and its chrony, with a
// recording clock setter in place of the system calls: the controller is
// found for the time service, answers SNTP, and the correction reaches the
// setter as a slew; a refused slew is reported.
#include "discovery/adsettime_domain.h"

#include "tests/net/clock_setter_fake.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/runtime/record_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using vexo::test::FakeClockSetter;
using vexo::test::LabFacts;
using vexo::test::RecordCapture;
using vexo::test::ScopedClockSetter;

vexo::test::Sandbox timeSandbox(const LabFacts& lab)
{
    return vexo::test::labSandbox(lab, "kset.domain: " + lab.domain + "\nlog.base.adsettime: debug\n");
}

TEST(DomainSetTimePeer, LabControllerSlewsTheClockOnce)
{
    const LabFacts lab = vexo::test::labFacts();
    timeSandbox(lab).run([&] {
        vexo::test::freshNetworkState();
        FakeClockSetter setter;
        ScopedClockSetter installed(setter);
        RecordCapture capture("base.adsettime");
        EXPECT_EQ(vexo::domainSetTime(lab.domain), 0);
        ASSERT_EQ(setter.adjusted.size(), 1u);
        EXPECT_EQ(setter.adjusted[0].modes, 0x1Du);
        // The lab shares this host's clock: the offset is the round trip's.
        EXPECT_LT(std::labs(setter.adjusted[0].offset), 1000000L);
        EXPECT_TRUE(setter.stepped.empty());
        EXPECT_EQ(RecordCapture::count("SNTP: received time from " + lab.dcName + ": offset "), 1u);
        EXPECT_EQ(RecordCapture::count("Unable to"), 0u);
    });
}

TEST(DomainSetTimePeer, RefusedSlewGivesMinusOneAndTheReason)
{
    const LabFacts lab = vexo::test::labFacts();
    timeSandbox(lab).run([&] {
        vexo::test::freshNetworkState();
        FakeClockSetter setter;
        setter.adjustResult = -1;
        ScopedClockSetter installed(setter);
        RecordCapture capture("base.adsettime");
        EXPECT_EQ(vexo::domainSetTime(lab.domain), -1);
        EXPECT_EQ(setter.adjusted.size(), 1u);
        const auto lines = RecordCapture::matching("Unable to update time from local site: ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("WARN", 0), 0u) << lines[0];
        EXPECT_THAT(lines[0], testing::EndsWith(
                                  "Unable to update time from local site: Cannot update time: Operation not permitted"));
    });
}

}  // namespace
