#include "audit/audit_trail_internal.h"
#include "tests/support/audit_test_env.h"
#include "tests/support/child.h"

#include "runtime/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

using vexo::test::AuditTestEnv;
using vexo::test::runInChild;

namespace {

constexpr int kThreads = 8;
constexpr int kEvents = 200;

struct Work {
    int index = 0;
    std::atomic<int>* failures = nullptr;
    std::atomic<int>* gate = nullptr;
    int mask = -2;
};

void* sendEvents(void* arg)
{
    auto* work = static_cast<Work*>(arg);
    const std::string ticket = "T-" + std::to_string(work->index);
    for (int i = 0; i < kEvents; ++i) {
        struct timeval when {};
        when.tv_sec = 1700000000 + i;
        if (SetAuditTrailEvent("Vorantis Suite", "elevo", 2, &when, "m", "alice", nullptr, nullptr,
                               static_cast<uint64_t>(work->index + 1), AUDIT_PARAM_UTF8STRING, ticket.c_str(),
                               AUDIT_PARAM_END) != 0)
            work->failures->fetch_add(1);
    }
    return nullptr;
}

void* askTargets(void* arg)
{
    auto* work = static_cast<Work*>(arg);
    work->gate->fetch_sub(1);
    while (work->gate->load() > 0) {
    }
    work->mask = vexo::GetComponentAuditTrailTargets("Vorantis Suite", "elevo");
    return nullptr;
}

void runThreads(std::vector<Work>& work, Thread::Routine routine)
{
    std::vector<std::unique_ptr<Thread>> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.push_back(std::make_unique<Thread>());
    for (int i = 0; i < kThreads; ++i)
        threads[i]->start(("audit" + std::to_string(i)).c_str(), routine, &work[i]);
    for (auto& t : threads)
        t->join();
}

}  // namespace

TEST(AuditThreads, EventsFromEightThreads)
{
    runInChild([] {
        AuditTestEnv env;
        env.placeLibrary();
        std::atomic<int> failures{0};
        std::vector<Work> work(kThreads);
        for (int i = 0; i < kThreads; ++i)
            work[i] = Work{i, &failures, nullptr, -2};
        runThreads(work, &sendEvents);
        EXPECT_EQ(failures.load(), 0);

        auto records = env.records();
        EXPECT_EQ(records.size(), static_cast<std::size_t>(kThreads * kEvents));
        for (const std::string& r : records) {
            ASSERT_NE(r.find("INFO  AUDIT_TRAIL|Vorantis Suite|elevo|1.0|2|Trouble ticket entered|5|user=alice pid="),
                      std::string::npos)
                << r;
            ASSERT_NE(r.find(" status=SUCCESS ticket=T-"), std::string::npos) << r;
        }
        EXPECT_EQ(env.callsMatching("Send 0").size(), static_cast<std::size_t>(kThreads * kEvents));
        EXPECT_TRUE(env.callsMatching("overlap").empty());
    });
}

TEST(AuditThreads, FirstTargetsFromEightThreadsAgree)
{
    for (bool usable : {true, false}) {
        runInChild([&] {
            AuditTestEnv env;
            if (usable)
                env.placeLibrary();
            std::atomic<int> gate{kThreads};
            std::vector<Work> work(kThreads);
            for (int i = 0; i < kThreads; ++i)
                work[i] = Work{i, nullptr, &gate, -2};
            runThreads(work, &askTargets);
            for (const Work& w : work)
                EXPECT_EQ(w.mask, usable ? 3 : 2);
        });
    }
}
