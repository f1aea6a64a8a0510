// Cache-populated markers, checkCache, the population gates and the
// background refresh task, read from the "bg-SECOND" queue itself.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "cache/session_data.h"
#include "discovery/netstate.h"
#include "runtime/thread_count.h"
#include "tests/cache/support/session_fixture.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

class CachePopulation : public SessionFixture {
protected:
    void age(int type, int64_t acquired)
    {
        ADObject stored = marker(type);
        stored.setAcquired(acquired);
        dcCache().store(stored);
    }
};

TEST_F(CachePopulation, MarkerStatuses)
{
    RecordCapture capture("agentrix.session");
    EXPECT_EQ(checkSearchMarker(DS_USER), MARKER_MISSING);
    writeSearchMarker(DS_USER, false);
    EXPECT_EQ(checkSearchMarker(DS_USER), MARKER_VALID);
    age(DS_USER, static_cast<int64_t>(std::time(nullptr)) - 7200);
    EXPECT_EQ(checkSearchMarker(DS_SHADOW), MARKER_EXPIRED);
    const std::vector<std::string> records = RecordCapture::take();
    EXPECT_EQ(countContaining(records, "Cache Populated Marker status for Person: Marker DOES NOT EXIST."), 1);
    EXPECT_EQ(countContaining(records, "Cache Populated Marker status for Person: Marker VALID."), 1);
    EXPECT_EQ(countContaining(records, "Cache Populated Marker status for shadow: Marker EXPIRED."), 1);
    EXPECT_EQ(std::string(marker(DS_USER)["_server"]), kBindServer);
}

TEST_F(CachePopulation, MarkerWrittenWhileTheIndexChangedIsExpired)
{
    writeSearchMarker(DS_USER, true);
    EXPECT_FALSE(marker(DS_USER));
    writeSearchMarker(DS_USER, false);
    writeSearchMarker(DS_USER, true);
    EXPECT_EQ(marker(DS_USER).getAcquired(), 0);
    EXPECT_EQ(checkSearchMarker(DS_USER), MARKER_EXPIRED);
}

TEST_F(CachePopulation, WrapperKeepsTheIndexStateConsistent)
{
    source.userState = 3;
    RecordCapture capture("agentrix.session");
    writeSearchMarkerWrapper(DS_USER);
    EXPECT_EQ(countContaining(RecordCapture::take(), "zone user iteration result would be incomplete until rebuilt"), 1);
    EXPECT_FALSE(marker(DS_USER));
    EXPECT_EQ(source.userState, 3);
    source.groupState = 1;
    writeSearchMarkerWrapper(DS_GROUP);
    EXPECT_EQ(source.groupState, 2);
    EXPECT_EQ(checkSearchMarker(DS_GROUP), MARKER_VALID);
}

TEST_F(CachePopulation, NoDaemonAgentNoCache)
{
    setCacheAgent(nullptr);
    EXPECT_FALSE(checkCache(DS_USER));
    setCacheAgent(&agent);
    agent.daemon = false;
    EXPECT_FALSE(checkCache(DS_USER));
    EXPECT_EQ(zone.loads, 0);
}

TEST_F(CachePopulation, MissingMarkerPopulatesInTheCallersThread)
{
    EXPECT_TRUE(checkCache(DS_USER));
    EXPECT_EQ(zone.loads, 1);
    EXPECT_EQ(checkSearchMarker(DS_USER), MARKER_VALID);
    EXPECT_EQ(source.userState, 2);
    // Valid now: no second load.
    EXPECT_TRUE(checkCache(DS_USER_ALIAS));
    EXPECT_EQ(zone.loads, 1);
}

TEST_F(CachePopulation, ExpiredMarkerIsRefreshedInTheBackgroundOrAtOnce)
{
    writeSearchMarker(DS_USER, false);
    age(DS_USER, 1);
    {
        QueueProbe queue;
        EXPECT_TRUE(checkCache(DS_USER));
        EXPECT_EQ(queue.ids(), std::vector<std::string>{"IterationRefresh:Person"});
        EXPECT_EQ(zone.loads, 0);
    }
    EXPECT_TRUE(checkCache(DS_USER));
    EXPECT_EQ(zone.loads, 1);
    EXPECT_EQ(checkSearchMarker(DS_USER), MARKER_VALID);
}

TEST_F(CachePopulation, UnhealthyAgentUsesTheExpiredListWithoutRefresh)
{
    writeSearchMarker(DS_USER, false);
    age(DS_USER, 1);
    agent.connected = false;
    QueueProbe queue;
    RecordCapture capture("diag.agentrix.session", Logger::DIAG);
    EXPECT_TRUE(checkCache(DS_USER));
    EXPECT_EQ(countContaining(RecordCapture::take(),
                              "System is unhealthy, skip scheduling background refresh for object (Person) "),
              1);
    EXPECT_TRUE(queue.ids().empty());
}

TEST_F(CachePopulation, ComputersAreNeverWalkedFromTheCache)
{
    EXPECT_FALSE(checkCache(DS_COMPUTER));
    EXPECT_EQ(zone.loads, 0);
    writeSearchMarker(DS_COMPUTER, false);
    EXPECT_EQ(checkSearchMarker(DS_COMPUTER), MARKER_VALID);
    EXPECT_FALSE(checkCache(DS_COMPUTER));
}

