// SNTP arithmetic, reply checks and the clock decision after an exchange,
// with a recording clock setter in place of the system calls.
#include "discovery/adsettime.h"

#include "tests/net/clock_setter_fake.h"
#include "tests/runtime/record_capture.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/time.h>
#include <sys/timex.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using vexo::NtpReplyCheck;
using vexo::NtpTimestamp;
using vexo::test::RecordCapture;

// ---- conversions ----

struct UnixToNtpRow {
    int64_t seconds;
    int64_t micro;
    uint32_t ntpSeconds;
    uint32_t fraction;
};

class NtpFromUnix : public testing::TestWithParam<UnixToNtpRow> {};

TEST_P(NtpFromUnix, MatchesTheFixedPointFormula)
{
    const auto& row = GetParam();
    const NtpTimestamp ts = vexo::ntpFromUnix(row.seconds, row.micro);
    EXPECT_EQ(ts.seconds, row.ntpSeconds);
    EXPECT_EQ(ts.fraction, row.fraction);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, NtpFromUnix,
    testing::Values(UnixToNtpRow{0, 0, 2208988800u, 0},
                    UnixToNtpRow{0, 500000, 2208988800u, 0x80000000u},
                    UnixToNtpRow{1, 1, 2208988801u, 4294u},                    // 1 us = 4294.967 units
                    UnixToNtpRow{1700000000, 999999, 3908988800u, 4294963001u},
                    // 2036-02-07 06:28:16 wraps the 1900 era to 0.
                    UnixToNtpRow{2085978496, 0, 0u, 0u}));

TEST(NtpToUnix, SecondsAreSignedAndMicrosecondsRoundDown)
{
    EXPECT_EQ(vexo::ntpToUnixSeconds({0, 2208988800u}), 0);
    EXPECT_EQ(vexo::ntpToUnixSeconds({0, 3908988800u}), 1700000000);
    EXPECT_EQ(vexo::ntpToUnixSeconds({0, 0}), -2208988800LL);
    EXPECT_EQ(vexo::ntpToMicroseconds({0x80000000u, 0}), 500000);
    EXPECT_EQ(vexo::ntpToMicroseconds({0xFFFFFFFFu, 0}), 999999);
    EXPECT_EQ(vexo::ntpToMicroseconds({4294u, 0}), 0);  // just below 1 us
    EXPECT_EQ(vexo::ntpToMicroseconds({4295u, 0}), 1);
    // Round trip of every microsecond value that matters at the edges.
    for (int64_t us : {0LL, 1LL, 2LL, 499999LL, 500000LL, 999998LL, 999999LL}) {
        const NtpTimestamp ts = vexo::ntpFromUnix(12345, us);
        // (us * 2^32 / 10^6) rounded down, back again rounded down: at most 1 us lost.
        EXPECT_LE(us - vexo::ntpToMicroseconds(ts), 1) << us;
        EXPECT_GE(us - vexo::ntpToMicroseconds(ts), 0) << us;
    }
}

TEST(NtpTimestampWire, BigEndianOnTheWireHostOrderInMemory)
{
    uint8_t bytes[8];
    vexo::writeNtpTimestamp(bytes, {0x05060708u, 0x01020304u});
    const uint8_t expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0, std::memcmp(bytes, expected, 8));
    EXPECT_EQ(vexo::readNtpTimestamp(bytes), (NtpTimestamp{0x05060708u, 0x01020304u}));
    EXPECT_EQ((NtpTimestamp{0x05060708u, 0x01020304u}).fixed(), 0x0102030405060708LL);
}

int64_t secondsToFixed(double seconds)
{
    return static_cast<int64_t>(std::llround(seconds * 4294967296.0));
}

