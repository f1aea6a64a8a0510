// getLooker marks DNS dead under the DNS state lock, the lock every sweep
// holds; and getLooker on one thread against sweeps on another. The list is
// set up so that every sweep is refused by its rate limits: nothing is sent.
#include "tests/runtime/record_capture.h"
#include "net/dnsutil_looker.h"
#include "net/dnswrap_lookup.h"
#include "net/dnswrap_state.h"
#include "runtime/error_util.h"
#include "runtime/log_destination.h"
#include "runtime/mutex.h"
#include "net/netclock.h"
#include "runtime/properties.h"
#include "runtime/thread_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace vexo;

namespace {

std::atomic<int> deadRecords{0};
std::atomic<int> deadRecordsUnderLock{0};

void watchDeadRecord(int, const char* text)
{
    if (std::strstr(text, "DNS is dead") == nullptr)
        return;
    ++deadRecords;
    if (dnsStateLock().heldByCaller())
        ++deadRecordsUnderLock;
}

// One listed server that is never contacted: the start-up phase is over
// and the last sweep was just now.
void rateLimitedList(bool alive)
{
    Props().put("dns.servers", "192.0.2.53");
    // Long enough that no sweep can become due while the test runs.
    Props().put("dns.resweep.interval", "100000");
    Props().put("dns.dead.resweep.interval", "100000");
    Lock guard(dnsStateLock());
    DnsState& state = dnsState();
    state.serverList.clear();
    state.serverList.push_back(std::make_shared<DnsSvrInfo>("192.0.2.53"));
    state.favoriteServer.clear();
    state.counters.totalSweeps = 1000;
    state.lastSweepTime = netNow();
    state.dnsAliveState = alive;
}

class ThreadedMode : public testing::Test {
protected:
    void SetUp() override { setThreadCount(true); }
    void TearDown() override { setThreadCount(false); }
};

TEST_F(ThreadedMode, GetLookerMarksDnsDeadUnderTheStateLock)
{
    rateLimitedList(true);
    LoggerPtr channel = Logger::GetLogger("dns.resolver");
    int previousLevel = channel->ownOutputLevel();
    channel->setOutputLevel(Logger::DEBUG);
    MessageWriter previous = setMessageWriter(&watchDeadRecord);

    // The forced sweep is refused (no favourite inside the resweep
    // interval) without marking DNS dead itself; getLooker does.
    EXPECT_EQ(getLooker(false, true), nullptr);

    setMessageWriter(previous);
    channel->setOutputLevel(previousLevel);
    EXPECT_FALSE(isDnsAlive());
    EXPECT_EQ(deadRecords.load(), 1);
    EXPECT_EQ(deadRecordsUnderLock.load(), 1);
}

TEST_F(ThreadedMode, GetLookerAgainstSweepsOnAnotherThread)
{
    rateLimitedList(false);
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::thread sweeper([&] {
        while (!stop.load()) {
            try {
                sweep(false);
            } catch (const DNSUnavailableException&) {
                ++refused;
            }
            {
                Lock guard(dnsStateLock());
                DnsAlive(!isDnsAlive());
            }
            dnsServersReport();
        }
    });
    // Both sides run many rounds at the same time.
    for (int i = 0; i < 200 || (refused.load() < 50 && i < 1000000); ++i)
        getLooker(i % 2 == 0, true);
    stop = true;
    sweeper.join();
    EXPECT_GT(refused.load(), 0);
    EXPECT_EQ(dnsState().counters.totalSweeps.load(), 1000u);
}

}  // namespace
