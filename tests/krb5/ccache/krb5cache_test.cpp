// The cache helpers: type names, TGT validity, encryption types, the
// client principal, and storing credentials into a FILE cache.
#include "krb5/krb5cache.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>

#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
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
using vexo::test::ScratchDir;

TEST(CCacheTypes, NamesAndNumbersTable)
{
    struct Case {
        const char* name;
        int type;
    } cases[] = {
        {"FILE:/tmp/krb5cc_1", 0}, {"/tmp/krb5cc_1", 0}, {"KCM:1000", 1},  {"kcm:1000", 0},
        {"MEMORY:x", 2},           {"memory:x", 0},      {"DIR:/tmp/d", 0}, {"KCM", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vexo::getCCacheTypeFromName(c.name), c.type) << c.name;
    EXPECT_EQ(vexo::getCCacheTypeName(0), "FILE");
    EXPECT_EQ(vexo::getCCacheTypeName(1), "KCM");
    EXPECT_EQ(vexo::getCCacheTypeName(2), "MEMORY");
    EXPECT_EQ(vexo::getCCacheTypeName(3), "unknown cctype");
}

// A MEMORY cache holding `creds` for their client.
void fill(krb5_context context, KerberosCCache& cache, const std::string& name, krb5_creds& creds)
{
    ASSERT_EQ(krb5_cc_resolve(context, name.c_str(), &cache.cache), 0);
    cache.destroy = true;
    ASSERT_EQ(krb5_cc_initialize(context, cache.cache, creds.client), 0);
    ASSERT_EQ(krb5_cc_store_cred(context, cache.cache, &creds), 0);
}

TEST(CCacheTgt, ValidityTable)
{
    runInChild([] {
        CacheConf conf("[libdefaults]\n");
        KerberosContext context;
        time_t now = ::time(nullptr);
        struct Case {
            const char* what;
            time_t end;
            const char* server;
            const char* serverRealm;
            bool valid;
        } cases[] = {
            {"an hour left", now + 3600, "", "", true},
            {"expired", now - 10, "", "", false},
            {"ends at this second", now, "", "", false},
            {"TGT of another realm", now + 3600, "", "OTHER.TEST", false},
            {"service ticket only", now + 3600, "host", "", false},
        };
        int n = 0;
        for (const auto& c : cases) {
            CraftedCreds creds(context.get(), "alice", "EX.TEST", c.end, c.server, c.serverRealm);
            KerberosCCache cache(context.get());
            fill(context.get(), cache, "MEMORY:tgt-" + std::to_string(n++), creds.creds);
            krb5_creds copy{};
            EXPECT_EQ(vexo::validTgt(context.get(), cache.cache, &copy), c.valid) << c.what;
            if (c.valid) {
                EXPECT_EQ(copy.times.endtime, creds.creds.times.endtime);
                krb5_free_cred_contents(context.get(), &copy);
            }
        }
    });
}

TEST(CCacheTgt, HasValidTgtRaisesOnlyForUnresolvableNames)
{
    runInChild([] {
        CacheConf conf("[libdefaults]\n");
        EXPECT_FALSE(vexo::hasValidTgt("MEMORY:empty-one"));
        try {
            vexo::hasValidTgt("NOSUCHTYPE:x");
            ADD_FAILURE() << "no exception";
        } catch (const KerberosException& e) {
            EXPECT_EQ(e.rc(), KRB5_CC_UNKNOWN_TYPE);
            EXPECT_EQ(std::string(e.what()).rfind("resolve cache:", 0), 0u) << e.what();
        }
    });
}

TEST(CCacheTgt, EncryptionTypesAndUpn)
{
    runInChild([] {
        CacheConf conf("[libdefaults]\n");
        KerberosContext context;
        CraftedCreds tgt(context.get(), "alice", "EX.TEST", ::time(nullptr) + 600, "", "",
                         ENCTYPE_AES128_CTS_HMAC_SHA1_96);
        KerberosCCache cache(context.get());
        fill(context.get(), cache, "MEMORY:enc", tgt.creds);
        EXPECT_EQ(vexo::getEncTypeFromCache(context.get(), cache.cache), ENCTYPE_AES128_CTS_HMAC_SHA1_96);
        krb5_enctype type = 0;
        krb5_timestamp authtime = 0;
        EXPECT_TRUE(vexo::isKrb5CC(context.get(), cache.cache, type, authtime));
        EXPECT_EQ(authtime, tgt.creds.times.authtime);
        EXPECT_EQ(vexo::GetUPN("MEMORY:enc"), "alice@EX.TEST");
        EXPECT_TRUE(vexo::ccacheHasCreds(context.get(), "MEMORY:enc"));
        EXPECT_FALSE(vexo::ccacheHasCreds(context.get(), ""));

        krb5_creds empty{};
        try {
            vexo::getEncTypeFromCreds(context.get(), &empty);
            ADD_FAILURE() << "no exception";
        } catch (const KerberosException& e) {
            EXPECT_EQ(e.rc(), KRB5_NO_TKT_SUPPLIED);
            EXPECT_STREQ(e.what(), "getEncTypeFromCreds recieved empty credentials");
        }

        CraftedCreds svc(context.get(), "bob", "EX.TEST", ::time(nullptr) + 600, "host");
        KerberosCCache noTgt(context.get());
        fill(context.get(), noTgt, "MEMORY:notgt", svc.creds);
        EXPECT_FALSE(vexo::isKrb5CC(context.get(), noTgt.cache, type, authtime));
        try {
            vexo::getEncTypeFromCache(context.get(), noTgt.cache);
            ADD_FAILURE() << "no exception";
        } catch (const KerberosException& e) {
            EXPECT_EQ(e.rc(), KRB5_BAD_ENCTYPE);
        }
        EXPECT_EQ(vexo::GetUPN("MEMORY:never-initialised"), "");
    });
}

// kinit stores configuration entries ahead of the TGT: their server names
// hold "krbtgt" and their key is empty. Both cache forms, FILE and MEMORY.
TEST(CCacheTgt, ConfigurationEntriesBeforeTheTgtAreSkipped)
{
    runInChild([] {
        CacheConf conf("[libdefaults]\n");
        vexo::test::ScratchDir dir("conf-entries");
        KerberosContext context;
        CraftedCreds tgt(context.get(), "alice", "EX.TEST", ::time(nullptr) + 600, "", "",
                         ENCTYPE_AES128_CTS_HMAC_SHA1_96);
        for (const std::string& name : {std::string("MEMORY:conf-first"), "FILE:" + dir.path() + "/cc"}) {
            SCOPED_TRACE(name);
            KerberosCCache cache(context.get());
            ASSERT_EQ(krb5_cc_resolve(context.get(), name.c_str(), &cache.cache), 0);
            ASSERT_EQ(krb5_cc_initialize(context.get(), cache.cache, tgt.creds.client), 0);
            krb5_data yes = {KV5M_DATA, 3, const_cast<char*>("yes")};
            ASSERT_EQ(krb5_cc_set_config(context.get(), cache.cache, tgt.creds.server, "fast_avail", &yes), 0);
            krb5_data pa = {KV5M_DATA, 3, const_cast<char*>("138")};
            ASSERT_EQ(krb5_cc_set_config(context.get(), cache.cache, tgt.creds.server, "pa_type", &pa), 0);
            ASSERT_EQ(krb5_cc_store_cred(context.get(), cache.cache, &tgt.creds), 0);

            EXPECT_EQ(vexo::getEncTypeFromCache(context.get(), cache.cache), ENCTYPE_AES128_CTS_HMAC_SHA1_96);
            krb5_enctype type = 0;
            krb5_timestamp authtime = 0;
            EXPECT_TRUE(vexo::isKrb5CC(context.get(), cache.cache, type, authtime));
            EXPECT_EQ(type, ENCTYPE_AES128_CTS_HMAC_SHA1_96);
            EXPECT_EQ(authtime, tgt.creds.times.authtime);
        }
    });
}

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    while (struct dirent* e = d ? ::readdir(d) : nullptr) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            out.push_back(n);
    }
    if (d)
        ::closedir(d);
    return out;
}

