// The agent's members under threads: one binding per domain whoever makes
// it, one run of postStart, the texts start-up writes read as copies, and
// the domain and alternate-suffix lookups while both lists are replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/adagent.h"
#include "tests/agent/support/domain_entries.h"
#include "runtime/thread_count.h"
#include "tests/agent/support/agent_fixture.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

// Runs threads against one agent in two patterns. The first two tests hold their threads on a go
// flag so that the calls overlap, join them, and only then examine the agent. The last two keep
// readers looping until a done flag is set while the test thread rewrites what they read; its
// direct writes to forest and domainInfo take the matching agent mutex. Results are gathered in
// per-thread slots, a set or atomic counters, and asserted after the joins.
constexpr int kBindingThreads = 16;
constexpr int kStartThreads = 8;

// Threaded mode, as a program with a worker thread runs: the locks lock.
class AgentThreads : public AgentFixture {
protected:
    void SetUp() override
    {
        // The mode is switched on before the base set-up and off only after the base tear-down, so
        // all the work of the base fixture runs with the locks in force.
        setThreadCount(true);
        AgentFixture::SetUp();
    }
    void TearDown() override
    {
        AgentFixture::TearDown();
        setThreadCount(false);
    }
};

TEST_F(AgentThreads, OneBindingPerDomainWhoeverMakesIt)
{
    ADAgent& made = agent();
    std::atomic<bool> go{false};
    // Sized before the threads start: each thread writes only its own element, so the vector needs
    // no lock.
    std::vector<ADCacheBinding*> got(kBindingThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kBindingThreads; ++i) {
        threads.emplace_back([&, i] {
            // Without this gate the first threads could finish before the last ones exist, and the
            // calls would hardly overlap.
            while (!go.load())
                std::this_thread::yield();
            got[i] = made.getBinding("new.vexo.test");
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    const std::set<ADCacheBinding*> distinct(got.begin(), got.end());
    EXPECT_EQ(distinct.size(), 1U) << "every caller holds the stored binding";
    // The threads asked for the lower-case name and the lookup uses upper case, so the spelling
    // must not lead to a second binding.
    EXPECT_EQ(made.findBinding("NEW.VEXO.TEST"), *distinct.begin());
    EXPECT_EQ(made.bindings.size(), 1U);
}

TEST_F(AgentThreads, PostStartRunsOnce)
{
    scriptStart();
    ADAgent& made = agent();
    made.dcBinding = made.findBinding("VEXO.TEST");
    made.gcBinding = made.findBinding("$");
    made.dcBinding->connect(kBindServer, "");
    ASSERT_TRUE(made.started.load()) << "the connect completed start-up";
    // The connect has already run start-up once, so the flag is cleared to give the threads one
    // more run to compete for. The capture is created after that point, which is why one
    // completion record is expected and not two.
    made.started = false;
    RecordCapture capture("base.adagent", Logger::INFO);
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kStartThreads; ++i) {
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            // An exception leaving a thread function would end the whole process through
            // std::terminate, so it is counted here and checked after the joins.
            try {
                made.postStart();
            } catch (const std::exception&) {
                ++failures;
            }
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(made.started.load());
    EXPECT_EQ(RecordCapture::count("===Agent start-up complete==="), 1U) << "one run";
}

TEST_F(AgentThreads, TextsAreReadAsCopiesWhileStartUpWritesThem)
{
    scriptStart("DC=root,DC=test");
    ADAgent& made = agent();
    made.dcBinding = made.findBinding("VEXO.TEST");
    made.gcBinding = made.findBinding("$");
    std::atomic<bool> done{false};
    // Only the reader touches this set while it runs; the test thread looks at it after the join.
    std::set<std::string> seen;
    std::thread reader([&] {
        while (!done.load()) {
            seen.insert(made.getForest());
            (void)made.getSite();
            (void)made.getZoneGuid();
            (void)made.agentForest();
        }
    });
    // Every value the reader can see is one the agent held.
    std::set<std::string> held{made.getForest()};
    for (int i = 0; i < 50; ++i) {
        // A completed start-up is not repeated, so each round clears the flag to make postStart
        // write the texts again.
        made.started = false;
        made.postStart();
        held.insert(made.getForest());
        made.findSite();
        {
            Lock lock(made.stateMutex);
            made.forest = "VEXO.TEST";
        }
        held.insert("VEXO.TEST");
    }
    done = true;
    reader.join();
    // The comparison has to wait until now, because the reader may see a text before the test
    // thread has entered it in held.
    for (const std::string& value : seen)
        EXPECT_EQ(held.count(value), 1U) << "a value never written: " << value;
}

// Readers never see a half-built list: every answer is the one both
// versions of the lists give, while one thread publishes new domain lists
// and the alternate suffixes are reloaded from the setting and from the
// Partitions object.
TEST_F(AgentThreads, LookupsWhileTheListsAreReplaced)
{
    ADAgent& made = agent();
    made.domain = "VEXO.TEST";
    made.forest = "VEXO.TEST";
    made.dcBinding = scripted("VEXO.TEST");
    made.started = true;
    // This object and the setting below both give alt.example for the local forest, so a reload
    // from either source leaves that answer unchanged. The far.example suffix is only in the
    // setting and must survive a reload from this object.
    directory->put(Guid(std::string("9a9a9a9a9a9a9a9a9a9a9a9a9a9a9a9a")), "CN=Partitions,CN=Configuration,DC=VEXO,DC=TEST",
                   {{"uPNSuffixes", {"alt.example"}}});
    property("kset.altupn", "vexo.test=alt.example\nfar.forest=far.example");
    made.loadAltUPNFromFile();
    const auto publish = [&made] {
        // The new list is filled before the lock is taken and put in place by one assignment, so a
        // reader gets two entries from the old list or two from the new one.
        ADObjectList fresh;
        fresh->push_back(domainEntry("DC=vexo,DC=test", "Domain-DNS", "VEXO.TEST", kJoinedSid, 0x20, 3, 2));
        ADObject trust = domainEntry("CN=trust.test,CN=System,DC=vexo,DC=test", "Trusted-Domain", "TRUST.TEST",
                                     kTrustSid, 8, 3, 2);
        trust["_Foreign"] = "TRUE";
        fresh->push_back(trust);
        Lock lock(made.domainInfoMutex);
        made.domainInfo = fresh;
    };
    publish();
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kStartThreads; ++i) {
        readers.emplace_back([&] {
            // An account's SID, made of the trust's SID and the relative id 500, so the domain has
            // to be found from the leading part.
            const SID trustSid(std::string(kTrustSid) + "-500");
            while (!done.load()) {
                // Declared inside the loop so that nothing from an earlier pass enters the
                // comparison.
                std::vector<std::string> forests;
                // The chain stops at the first unexpected answer, so one pass adds at most one to
                // wrong.
                if (made.isAltUpnSuffix("ALT.example") != 1 || made.findAltUpnForest("far.example", forests, true) != 2 ||
                    forests != std::vector<std::string>{"far.forest"} || made.isForeignDomain("trust.test") != 1 ||
                    made.domainFromSID(trustSid) != "TRUST.TEST" || made.getDomainInfoList()->size() != 2 ||
                    made.isAltUpnSuffix("trust.test") != 0)
                    ++wrong;
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        publish();
        // Even rounds reload from the setting and odd rounds from the Partitions object, 100 times
        // each.
        if (round % 2 == 0)
            made.loadAltUPNFromFile();
        else
            (void)made.updateAltUPN4LocalForest();
    }
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vexo::test
