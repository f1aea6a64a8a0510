// The answer cache under concurrent readers and writers while a worker runs
// the reload tasks their expired reads queue (run under TSan too).
#include "net/dnscache.h"

#include "tests/runtime/scoped_key.h"
#include "runtime/error_util.h"
#include "runtime/thread.h"
#include "runtime/timequeue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace vexo {
namespace {

void* runWorker(void* queue)
{
    try {
        static_cast<TimeQueue*>(queue)->run();
    } catch (const QueueInterrupted&) {
    }
    return nullptr;
}

void* readAndWrite(void* arg)
{
    const int id = *static_cast<int*>(arg);
    for (int i = 0; i < 400; ++i) {
        const std::string name = "host" + std::to_string(i % 7) + ".example";
        if ((i + id) % 3 == 0) {
            auto host = std::make_shared<Hostent>();
            host->name = name;
            host->addresses = {"192.0.2." + std::to_string(id + 1)};
            storeHostRecord(name, host, false);
        } else if ((i + id) % 3 == 1) {
            HostentPtr host;
            findHostRecord(name, host);
        } else {
            SrvRecordList records;
            findSrvRecord("_ldap._tcp." + name, records);
            storeSrvRecord("_ldap._tcp." + name, records);
        }
        if (i % 50 == 0)
            DumpDnsCache();
    }
    return nullptr;
}

TEST(DnsCacheThreads, ReadersAndWritersAgainstAReloadWorker)
{
    // Every read is expired, so every hit queues a reload.
    test::ScopedKey timeout("dns.cache.timeout", "-1");
    FlushDnsCache();
    TimeQueue* queue = getTimeQueue("bg-MAIN", true, 0);
    ASSERT_NE(queue, nullptr);
    Thread worker;
    worker.start("dns-reload", runWorker, queue);

    constexpr int kThreads = 4;
    std::vector<std::unique_ptr<Thread>> threads;
    int ids[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        ids[t] = t;
        threads.push_back(std::make_unique<Thread>());
        threads.back()->start("dns-user", readAndWrite, &ids[t]);
    }
    for (auto& thread : threads)
        thread->join();
    delRunQueue("bg-MAIN", &worker);
    FlushDnsCache();
    EXPECT_EQ(DumpDnsCache(), "=======DNS Cache contents==========\n");
}

}  // namespace
}  // namespace vexo
