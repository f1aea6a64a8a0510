// Eight threads add and find in one credential store whose entries live one
// second of a test clock that the threads move on.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "krb5/cred_store.h"
#include "krb5/cred_store_clock.h"
#include "runtime/thread_count.h"
#include "tests/krb5/kcm/crafted_creds.h"
#include "tests/support/child.h"

namespace {

std::atomic<int64_t> g_now{0};
int64_t testClock() { return g_now.load(); }

TEST(CredStoreThreads, AddAndFindFromEightThreads)
{
    vexo::test::runInChild([] {
        // Plain threads: declare threaded mode, so the store's lock holds.
        vexo::setThreadCount(true);
        vexo::setCredStoreClock(&testClock);
        krb5_context context = nullptr;
        ASSERT_EQ(krb5_init_context(&context), 0);
        {
            vexo::CredStore store(1);
            std::atomic<int> found{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t) {
                threads.emplace_back([&, t] {
                    krb5_context own = nullptr;
                    krb5_init_context(&own);
                    vexo::test::CraftedCreds creds(own, "user" + std::to_string(t), "R.TEST", 100000);
                    for (int i = 0; i < 200; ++i) {
                        const uint32_t uid = 1000 + static_cast<uint32_t>((t + i) % 4);
                        store.add(uid, creds.creds);
                        krb5_creds out{};
                        if (store.find(uid, &out)) {
                            ++found;
                            krb5_free_cred_contents(own, &out);
                        }
                        if (i % 50 == 0)
                            g_now.fetch_add(1);
                    }
                    krb5_free_context(own);
                });
            }
            for (auto& thread : threads)
                thread.join();
            EXPECT_GT(found.load(), 0);
            EXPECT_LE(store.size(), 4u);
        }
        krb5_free_context(context);
        vexo::setCredStoreClock(nullptr);
    });
}

}  // namespace
