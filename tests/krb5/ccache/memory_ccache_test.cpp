// MemoryCCache: private names, store, reset, copies.
#include "krb5/memory_ccache.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "krb5/krb5cache.h"
#include "tests/krb5/kcm/crafted_creds.h"
#include "tests/krb5/kcm/kcm_test_env.h"
#include "tests/support/child.h"

namespace {

using vexo::KerberosContext;
using vexo::MemoryCCache;
using vexo::test::CacheConf;
using vexo::test::CraftedCreds;
using vexo::test::runInChild;

int countCreds(krb5_context context, krb5_ccache cache)
{
    vexo::KerberosCCacheCursor cursor(context, cache);
    int n = 0;
    krb5_creds c{};
    while (krb5_cc_next_cred(context, cache, &cursor.cursor, &c) == 0) {
        ++n;
        krb5_free_cred_contents(context, &c);
    }
    return n;
}

TEST(MemoryCCache, NamesAreTheObjectsAddressAndResolveAsMemory)
{
    int x = 0;
    std::string name = MemoryCCache::makeName(&x);
    EXPECT_EQ(name.rfind("MEMORY:0x", 0), 0u);
    EXPECT_LE(name.size(), 49u);
    EXPECT_EQ(vexo::getCCacheTypeFromName(name), 2);
}

TEST(MemoryCCache, TwoObjectsDoNotSeeEachOther)
{
    runInChild([] {
        CacheConf conf("[libdefaults]\n");
        KerberosContext context;
        CraftedCreds a(context.get(), "alice", "EX.TEST", ::time(nullptr) + 600);
        MemoryCCache one(context.get(), a.creds.client);
        MemoryCCache two(context.get(), a.creds.client);
        EXPECT_NE(one.name(), two.name());
        EXPECT_EQ(one.name(), MemoryCCache::makeName(&one));
        one.store(&a.creds);
        EXPECT_EQ(countCreds(context.get(), one.handle()), 1);
        EXPECT_EQ(countCreds(context.get(), two.handle()), 0);
    });
}

TEST(MemoryCCache, ResetLeavesExactlyTheGivenCredential)
{
    runInChild([] {
        CacheConf conf("[libdefaults]\n");
        KerberosContext context;
        CraftedCreds a(context.get(), "alice", "EX.TEST", ::time(nullptr) + 600);
        CraftedCreds b(context.get(), "alice", "EX.TEST", ::time(nullptr) + 600, "host");
        MemoryCCache cache(context.get(), a.creds.client);
        cache.store(&a.creds);
        cache.store(&b.creds);
        EXPECT_EQ(countCreds(context.get(), cache.handle()), 2);
        cache.reset(&b.creds);
        EXPECT_EQ(countCreds(context.get(), cache.handle()), 1);
        EXPECT_FALSE(vexo::validTgt(context.get(), cache.handle()));
    });
}

TEST(MemoryCCache, CopiesFromOneCallSiteAreSeparateLiveCaches)
{
    runInChild([] {
        CacheConf conf("[libdefaults]\n");
        KerberosContext context;
        CraftedCreds a(context.get(), "alice", "EX.TEST", ::time(nullptr) + 600);
        CraftedCreds b(context.get(), "alice", "EX.TEST", ::time(nullptr) + 600, "host");
        MemoryCCache source(context.get(), a.creds.client);
        krb5_ccache copies[2] = {nullptr, nullptr};
        for (int i = 0; i < 2; ++i) {
            krb5_ccache copy = nullptr;  // the same variable (address) both times
            source.store(i == 0 ? &a.creds : &b.creds);
            source.copyTo(&copy);
            copies[i] = copy;
        }
        EXPECT_STRNE(krb5_cc_get_name(context.get(), copies[0]), krb5_cc_get_name(context.get(), copies[1]));
        EXPECT_EQ(countCreds(context.get(), copies[0]), 1);
        EXPECT_EQ(countCreds(context.get(), copies[1]), 2);
        for (krb5_ccache c : copies)
            krb5_cc_destroy(context.get(), c);
    });
}

TEST(MemoryCCache, CopyOfAnEmptyCacheKeepsThePrincipal)
{
    runInChild([] {
        CacheConf conf("[libdefaults]\n");
        KerberosContext context;
        CraftedCreds a(context.get(), "alice", "EX.TEST", ::time(nullptr) + 600);
        MemoryCCache source(context.get(), a.creds.client);
        krb5_ccache copy = nullptr;
        source.copyTo(&copy);
        EXPECT_EQ(countCreds(context.get(), copy), 0);
        krb5_principal p = nullptr;
        ASSERT_EQ(krb5_cc_get_principal(context.get(), copy, &p), 0);
        EXPECT_TRUE(krb5_principal_compare(context.get(), p, a.creds.client));
        krb5_free_principal(context.get(), p);
        krb5_cc_destroy(context.get(), copy);
    });
}

}  // namespace
