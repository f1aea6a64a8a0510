// Credential caches from many threads at once: the registry's search,
// MEMORY caches made and destroyed together, FILE unique names while
// another thread creates files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5cache.h"
#include "krb5/krb5cacheops.h"
#include "krb5/memory_ccache.h"
#include "runtime/properties.h"
#include "runtime/thread_count.h"
#include "tests/krb5/kcm/crafted_creds.h"
#include "tests/krb5/kcm/kcm_test_env.h"
#include "tests/support/child.h"
#include "tests/support/netenv.h"

namespace {

using vexo::KerberosCCache;
using vexo::KerberosContext;
using vexo::test::CacheConf;
using vexo::test::CraftedCreds;
using vexo::test::runInChild;

constexpr int THREADS = 8;

TEST(CCacheThreads, UserCacheFromEightThreads)
{
    vexo::test::ScratchDir dir("cct");
    runInChild([&] {
        CacheConf conf("[libdefaults]\n");
        // Plain threads: declare threaded mode, so the runtime's locks hold.
        vexo::setThreadCount(true);
        vexo::Props().put("agentrix.krb5.ccache.dir", dir.path());
        ::unsetenv("KRB5CCNAME");
        std::string name = "FILE:" + dir.path() + "/krb5cc_threads";
        {
            KerberosContext context;
            CraftedCreds creds(context.get(), "alice", "EX.TEST", ::time(nullptr) + 3600);
            KerberosCCache cache(context.get());
            ASSERT_EQ(krb5_cc_resolve(context.get(), name.c_str(), &cache.cache), 0);
            cache.close = true;
            ASSERT_EQ(krb5_cc_initialize(context.get(), cache.cache, creds.creds.client), 0);
            ASSERT_EQ(krb5_cc_store_cred(context.get(), cache.cache, &creds.creds), 0);
        }
        std::vector<std::thread> threads;
        std::vector<std::string> results(THREADS);
        for (int i = 0; i < THREADS; ++i)
            threads.emplace_back([&, i] {
                for (int n = 0; n < 5; ++n)
                    results[i] = vexo::Krb5CCacheRegistry::instance().getUserCCache(::getuid());
            });
        for (auto& t : threads)
            t.join();
        for (const auto& r : results)
            EXPECT_EQ(r, name);
    });
}

TEST(CCacheThreads, MemoryCachesMadeAndDestroyedConcurrently)
{
    runInChild([] {
        CacheConf conf("[libdefaults]\n");
        // Plain threads: declare threaded mode, so the runtime's locks hold.
        vexo::setThreadCount(true);
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < THREADS; ++i)
            threads.emplace_back([&] {
                KerberosContext context;
                CraftedCreds creds(context.get(), "alice", "EX.TEST", ::time(nullptr) + 600);
                for (int n = 0; n < 20; ++n) {
                    vexo::MemoryCCache cache(context.get(), creds.creds.client);
                    cache.store(&creds.creds);
                    krb5_ccache copy = nullptr;
                    cache.copyTo(&copy);
                    if (!vexo::validTgt(context.get(), copy))
                        ++failures;
                    krb5_cc_destroy(context.get(), copy);
                }
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(failures.load(), 0);
    });
}

TEST(CCacheThreads, FileUniqueNamesWhileAnotherThreadCreatesFiles)
{
    vexo::test::ScratchDir dir("cct");
    runInChild([&] {
        CacheConf conf("[libdefaults]\n");
        // Plain threads: declare threaded mode, so the runtime's locks hold.
        vexo::setThreadCount(true);
        vexo::Props().put("agentrix.krb5.ccache.dir", dir.path());
        ::umask(022);
        std::atomic<bool> done{false};
        std::vector<std::string> others;
        std::thread writer([&] {
            for (int n = 0; !done.load() && n < 2000; ++n) {
                std::string path = dir.path() + "/other_" + std::to_string(n);
                std::ofstream(path) << "x";
                others.push_back(path);
            }
        });
        std::vector<std::thread> threads;
        std::vector<std::vector<std::string>> names(THREADS);
        for (int i = 0; i < THREADS; ++i)
            threads.emplace_back([&, i] {
                KerberosContext context;
                vexo::Krb5CCacheOpsFile ops;
                for (int n = 0; n < 20; ++n) {
                    uid_t uid = 1000 + i;
                    std::string name;
                    ops.genUniqueName(context.get(), uid, name);
                    names[i].push_back(name);
                }
            });
        for (auto& t : threads)
            t.join();
        done = true;
        writer.join();
        std::set<std::string> unique;
        for (const auto& list : names)
            for (const auto& n : list) {
                unique.insert(n);
                struct stat st {};
                ASSERT_EQ(::stat(n.c_str() + 5, &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0600u) << n;
            }
        EXPECT_EQ(unique.size(), static_cast<size_t>(THREADS * 20));
        for (const auto& p : others) {
            struct stat st {};
            ASSERT_EQ(::stat(p.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0644u) << p;
        }
        mode_t now = ::umask(0);
        EXPECT_EQ(now, 022u);
    });
}

}  // namespace