TEST(NtpOffset, AverageOfBothLegsHalvedTowardZero)
{
    const NtpTimestamp t1{0, 1000};
    const NtpTimestamp t4{0, 1002};
    // Server 30 s ahead, 1 s each way.
    EXPECT_EQ(vexo::ntpOffset(t1, {0, 1031}, {0, 1031}, t4), secondsToFixed(30.0));
    // Server behind.
    EXPECT_EQ(vexo::ntpOffset(t1, {0, 993}, {0, 993}, t4), secondsToFixed(-8.0));
    // An odd sum of units is halved toward zero, both signs.
    EXPECT_EQ(vexo::ntpOffset({0, 0}, {1, 0}, {0, 0}, {0, 0}), 0);
    EXPECT_EQ(vexo::ntpOffset({1, 0}, {0, 0}, {0, 0}, {0, 0}), 0);
    EXPECT_EQ(vexo::ntpOffset({0, 0}, {3, 0}, {0, 0}, {0, 0}), 1);
    EXPECT_EQ(vexo::ntpOffset({3, 0}, {0, 0}, {0, 0}, {0, 0}), -1);
}

TEST(NtpOffset, SubtractionsWrapAcrossTheEra)
{
    // Local clock just before the 2036 wrap, server just after it: 4 s ahead.
    const NtpTimestamp t1{0, 0xFFFFFFFEu};
    const NtpTimestamp t2{0, 2u};
    const NtpTimestamp t3{0, 2u};
    const NtpTimestamp t4{0, 0xFFFFFFFEu};
    EXPECT_EQ(vexo::ntpOffset(t1, t2, t3, t4), secondsToFixed(4.0));
    EXPECT_EQ(vexo::ntpOffset(t2, t1, t4, t3), secondsToFixed(-4.0));
}

TEST(NtpOffset, MicrosecondsRoundDownWithoutOverflow)
{
    EXPECT_EQ(vexo::ntpOffsetMicroseconds(secondsToFixed(299.0)), 299000000);
    EXPECT_EQ(vexo::ntpOffsetMicroseconds(secondsToFixed(-0.4)), -400000);
    EXPECT_EQ(vexo::ntpOffsetMicroseconds(-1), -1);  // floor, not toward zero
    EXPECT_EQ(vexo::ntpOffsetMicroseconds(1), 0);
    // 2^62 units = 2^30 s: the product needs more than 64 bits.
    EXPECT_EQ(vexo::ntpOffsetMicroseconds(int64_t{1} << 62), (int64_t{1} << 30) * 1000000);
    EXPECT_EQ(vexo::ntpOffsetMicroseconds(INT64_MIN), -(int64_t{1} << 31) * 1000000);
}

// ---- reply checks ----

std::vector<uint8_t> reply(uint8_t first, const NtpTimestamp& originate)
{
    std::vector<uint8_t> packet(48, 0);
    packet[0] = first;
    vexo::writeNtpTimestamp(packet.data() + 24, originate);
    vexo::writeNtpTimestamp(packet.data() + 32, {0x11111111u, 3908988800u});
    vexo::writeNtpTimestamp(packet.data() + 40, {0x22222222u, 3908988801u});
    return packet;
}

struct CheckRow {
    const char* what;
    uint8_t first;
    bool sameOriginate;
    std::size_t size;
    NtpReplyCheck expected;
};

class NtpReplyChecks : public testing::TestWithParam<CheckRow> {};

TEST_P(NtpReplyChecks, RefusesInOrder)
{
    const auto& row = GetParam();
    const NtpTimestamp t1{0xABCDEF01u, 3908988799u};
    const NtpTimestamp other{0xABCDEF02u, 3908988799u};  // differs in the fraction only
    std::vector<uint8_t> packet = reply(row.first, row.sameOriginate ? t1 : other);
    EXPECT_EQ(vexo::checkNtpReply(packet.data(), row.size, t1), row.expected);
    if (row.expected == NtpReplyCheck::Accepted) {
        EXPECT_EQ(vexo::hostNtpTimestamp(packet.data(), 32), (NtpTimestamp{0x11111111u, 3908988800u}));
        EXPECT_EQ(vexo::hostNtpTimestamp(packet.data(), 40), (NtpTimestamp{0x22222222u, 3908988801u}));
        EXPECT_EQ(packet[0], row.first);
    }
}