TEST(CCacheStore, FileCacheIsReplacedWholeThroughATemporaryFile)
{
    ScratchDir dir("store");
    std::string path = dir.path() + "/krb5cc_store";
    runInChild([&] {
        CacheConf conf("[libdefaults]\n");
        KerberosContext context;
        time_t end = ::time(nullptr) + 3600;
        vexo::test::writeThreeTicketCache(context.get(), "FILE:" + path, "old", "EX.TEST", end);
        CraftedCreds fresh(context.get(), "alice", "EX.TEST", end);
        KerberosCCache target(context.get());
        ASSERT_EQ(krb5_cc_resolve(context.get(), ("FILE:" + path).c_str(), &target.cache), 0);
        target.close = true;
        vexo::storeCredsInCCache(context.get(), fresh.creds.client, target, &fresh.creds, ::getuid(), ::getgid(),
                                 "alice");
        EXPECT_FALSE(target.close);
        EXPECT_EQ(vexo::GetUPN("FILE:" + path), "alice@EX.TEST");
        EXPECT_TRUE(vexo::hasValidTgt("FILE:" + path));
        auto names = entries(dir.path());
        EXPECT_EQ(names, std::vector<std::string>{"krb5cc_store"});
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Exactly the one new credential.
        KerberosCCache check(context.get());
        ASSERT_EQ(krb5_cc_resolve(context.get(), ("FILE:" + path).c_str(), &check.cache), 0);
        check.close = true;
        vexo::KerberosCCacheCursor cursor(context.get(), check.cache);
        int count = 0;
        krb5_creds c{};
        while (krb5_cc_next_cred(context.get(), check.cache, &cursor.cursor, &c) == 0) {
            ++count;
            krb5_free_cred_contents(context.get(), &c);
        }
        EXPECT_EQ(count, 1);
    });
}

