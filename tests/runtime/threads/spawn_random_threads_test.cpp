#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "runtime/osport.h"
#include "runtime/thread_count.h"

TEST(SpawnThreads, FourThreadsDrawAndSpawnAtOnce)
{
    vexo::test::runInChild([] {
        vexo::setThreadCount(true);
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&failures] {
                char truePath[] = "/bin/true";
                char* const argv[] = {truePath, nullptr};
                for (int i = 0; i < 10; ++i) {
                    for (int d = 0; d < 100; ++d) {
                        const long v = vexo::randomDraw();
                        if (v < 0 || v >= (1L << 31)) {
                            ++failures;
                        }
                    }
                    const int status = spawnfv(0, 0, nullptr, truePath, argv);
                    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                        ++failures;
                    }
                    if (spawnfv(1, 0, nullptr, truePath, argv) <= 0) {
                        ++failures;
                    }
                    reapChildren();
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_EQ(failures.load(), 0);
        // Every listed child ends; reapChildren then empties the list.
        for (const pid_t pid : vexo::listedChildren()) {
            siginfo_t info = {};
            EXPECT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
        }
        reapChildren();
        EXPECT_TRUE(vexo::listedChildren().empty());
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child left unreaped
        vexo::setThreadCount(false);
    });
}
