// The health registry under eight threads reporting, resetting, querying
// and dumping four names at once.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "credapi/syshealth.h"
#include "runtime/error_util.h"
#include "runtime/thread_count.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/test_seed.h"

namespace vexo::test {
namespace {

TEST(HealthRegistryThreads, EightThreadsFourNames)
{
    const uint64_t seed = testSeed();
    SCOPED_TRACE(seedNote(seed));
    // As a program with threads of the system's own declares itself.
    setThreadCount(true);
    // The transition lines stay in the test.
    RecordCapture capture("subsystem.health", Logger::WARN);
    ClearSystemHealth();
    const std::string names[] = {SUBSYS_SMB, SUBSYS_HOSTPWD, SUBSYS_HOSTAUTH, SUBSYS_PWDVERIFY};
    std::atomic<int> sets{0};
    std::atomic<int> badDumps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937_64 random(seed + static_cast<uint64_t>(t));
            const IOException error(__FILE__, __LINE__, "failure of thread " + std::to_string(t), 5);
            for (int i = 0; i < 1000; ++i) {
                const std::string& name = names[random() % 4];
                switch (random() % 5) {
                case 0:
                    SetSubSystemHealth(name, error, "op");
                    ++sets;
                    break;
                case 1:
                    ResetSubSystemHealth(name);
                    break;
                case 2:
                    (void)IsSubSystemHealthy(name);
                    (void)IsSystemHealthy();
                    break;
                case 3: {
                    const SysStatusMap status = GetSystemStatus();
                    if (!status.isClear() && status.reason.rfind("failure of thread ", 0) != 0)
                        ++badDumps;
                    break;
                }
                default: {
                    const std::string dump = DumpSystemHealth();
                    if (dump.rfind("===============System Health===================\n", 0) != 0)
                        ++badDumps;
                    break;
                }
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(badDumps.load(), 0);
    // Every Set counted once.
    int counted = 0;
    const std::string dump = DumpSystemHealth();
    for (std::size_t at = dump.find("\tErrCount:\t"); at != std::string::npos;
         at = dump.find("\tErrCount:\t", at + 1)) {
        counted += std::stoi(dump.substr(at + 11));
    }
    EXPECT_EQ(counted, sets.load());
    ClearSystemHealth();
    EXPECT_TRUE(IsSystemHealthy());
}

}  // namespace
}  // namespace vexo::test