TEST(CCacheStore, DirectoryTargetFailsAtRenameAndLeavesNoTemporaryFile)
{
    ScratchDir dir("store");
    std::string path = dir.path() + "/krb5cc_isdir";
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    std::ofstream(path + "/inside") << "kept";
    runInChild([&] {
        CacheConf conf("[libdefaults]\n");
        KerberosContext context;
        CraftedCreds fresh(context.get(), "alice", "EX.TEST", ::time(nullptr) + 3600);
        KerberosCCache target(context.get());
        ASSERT_EQ(krb5_cc_resolve(context.get(), ("FILE:" + path).c_str(), &target.cache), 0);
        target.close = true;
        try {
            vexo::storeCredsInCCache(context.get(), fresh.creds.client, target, &fresh.creds, ::getuid(),
                                     ::getgid(), "alice");
            ADD_FAILURE() << "no exception";
        } catch (const vexo::SystemException& e) {
            std::string text = e.what();
            EXPECT_EQ(text.rfind("rename " + path + ".vorantis.", 0), 0u) << text;
            EXPECT_NE(text.find(" to " + path + ": Is a directory"), std::string::npos) << text;
        }
        EXPECT_TRUE(target.close);
    });
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"krb5cc_isdir"});
    EXPECT_EQ(entries(path), std::vector<std::string>{"inside"});
}

TEST(CCacheStore, MemoryCacheIsFilledInPlace)
{
    runInChild([] {
        CacheConf conf("[libdefaults]\n");
        KerberosContext context;
        CraftedCreds fresh(context.get(), "alice", "EX.TEST", ::time(nullptr) + 3600);
        KerberosCCache keep(context.get());
        ASSERT_EQ(krb5_cc_resolve(context.get(), "MEMORY:store-in-place", &keep.cache), 0);
        keep.destroy = true;
        KerberosCCache target(context.get());
        ASSERT_EQ(krb5_cc_resolve(context.get(), "MEMORY:store-in-place", &target.cache), 0);
        target.close = true;
        vexo::storeCredsInCCache(context.get(), fresh.creds.client, target, &fresh.creds, 4242, 4242, "alice");
        EXPECT_FALSE(target.close);
        EXPECT_TRUE(vexo::validTgt(context.get(), keep.cache));
    });
}

}  // namespace
