// The agent's lists and the NTLM domain map read while other threads change
// them (run under TSan in the threads build).
#include "adnames/adnames.h"
#include "tests/wire/adnames/test_agent.h"
#include "runtime/thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <vector>

namespace vexo::test {
namespace {

constexpr int kRounds = 2000;

// Runs every body on its own Thread (which also switches the locks on) and
// joins them all.
void runConcurrently(const std::vector<std::function<void()>>& bodies)
{
    std::vector<std::unique_ptr<Thread>> threads;
    for (const auto& body : bodies) {
        threads.push_back(std::make_unique<Thread>());
        threads.back()->start("adnames", [](void* arg) -> void* {
            (*static_cast<const std::function<void()>*>(arg))();
            return nullptr;
        }, const_cast<std::function<void()>*>(&body));
    }
    for (auto& thread : threads)
        thread->join();
}

TEST(NtlmDomainMapThreads, LookupsWhilePairsAreAdded)
{
    NtlmDomainMap map(getLogger("base.adagent"));
    map.addMap("example.com", "EXAMPLE");
    int wrong = 0;
    runConcurrently({
        [&] {
            for (int i = 0; i < kRounds; ++i)
                map.addMap("d" + std::to_string(i) + ".example.com", "D" + std::to_string(i));
        },
        [&] {
            for (int i = 0; i < kRounds; ++i)
                map.loadDomainsFile();
        },
        [&] {
            for (int i = 0; i < kRounds; ++i)
                wrong += map.getNtlmDomain("Example.Com") == "EXAMPLE" ? 0 : 1;
        },
    });
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(map.getADDomain("d1999"), "D1999.EXAMPLE.COM");
}

TEST(ADAgentThreads, NameParsingWhileListsAreReplaced)
{
    auto agent = makeTestAgent();
    int wrong = 0;
    runConcurrently({
        [&] {
            for (int i = 0; i < kRounds; ++i) {
                {
                    Lock lock(agent->altUpnMutex);
                    agent->altUpnSuffixes["n" + std::to_string(i % 7) + ".net"] = {"alt.org"};
                }
                ADObject entry;
                entry["cn"] = "T" + std::to_string(i) + ".ORG";
                // Discovery replaces entries; keep the fixture's four and
                // the newest two.
                Lock lock(agent->domainInfoMutex);
                agent->domainInfo->push_back(entry);
                if (agent->domainInfo->size() > 6)
                    agent->domainInfo->erase(std::next(agent->domainInfo->begin(), 4));
            }
        },
        [&] {
            for (int i = 0; i < kRounds; ++i) {
                ADNames names(agent.get(), "jdoe@alt.org");
                wrong += names.forms.empty() || names.forms.front()->domain != "example.com" ? 1 : 0;
                wrong += agent->isOutboundOnlyTrust("partner.net", false) ? 0 : 1;
            }
        },
    });
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(agent->isKnownDomain("t1999.org", false));
}

}  // namespace
}  // namespace vexo::test