// byte 0 = LI << 6 | VN << 3 | mode
INSTANTIATE_TEST_SUITE_P(
    Table, NtpReplyChecks,
    testing::Values(CheckRow{"v3_li0", 0x1C, true, 48, NtpReplyCheck::Accepted},
                    CheckRow{"v4_li0", 0x24, true, 48, NtpReplyCheck::Accepted},
                    CheckRow{"v4_li1", 0x64, true, 48, NtpReplyCheck::Accepted},
                    CheckRow{"v3_li2", 0x9C, true, 48, NtpReplyCheck::Accepted},
                    CheckRow{"short47", 0x1C, true, 47, NtpReplyCheck::BadSize},
                    CheckRow{"v2", 0x14, true, 48, NtpReplyCheck::BadVersion},
                    CheckRow{"mode3", 0x1B, true, 48, NtpReplyCheck::BadMode},
                    CheckRow{"originate_fraction", 0x1C, false, 48, NtpReplyCheck::BadOriginate},
                    CheckRow{"li3", 0xDC, true, 48, NtpReplyCheck::NotSynced},
                    // Order: the version is judged before the leap indicator.
                    CheckRow{"v2_li3", 0xD4, true, 48, NtpReplyCheck::BadVersion}),
    [](const testing::TestParamInfo<CheckRow>& info) { return std::string(info.param.what); });

// ---- the clock decision ----

using RecordingSetter = vexo::test::FakeClockSetter;

class ClockDecision : public testing::Test {
protected:
    void SetUp() override
    {
        m_previous = vexo::setClockSetter(&setter);
        vexo::Props().put("adjust.offset.time", "");
    }
    void TearDown() override
    {
        vexo::setClockSetter(m_previous);
        vexo::Props().put("adjust.offset.time", "");
    }

    void decide(double seconds, bool localNtpd, int leap = 0)
    {
        vexo::correctClock("dc1.example.test", secondsToFixed(seconds), transmit, leap, localNtpd);
    }
    static std::vector<std::string> lines(const std::string& text) { return RecordCapture::matching(text); }

    RecordingSetter setter;
    const NtpTimestamp transmit{0x80000000u, 3908988800u};  // 1700000000.5

private:
    vexo::ClockSetter* m_previous = nullptr;
};

TEST_F(ClockDecision, LocalNtpAndBelowOneSecondOnlyLogs)
{
    RecordCapture capture("base.adsettime");
    decide(0.4, true);
    EXPECT_TRUE(setter.adjusted.empty());
    EXPECT_TRUE(setter.stepped.empty());
    const auto records = RecordCapture::take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_THAT(records[0], testing::HasSubstr(
                                "Detected NTP was running, clock has drifted 0.399999 seconds. Ignoring."));
}

TEST_F(ClockDecision, LocalNtpFourSecondsIsInfoThenSlews)
{
    RecordCapture capture("base.adsettime");
    decide(4.0, true);
    const auto info = lines("clock has drifted 4 seconds from Active Directory KDC. Adjusting system clock.");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].rfind("INFO", 0), 0u) << info[0];
    ASSERT_EQ(setter.adjusted.size(), 1u);
    EXPECT_EQ(setter.adjusted[0].offset, 4000000);
    EXPECT_TRUE(setter.stepped.empty());
}

TEST_F(ClockDecision, LocalNtpMinusSevenAndAHalfIsWarnWithMinusEight)
{
    RecordCapture capture("base.adsettime");
    decide(-7.5, true);
    const auto warn = lines("clock has drifted -8 seconds from Active Directory KDC.");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn[0].rfind("WARN", 0), 0u) << warn[0];
    ASSERT_EQ(setter.adjusted.size(), 1u);
    EXPECT_EQ(setter.adjusted[0].offset, -7500000);
}

