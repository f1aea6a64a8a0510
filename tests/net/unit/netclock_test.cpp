// The network clock moves with its test offset and nothing else.
#include <gtest/gtest.h>

#include <ctime>

#include "net/netclock.h"

using namespace vexo;

TEST(NetClock, OffsetShiftsNow)
{
    const time_t saved = netClockOffset();
    setNetClockOffset(0);
    const time_t before = ::time(nullptr);
    const time_t now = netNow();
    EXPECT_GE(now, before);
    EXPECT_LE(now, ::time(nullptr));

    setNetClockOffset(3600);
    EXPECT_EQ(netClockOffset(), 3600);
    const time_t shifted = netNow();
    EXPECT_GE(shifted, before + 3600);
    EXPECT_LE(shifted, ::time(nullptr) + 3600);

    setNetClockOffset(-86400);
    EXPECT_LE(netNow(), ::time(nullptr) - 86400);
    setNetClockOffset(0);
    EXPECT_GE(netNow(), before);
    setNetClockOffset(saved);
}
