// When the time-sync scheduler synchronises: the enable switch, the poll
// exponent table, the strict interval test, the joined domain and the time
// of the last synchronisation. A recording domain sync stands in for the
// network.
#include "discovery/adsettime_domain.h"

#include "tests/runtime/record_capture.h"
#include "net/netclock.h"
#include "runtime/properties.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using vexo::TimeSyncScheduler;
using vexo::test::RecordCapture;

constexpr const char* kJoined = "joined.example.test";

std::vector<std::string>& syncedDomains()
{
    static std::vector<std::string> domains;
    return domains;
}

int32_t recordingSync(const std::string& domain)
{
    syncedDomains().push_back(domain);
    return syncedDomains().size() % 2 == 0 ? 0 : -1;
}

int32_t throwingSync(const std::string&)
{
    throw std::runtime_error("not one of ours");
}

class SyncSchedule : public testing::Test {
protected:
    void SetUp() override
    {
        m_previous = TimeSyncScheduler::setDomainSync(&recordingSync);
        syncedDomains().clear();
        // Every test names the same joined domain first: the scheduler keeps
        // the first one it loads for the life of the process.
        vexo::Props().put("kset.domain", kJoined);
        vexo::Props().put("agentrix.sntp.enabled", "");
        vexo::Props().put("agentrix.sntp.poll", "");
    }
    void TearDown() override
    {
        TimeSyncScheduler::setDomainSync(m_previous);
        vexo::Props().put("kset.domain", "");
        vexo::Props().put("agentrix.sntp.enabled", "");
        vexo::Props().put("agentrix.sntp.poll", "");
    }

    // Whether a call synchronises when the last synchronisation is `age`
    // seconds old; repeated when the clock's second changed during the call,
    // so the age is exact.
    static bool syncsAtAge(time_t age)
    {
        for (;;) {
            syncedDomains().clear();
            const time_t before = vexo::netNow();
            time_t last = before - age;
            TimeSyncScheduler::syncIfScheduled(last);
            if (vexo::netNow() != before)
                continue;
            const bool synced = !syncedDomains().empty();
            EXPECT_EQ(last, synced ? before : before - age) << "age " << age;
            return synced;
        }
    }

private:
    TimeSyncScheduler::DomainSync m_previous = nullptr;
};

struct PollRow {
    const char* name;
    const char* value;     // "" = absent
    time_t interval;       // 0: never synchronises
    const char* errorLine; // "" = none
};

class SyncPollTable : public SyncSchedule, public testing::WithParamInterface<PollRow> {};

TEST_P(SyncPollTable, IntervalAndErrorLine)
{
    const PollRow& row = GetParam();
    vexo::Props().put("agentrix.sntp.poll", row.value);
    RecordCapture capture("base.adsettime");
    if (row.interval == 0) {
        time_t last = 0;
        TimeSyncScheduler::syncIfScheduled(last);
        EXPECT_TRUE(syncedDomains().empty());
        EXPECT_EQ(last, 0) << "no attempt, no new time";
    } else {
        EXPECT_FALSE(syncsAtAge(0));
        EXPECT_FALSE(syncsAtAge(row.interval)) << "the interval must be exceeded";
        EXPECT_TRUE(syncsAtAge(row.interval + 1));
    }
    const auto errors = RecordCapture::matching("agentrix.sntp.poll = ");
    if (*row.errorLine == '\0') {
        EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front());
    } else {
        ASSERT_FALSE(errors.empty());
        EXPECT_THAT(errors.front(), testing::StartsWith("ERROR"));
        EXPECT_THAT(errors.front(), testing::HasSubstr(row.errorLine));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, SyncPollTable,
    testing::Values(PollRow{"absent", "", time_t{1} << 15, ""},
                    PollRow{"three", "3", 16, "agentrix.sntp.poll = 3 is below minimum value, using 4"},
                    PollRow{"zero", "0", 16, "agentrix.sntp.poll = 0 is below minimum value, using 4"},
                    PollRow{"text", "often", 16, "agentrix.sntp.poll = 0 is below minimum value, using 4"},
                    PollRow{"four", "4", 16, ""},
                    PollRow{"trailing", "10min", 1024, ""},
                    PollRow{"thirtyone", "31", time_t{1} << 31, ""},
                    PollRow{"thirtytwo", "32", 0,
                            "agentrix.sntp.poll = 32 is above maximum value (32), not syncing clock"},
                    PollRow{"negative", "-1", 0,
                            "agentrix.sntp.poll = -1 is above maximum value (32), not syncing clock"}),
    [](const testing::TestParamInfo<PollRow>& info) { return std::string(info.param.name); });

struct EnabledRow {
    const char* value;
    bool enabled;
};

class SyncEnabledTable : public SyncSchedule, public testing::WithParamInterface<EnabledRow> {};

TEST_P(SyncEnabledTable, OnlyFalseNoAndZeroDisable)
{
    vexo::Props().put("agentrix.sntp.enabled", GetParam().value);
    time_t last = 0;
    TimeSyncScheduler::syncIfScheduled(last);
    EXPECT_EQ(syncedDomains().size(), GetParam().enabled ? 1u : 0u);
    EXPECT_EQ(last != 0, GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(Values, SyncEnabledTable,
                         testing::Values(EnabledRow{"", true}, EnabledRow{"No", false}, EnabledRow{"no", false},
                                         EnabledRow{"FALSE", false}, EnabledRow{"0", false},
                                         EnabledRow{"off", true}, EnabledRow{"yes", true},
                                         EnabledRow{"00", true}));

TEST_F(SyncSchedule, JoinedDomainIsLoadedOnceAndKept)
{
    time_t last = 0;
    TimeSyncScheduler::syncIfScheduled(last);
    vexo::Props().put("kset.domain", "other.example.test");
    last = 0;
    TimeSyncScheduler::syncIfScheduled(last);
    EXPECT_THAT(syncedDomains(), testing::ElementsAre(kJoined, kJoined));
}

TEST_F(SyncSchedule, EveryAttemptRecordsItsTimeWhateverTheResult)
{
    // The recording sync fails on its first call and succeeds on its second.
    for (int attempt = 0; attempt < 2; ++attempt) {
        time_t last = 1;
        const time_t before = vexo::netNow();
        TimeSyncScheduler::syncIfScheduled(last);
        EXPECT_GE(last, before);
        EXPECT_LE(last, vexo::netNow());
    }
    EXPECT_EQ(syncedDomains().size(), 2u);
}

TEST_F(SyncSchedule, ForeignExceptionPassesAndLeavesTheTimeAndTheMark)
{
    TimeSyncScheduler::setDomainSync(&throwingSync);
    time_t last = 5;
    EXPECT_THROW(TimeSyncScheduler::syncIfScheduled(last), std::runtime_error);
    EXPECT_EQ(last, 5);
    // The in-progress mark was cleared on the way out: the next call runs.
    TimeSyncScheduler::setDomainSync(&recordingSync);
    RecordCapture capture("base.adsettime");
    TimeSyncScheduler::syncIfScheduled(last);
    EXPECT_EQ(syncedDomains().size(), 1u);
    EXPECT_EQ(RecordCapture::count("clock sync already in progress"), 0u);
}

}  // namespace
