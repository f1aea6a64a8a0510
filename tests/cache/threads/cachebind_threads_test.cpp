// The agent's binding table and one caching binding under threads.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/adagent.h"
#include "cache/adcachebind.h"
#include "runtime/thread_count.h"
#include "tests/cache/support/cachebind_fixture.h"

namespace vexo::test {
namespace {

class CacheAgentThreads : public CacheBindingFixture {
protected:
    void SetUp() override
    {
        setThreadCount(true);
        CacheBindingFixture::SetUp();
    }
    void TearDown() override
    {
        CacheBindingFixture::TearDown();
        setThreadCount(false);
    }

    // Runs body on n threads released at once.
    static void together(int n, const std::function<void(int)>& body)
    {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (!go)
                    std::this_thread::yield();
                body(i);
            });
        }
        while (ready < n)
            std::this_thread::yield();
        go = true;
        for (std::thread& thread : threads)
            thread.join();
    }
};

// Threads that make one domain's binding at once all get the one that was
// kept: none is handed a binding that another thread's store destroys.
TEST_F(CacheAgentThreads, ConcurrentGetBindingHandsOutTheKeptBinding)
{
    ADAgent agent(false);
    agent.dcCache = &dcCache();
    constexpr int kThreads = 8;
    ADCacheBinding* got[kThreads] = {};
    together(kThreads, [&](int i) {
        got[i] = agent.getBinding("RACE.TEST");
        // Used after the others stored theirs.
        EXPECT_EQ(got[i]->getDomain(), "RACE.TEST");
    });
    for (ADCacheBinding* binding : got)
        EXPECT_EQ(binding, got[0]);
    EXPECT_EQ(agent.bindings.size(), 1U);
    EXPECT_EQ(agent.bindings.at("RACE.TEST").get(), got[0]);
}

// Reads of one object and one search from several threads: every answer is
// the object, and the cache ends with it.
TEST_F(CacheAgentThreads, ConcurrentReadsOfOneBinding)
{
    const Guid guid("0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a");
    const std::string dn = "CN=ann,CN=Users,DC=vexo,DC=test";
    directory->put(guid, dn, {{"uSNChanged", {"1"}}, {"sAMAccountName", {"ann"}}});
    directory->listFor("(sAMAccountName=ann)", {dn});
    auto binding = makeBinding();
    std::atomic<int> wrong{0};
    together(8, [&](int i) {
        const CacheOps ops = 0x007;
        for (int round = 0; round < 20; ++round) {
            if ((i + round) % 2 == 0) {
                ADObject object = binding->fetch(dn, nullptr, "(objectclass=*)", ops, false);
                if (!object || !(object.getGuid() == guid))
                    ++wrong;
            } else {
                ADObjectList list = binding->search("(sAMAccountName=ann)", "", nullptr, 2, 0, ops, false, false);
                if (list->size() != 1 || !(list->front().getGuid() == guid))
                    ++wrong;
            }
        }
    });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(dcCache().fetch(guid));
}

}  // namespace
}  // namespace vexo::test