TEST_F(ClockDecision, BelowTheSlewLimitSlewsWithLeapStatus)
{
    RecordCapture capture("base.adsettime");
    decide(299.0, false, 1);
    ASSERT_EQ(setter.adjusted.size(), 1u);
    const struct timex& tx = setter.adjusted[0];
    EXPECT_EQ(tx.modes, 0x1Du);
    EXPECT_EQ(tx.offset, 299000000);
    EXPECT_EQ(tx.maxerror, 0);
    EXPECT_EQ(tx.esterror, 0);
    EXPECT_EQ(tx.status, STA_PLL | STA_INS);
    EXPECT_TRUE(setter.stepped.empty());
    EXPECT_EQ(lines("The adjust time offset is 300s").size(), 1u);
    EXPECT_EQ(lines("SNTP: Adjusting system time: +299000000 us").size(), 1u);
    EXPECT_TRUE(lines("Detected NTP was running").empty());

    decide(10.0, false, 2);
    ASSERT_EQ(setter.adjusted.size(), 2u);
    EXPECT_EQ(setter.adjusted[1].status, STA_PLL | STA_DEL);
    decide(10.0, false, 0);
    EXPECT_EQ(setter.adjusted[2].status, STA_PLL);
}

TEST_F(ClockDecision, AtTheSlewLimitStepsToTheTransmitTime)
{
    RecordCapture capture("base.adsettime");
    decide(300.0, false);
    EXPECT_TRUE(setter.adjusted.empty());
    ASSERT_EQ(setter.stepped.size(), 1u);
    EXPECT_EQ(setter.stepped[0].tv_sec, 1700000000);
    EXPECT_EQ(setter.stepped[0].tv_usec, 500000);
    EXPECT_EQ(lines("SNTP: Setting time to ").size(), 1u);
    EXPECT_EQ(lines(" (500000)").size(), 1u);
}

TEST_F(ClockDecision, ConfiguredSlewLimitApplies)
{
    vexo::Props().put("adjust.offset.time", "10s");
    decide(9.9, false);
    decide(-10.0, false);
    EXPECT_EQ(setter.adjusted.size(), 1u);
    EXPECT_EQ(setter.stepped.size(), 1u);
}

TEST_F(ClockDecision, KernelTimeErrorTurnsTheSlewIntoAStep)
{
    setter.adjustResult = TIME_ERROR;
    decide(30.0, false);
    EXPECT_EQ(setter.adjusted.size(), 1u);
    EXPECT_EQ(setter.stepped.size(), 1u);
}

TEST_F(ClockDecision, RefusedSlewRaises)
{
    setter.adjustResult = -1;
    try {
        decide(30.0, false);
        FAIL() << "no exception";
    } catch (const vexo::SystemException& e) {
        EXPECT_THAT(e.what(), testing::StartsWith("Cannot update time: "));
        EXPECT_EQ(e.rc(), -1);
    }
    EXPECT_TRUE(setter.stepped.empty());
}

TEST_F(ClockDecision, RefusedStepWithinFiveSecondsIsIgnoredBeyondRaises)
{
    setter.adjustResult = TIME_ERROR;
    setter.stepResult = -1;
    EXPECT_NO_THROW(decide(5.0, false));
    EXPECT_NO_THROW(decide(-5.0, false));
    EXPECT_THROW(decide(5.1, false), vexo::SystemException);
    EXPECT_THROW(decide(-5.1, false), vexo::SystemException);
    EXPECT_EQ(setter.stepped.size(), 4u);
}

TEST(ClockSetterSeam, InstallAndRestore)
{
    RecordingSetter fake;
    vexo::ClockSetter* before = vexo::setClockSetter(&fake);
    EXPECT_EQ(&vexo::clockSetter(), &fake);
    EXPECT_EQ(vexo::setClockSetter(before), &fake);
    EXPECT_NE(&vexo::clockSetter(), &fake);
}

}  // namespace