TEST_F(CachePopulation, ConcurrentPopulationsLoadOnce)
{
    setThreadCount(true);
    zone.loadDelay = std::chrono::milliseconds(200);
    RecordCapture capture("agentrix.session.populate");
    std::atomic<int> successes{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] { successes += populateCache(DS_USER) ? 1 : 0; });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(zone.loads, 1);
    EXPECT_EQ(successes, 2);
    EXPECT_EQ(countContaining(RecordCapture::take(),
                              "populateCache for Person, successfully completed by another cache population."),
              1);
}

TEST_F(CachePopulation, FailedPopulationLeavesNoMarkerAndTheIndexAsItWas)
{
    struct Row {
        const char* name;
        int type;
        std::function<void()> script;
    };
    FakeSchema noZone("NULL");
    const std::vector<Row> rows = {
        {"active loaders", DS_USER,
         [&] {
             source.loaded = true;
             source.reloadOpt = 1;
         }},
        {"throwing schema", DS_USER, [&] { zone.failLoad = true; }},
        {"groups without a zone", DS_GROUP, [&] { source.levels = {{1, &noZone}}; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        source.loaded = false;
        source.reloadOpt = 0;
        zone.failLoad = false;
        source.levels = {{1, &zone}};
        source.userState = 2;
        source.groupState = 3;
        row.script();
        RecordCapture capture("agentrix.session.populate");
        EXPECT_FALSE(populateCache(row.type));
        EXPECT_FALSE(marker(row.type));
        EXPECT_EQ(source.userState, 2);
        EXPECT_EQ(source.groupState, 3);
        const std::vector<std::string> records = RecordCapture::take();
        if (std::string(row.name) == "throwing schema") {
            EXPECT_EQ(countContaining(records, "populateCache for Person, failed:: bulk load failed"), 1);
        }
        if (std::string(row.name) == "active loaders") {
            EXPECT_EQ(countContaining(records, "populateCache for Person: skipped, as there are active loaders (opt=1)."),
                      1);
        }
    }
}

TEST_F(CachePopulation, UserLikeTypesShareOneRefreshTask)
{
    QueueProbe queue;
    EXPECT_TRUE(ScheduleBGIterationTask(DS_USER, 0));
    EXPECT_TRUE(ScheduleBGIterationTask(DS_SHADOW, 0));
    EXPECT_EQ(queue.ids(), std::vector<std::string>{"IterationRefresh:Person"});
    EXPECT_TRUE(queue.tasks().front()->isDeDupable());
}

TEST_F(CachePopulation, NoQueueNoSchedule) { EXPECT_FALSE(ScheduleBGIterationTask(DS_USER, 0)); }

TEST_F(CachePopulation, RefreshOfAValidListDoesNothing)
{
    writeSearchMarker(DS_USER, false);
    ThreadContext& context = NetworkState::threadContext();
    context.inBackgroundRefresh = true;
    IterationRefresh(DS_USER, std::time(nullptr)).run();
    EXPECT_TRUE(context.inBackgroundRefresh);
    EXPECT_TRUE(source.reloads.empty());
    context.inBackgroundRefresh = false;
}

TEST_F(CachePopulation, RefreshWithActiveLoadersIsRescheduled)
{
    writeSearchMarker(DS_USER, false);
    age(DS_USER, 1);
    source.reloadOpt = 1;
    QueueProbe queue;
    RecordCapture capture("agentrix.session.populate");
    const time_t before = std::time(nullptr);
    IterationRefresh(DS_USER, before).run();
    EXPECT_EQ(countContaining(RecordCapture::take(),
                              "There are active loaders (opt=1) - Reschedule iteration refresh to run in 30s. "),
              1);
    ASSERT_EQ(queue.ids(), std::vector<std::string>{"IterationRefresh:Person"});
    EXPECT_GE(queue.tasks().front()->getTimeout(), before + 30);
    EXPECT_LE(queue.tasks().front()->getTimeout(), std::time(nullptr) + 30);
    EXPECT_EQ(source.reloads, std::vector<std::string>{"force"});
    EXPECT_EQ(zone.loads, 0);
}

// The run marks its thread as a background worker too (a population it
// meets under way is then not waited for); a caller's own population is
// not marked.
TEST_F(CachePopulation, RefreshFlagsItsThreadForTheRun)
{
    ThreadContext& context = NetworkState::threadContext();
    bool seen = false;
    bool worker = false;
    zone.onLoad = [&] {
        seen = NetworkState::threadContext().inBackgroundRefresh;
        worker = (NetworkState::threadContext().populateOptions & 1) != 0;
    };
    EXPECT_TRUE(populateCache(DS_GROUP));
    EXPECT_FALSE(seen);
    EXPECT_FALSE(worker);
    context.populateOptions = 4;
    IterationRefresh(DS_USER, std::time(nullptr)).run();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(worker);
    EXPECT_FALSE(context.inBackgroundRefresh);
    EXPECT_EQ(context.populateOptions, 4);
    context.populateOptions = 0;
    EXPECT_EQ(checkSearchMarker(DS_USER), MARKER_VALID);

    age(DS_USER, 1);
    source.reloadThrows = true;
    EXPECT_THROW(IterationRefresh(DS_USER, std::time(nullptr)).run(), ExtSchemaException);
    EXPECT_FALSE(context.inBackgroundRefresh);
}

}  // namespace
}  // namespace vexo::test
