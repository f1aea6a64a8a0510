// Sixteen threads share one self-healing binding for a few seconds:
// operations (some failing), idle checks, reconnects, accessors, binding
// replacements and domain switches, in a random mix. Nothing may deadlock,
// and under ThreadSanitizer nothing may race.
#include "binding/adhealingbind.h"
#include "net/netclock.h"
#include "runtime/thread_count.h"
#include "tests/net/healing_script.h"
#include "tests/support/test_seed.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace vexo {
namespace {

using test::StepOutcome;
using test::Script;

constexpr const char* kSwitched = "SWITCHED.TEST";

// A domain switch leaves a real ADBinding in place, which would look for
// controllers of its domain: this binding refuses to connect it. Every
// caller of connect holds the operation lock, so the binding checked is the
// one connected.
class OfflineHealingBinding : public ADHealingBinding {
public:
    using ADHealingBinding::ADHealingBinding;
    void connect(const std::string& server, const std::string& site) override
    {
        if (getDomain() == kSwitched)
            throw LDAPException(__FILE__, __LINE__, "no controller in this test", -11);
        ADHealingBinding::connect(server, site);
    }
};

TEST(HealingThreads, SixteenThreadsMixEverything)
{
    // Plain threads: declare threaded mode, so the library's locks hold.
    setThreadCount(true);
    const uint64_t seed = test::testSeed();
    SCOPED_TRACE(test::seedNote(seed));
    auto script = std::make_shared<Script>();
    OfflineHealingBinding binding("heal.test", "FILE:/nonexistent/heal.cache", nullptr, false, "dc1.heal.test", "");
    binding.setBinding(std::make_unique<test::HealingScriptBinding>(script, "heal.test", false, "dc1.heal.test"));

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    constexpr int kThreads = 16;
    std::atomic<int> finished{0};
    std::atomic<long> operations{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937_64 random(seed + static_cast<uint64_t>(t));
            ADObject entry("CN=t" + std::to_string(t) + ",DC=heal,DC=test");
            while (std::chrono::steady_clock::now() < end) {
                try {
                    switch (random() % 16) {
                    case 0:
                        script->push("fetch", StepOutcome::ldap(random() % 2 == 0 ? -1 : -5));
                        [[fallthrough]];
                    case 1:
                        binding.fetch(entry.getDN(), nullptr, "(objectClass=*)", false);
                        break;
                    case 2:
                        script->push("search", StepOutcome::ldap(random() % 2 == 0 ? 32 : 52));
                        binding.search("(cn=*)", "", nullptr, 2, 0, false, false);
                        break;
                    case 3:
                        entry["description"] = std::to_string(random());
                        binding.update(entry, -1);
                        break;
                    case 4:
                        binding.age();
                        break;
                    case 5:
                        if (!binding.isHealthy())
                            binding.tryReconnect(binding.allowDCFailover() ? "dc2.heal.test" : binding.getServer(),
                                                 "");
                        break;
                    case 6:
                        binding.setBinding(std::make_unique<test::HealingScriptBinding>(
                            script, "heal.test", false, random() % 2 == 0 ? "dc1.heal.test" : "dc2.heal.test"));
                        break;
                    case 7:
                        if (random() % 4 == 0)
                            binding.switchDomain(kSwitched);
                        break;
                    case 8:
                        (void)binding.getServer();
                        (void)binding.getDomain();
                        (void)binding.getSite();
                        break;
                    case 9:
                        (void)binding.getCacheName();
                        (void)binding.getKerberosContext();
                        (void)binding.isGC();
                        break;
                    case 10:
                        (void)binding.address();
                        (void)binding.isW2K();
                        (void)binding.isMixedMode();
                        break;
                    case 11:
                        (void)binding.isUsable();
                        (void)binding.isConnected();
                        (void)binding.lastActivityTime();
                        (void)binding.lastUnexpectedDisconnectTime();
                        break;
                    case 12:
                        if (random() % 8 == 0)
                            binding.unexpectedDisconnect("stress");
                        break;
                    case 13:
                        if (random() % 8 == 0)
                            binding.close();
                        break;
                    case 14: {
                        ADHealingBinding clone("child.heal.test", binding);
                        (void)clone.getServer();
                        break;
                    }
                    default:
                        binding.pagedSearch(10, "(cn=*)", "", nullptr, false);
                        break;
                    }
                } catch (const VEXOException&) {
                    // Refused, failed or not retried: all expected here.
                }
                ++operations;
            }
            ++finished;
        });
    }
    // A deadlock would hang the joins: wait for the threads with a limit.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (finished < kThreads && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (finished < kThreads) {
        std::fprintf(stderr, "%d of %d threads still running after 60 s: deadlock (%s)\n", kThreads - finished.load(),
                     kThreads, test::seedNote(seed).c_str());
        ::_exit(1);
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_GT(operations.load(), kThreads);
    // Still in working order (over a script without leftover failures).
    binding.setBinding(
        std::make_unique<test::HealingScriptBinding>(std::make_shared<Script>(), "heal.test", false, "dc1.heal.test"));
    binding.close();
    EXPECT_NO_THROW(binding.fetch("CN=x,DC=heal,DC=test", nullptr, "(objectClass=*)", false));
    EXPECT_EQ(binding.connectionState(), ADHealingBinding::Connected);
}

}  // namespace
}  // namespace vexo
