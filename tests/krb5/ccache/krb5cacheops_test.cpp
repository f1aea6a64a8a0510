// The per-type operations and the registry: names, the cache directory,
// the system's own caches, owner checks, the FILE walk and the search for
// a uid's cache.
#include "krb5/krb5cacheops.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>

#include "krb5/krb5cache.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "tests/krb5/kcm/crafted_creds.h"
#include "tests/krb5/kcm/kcm_test_env.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "tests/support/kcm_standin.h"
#include "tests/support/netenv.h"

namespace {

using vexo::KerberosCCache;
using vexo::KerberosCCColCursor;
using vexo::KerberosContext;
using vexo::Krb5CCacheOpsFile;
using vexo::Krb5CCacheOpsKCM;
using vexo::Krb5CCacheOpsMemory;
using vexo::Krb5CCacheRegistry;
using vexo::Props;
using vexo::test::CacheConf;
using vexo::test::CraftedCreds;
using vexo::test::RecordCapture;
using vexo::test::runInChild;
using vexo::test::ScratchDir;

bool anyRecordContains(const std::vector<std::string>& records, const std::string& text)
{
    for (const auto& r : records)
        if (r.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(CCacheOpsFile, DefaultAndUniqueNamesInTmpWithoutAConfiguredDirectory)
{
    runInChild([] {
        CacheConf conf("[libdefaults]\n");
        Props().put("agentrix.krb5.ccache.dir.secure.usable.check", "yes");
        KerberosContext context;
        Krb5CCacheOpsFile ops;
        std::string name;
        ops.getDefaultName(context.get(), 1000, name);
        EXPECT_EQ(name, "FILE:/tmp/krb5cc_1000");
        uid_t uid = ::getuid();
        std::string unique;
        ops.genUniqueName(context.get(), uid, unique);
        std::string prefix = "FILE:/tmp/krb5cc_kiv" + std::to_string(uid) + "_";
        ASSERT_EQ(unique.rfind(prefix, 0), 0u) << unique;
        EXPECT_EQ(unique.size(), prefix.size() + 6);
        ::unlink(unique.c_str() + 5);
    });
}

TEST(CCacheOpsFile, UniqueFileIs0600UnderAnyUmaskAndTheUmaskStays)
{
    ScratchDir dir("ops");
    runInChild([&] {
        CacheConf conf("[libdefaults]\n");
        Props().put("agentrix.krb5.ccache.dir", dir.path());
        KerberosContext context;
        Krb5CCacheOpsFile ops;
        mode_t before = ::umask(0377);
        uid_t uid = 1000;
        std::string name;
        ops.genUniqueName(context.get(), uid, name);
        mode_t after = ::umask(0);
        EXPECT_EQ(after, 0377u);
        ::umask(before);
        struct stat st {};
        ASSERT_EQ(::stat(name.c_str() + 5, &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(name.rfind("FILE:" + dir.path() + "/krb5cc_kiv1000_", 0), 0u) << name;
    });
}

TEST(CCacheOpsFile, UniqueNameInAMissingDirectoryRaises)
{
    runInChild([] {
        CacheConf conf("[libdefaults]\n");
        Props().put("agentrix.krb5.ccache.dir", "/nonexistent-ccache-dir");
        KerberosContext context;
        Krb5CCacheOpsFile ops;
        uid_t uid = 7;
        std::string name;
        try {
            ops.genUniqueName(context.get(), uid, name);
            ADD_FAILURE() << "no exception";
        } catch (const vexo::SystemException& e) {
            EXPECT_EQ(e.rc(), 0);
            EXPECT_EQ(std::string(e.what()),
                      "Generate Cred Cache: FILE:/nonexistent-ccache-dir/krb5cc_kiv7_XXXXXX: No such file or directory");
        }
    });
}

TEST(CCacheOpsFile, ConfiguredDirectoryCheckedOnlyWhenAsked)
{
    ScratchDir dir("ops");
    ::chmod(dir.path().c_str(), 0777);  // world-writable, no sticky bit
    runInChild([&] {
        CacheConf conf("[libdefaults]\n");
        RecordCapture capture("base.kerberos.krb5cacheops", vexo::Logger::TRACE);
        vexo::getLogger("base.kerberos.krb5cacheops", true)->setOutputLevel(vexo::Logger::TRACE);
        Props().put("agentrix.krb5.ccache.dir", dir.path());
        Krb5CCacheOpsFile ops;
        std::string out;
        ops.getKrb5CCacheDir(out);
        EXPECT_EQ(out, dir.path());
        EXPECT_TRUE(anyRecordContains(RecordCapture::take(),
                                 "It is configured not to do the secure and usable check for configured kerberos "
                                 "ccache directory " + dir.path()));
        Props().put("agentrix.krb5.ccache.dir.secure.usable.check", "YES");
        ops.getKrb5CCacheDir(out);
        EXPECT_EQ(out, "/tmp");
        EXPECT_TRUE(anyRecordContains(RecordCapture::take(), "Configured kerberos ccache directory " + dir.path() +
                                                           " does not meet security requirements"));
    });
}

TEST(CCacheOps, KivCachesTable)
{
    runInChild([] {
        CacheConf conf("[libdefaults]\n kcm_socket = /nonexistent/kcm.sock\n");
        KerberosContext context;
        Krb5CCacheOpsFile file;
        Krb5CCacheOpsKCM kcm;
        Krb5CCacheOpsMemory memory;
        struct Case {
            vexo::Krb5CCacheOps* ops;
            const char* name;
            bool kiv;
        } cases[] = {
            {&file, "FILE:/tmp/krb5cc_kiv1000_Ab12Cd", true}, {&file, "FILE:/tmp/krb5cc_1000", false},
            {&memory, "MEMORY:kiv", false},
        };
        for (const auto& c : cases) {
            KerberosCCache cache(context.get());
            ASSERT_EQ(krb5_cc_resolve(context.get(), c.name, &cache.cache), 0);
            cache.close = true;
            EXPECT_EQ(c.ops->isKivCCache(context.get(), cache.cache), c.kiv) << c.name;
        }
        EXPECT_EQ(file.isFileType(), 1);
        EXPECT_EQ(kcm.isFileType(), 0);
        EXPECT_EQ(memory.typeName(), "MEMORY");
        KerberosCCColCursor cursor(context.get());
        KerberosCCache none(context.get());
        uid_t owner = 0;
        EXPECT_EQ(memory.nextCC(cursor, context.get(), &none.cache, &owner), KRB5_CC_END);
        EXPECT_EQ(memory.nextCC4Uid(cursor, context.get(), &none.cache, 0), KRB5_CC_END);
        std::string unchanged = "given";
        memory.getDefaultName(context.get(), 1000, unchanged);
        EXPECT_EQ(unchanged, "given");
    });
}

TEST(CCacheOps, KcmKivNamesTable)
{
    // Stock KCM handles resolve only while a service answers.
    vexo::test::KcmStandin service;
    runInChild([&] {
        CacheConf conf(vexo::test::kcmKrb5Conf(service.socketPath()));
        KerberosContext context;
        Krb5CCacheOpsKCM kcm;
        struct Case {
            const char* name;
            bool kiv;
        } cases[] = {{"KCM:1000:5", true}, {"KCM:1000", false}, {"KCM::17", false}, {"KCM:1000:", false}};
        for (const auto& c : cases) {
            KerberosCCache cache(context.get());
            ASSERT_EQ(krb5_cc_resolve(context.get(), c.name, &cache.cache), 0) << c.name;
            cache.close = true;
            EXPECT_EQ(kcm.isKivCCache(context.get(), cache.cache), c.kiv) << c.name;
        }
    });
}

TEST(CCacheOps, OwnerChecksTable)
{
    ScratchDir dir("ops");
    std::string file = dir.path() + "/krb5cc_own";
    std::ofstream(file) << "";
    std::string sub = dir.path() + "/krb5cc_dir";
    ::mkdir(sub.c_str(), 0700);
    runInChild([&] {
        CacheConf conf("[libdefaults]\n");
        KerberosContext context;
        Krb5CCacheOpsFile ops;
        auto check = [&](const std::string& path, uid_t uid) -> std::string {
            KerberosCCache cache(context.get());
            EXPECT_EQ(krb5_cc_resolve(context.get(), ("FILE:" + path).c_str(), &cache.cache), 0);
            cache.close = true;
            try {
                ops.checkOwner(context.get(), cache.cache, uid, 0);
                return "ok";
            } catch (const VEXOException& e) {
                return std::to_string(e.rc()) + " " + e.what();
            }
        };
        EXPECT_EQ(check(file, ::getuid()), "ok");
        EXPECT_EQ(check(file, ::getuid() + 1), "1009 client doesn't own cache");
        EXPECT_EQ(check(sub, ::getuid()), "1009 cache not a file");
        EXPECT_EQ(check(dir.path() + "/krb5cc_none", ::getuid()).rfind(std::to_string(KRB5_FCC_NOFILE) + " stat ccache:", 0),
                  0u);
    });
}

TEST(CCacheOpsFile, WalkSkipsDirectoriesAndForeignNames)
{
    ScratchDir dir("walk");
    std::ofstream(dir.path() + "/krb5cc_mine") << "";
    std::ofstream(dir.path() + "/other_file") << "";
    ::mkdir((dir.path() + "/krb5cc_dir").c_str(), 0700);
    runInChild([&] {
        CacheConf conf("[libdefaults]\n");
        Props().put("agentrix.krb5.ccache.dir", dir.path());
        KerberosContext context;
        Krb5CCacheOpsFile ops;
        KerberosCCColCursor cursor(context.get());
        std::vector<std::string> seen;
        for (;;) {
            KerberosCCache cache(context.get());
            krb5_error_code code = ops.nextCC4Uid(cursor, context.get(), &cache.cache, ::getuid());
            cache.close = true;
            if (code == KRB5_CC_END)
                break;
            ASSERT_EQ(code, 0);
            seen.push_back(krb5_cc_get_name(context.get(), cache.cache));
        }
        EXPECT_EQ(seen, std::vector<std::string>{dir.path() + "/krb5cc_mine"});
        KerberosCCColCursor again(context.get());
        KerberosCCache cache(context.get());
        EXPECT_EQ(ops.nextCC4Uid(again, context.get(), &cache.cache, ::getuid() + 1), KRB5_CC_END);
    });
}

TEST(CCacheOps, CleanupRemovesTheFileAndDestroysOtherTypes)
{
    ScratchDir dir("clean");
    std::string file = dir.path() + "/krb5cc_gone";
    std::ofstream(file) << "";
    runInChild([&] {
        CacheConf conf("[libdefaults]\n");
        Krb5CCacheOpsFile ops;
        ops.cleanup("FILE:" + file, "alice");
        EXPECT_NE(::access(file.c_str(), F_OK), 0);
        ops.cleanup("FILE:" + file, "alice");  // missing: no error
        Krb5CCacheOpsMemory memory;
        memory.cleanup("NOSUCHTYPE:x", "alice");  // does not resolve: logged only
    });
}

void writeTgtCache(krb5_context context, const std::string& name, time_t end)
{
    CraftedCreds creds(context, "alice", "EX.TEST", end);
    KerberosCCache cache(context);
    ASSERT_EQ(krb5_cc_resolve(context, name.c_str(), &cache.cache), 0);
    cache.close = true;
    ASSERT_EQ(krb5_cc_initialize(context, cache.cache, creds.creds.client), 0);
    ASSERT_EQ(krb5_cc_store_cred(context, cache.cache, &creds.creds), 0);
}

TEST(CCacheRegistry, EnvironmentNameGetsTheFilePrefix)
{
    ScratchDir dir("reg");
    std::string path = dir.path() + "/env_cache";
    runInChild([&] {
        CacheConf conf("[libdefaults]\n");
        KerberosContext context;
        writeTgtCache(context.get(), "FILE:" + path, ::time(nullptr) + 3600);
        ::setenv("KRB5CCNAME", path.c_str(), 1);
        Props().put("agentrix.krb5.ccache.dir", dir.path());
        auto& registry = Krb5CCacheRegistry::instance();
        EXPECT_EQ(&registry, &Krb5CCacheRegistry::instance());
        EXPECT_EQ(registry.findUserCCache(::getuid(), true), "FILE:" + path);
        // Another uid, or the flag clear: the directory is scanned instead.
        EXPECT_EQ(registry.findUserCCache(::getuid() + 1, true), "");
        EXPECT_EQ(registry.findUserCCache(::getuid(), false), "");
    });
}

TEST(CCacheRegistry, NamesFollowTheConfiguration)
{
    ScratchDir dir("reg");
    runInChild([&] {
        CacheConf conf("[libdefaults]\n");
        Props().put("agentrix.krb5.ccache.dir", dir.path());
        KerberosContext context;
        auto& registry = Krb5CCacheRegistry::instance();
        EXPECT_EQ(registry.getDefaultCCacheName(context.get(), 1000), "FILE:" + dir.path() + "/krb5cc_1000");
        EXPECT_EQ(registry.getCCacheName(context.get(), 1000).rfind("FILE:" + dir.path() + "/krb5cc_kiv1000_", 0),
                  0u);
        Props().put("krb5.unique.cache.files", "No");
        EXPECT_EQ(registry.getCCacheName(context.get(), 1000), "FILE:" + dir.path() + "/krb5cc_1000");
        Props().put("krb5.cache.type", "kcm");
        EXPECT_EQ(registry.getDefaultCCacheName(context.get(), 1000), "FILE:" + dir.path() + "/krb5cc_1000");
        Props().put("krb5.cache.type", "KCM");
        EXPECT_EQ(registry.getDefaultCCacheName(context.get(), 1000), "KCM:1000");
        EXPECT_EQ(registry.getOps(2)->typeName(), "MEMORY");
    });
}

TEST(CCacheRegistry, UserCacheIsSearchedAgainAfterItsTgtExpires)
{
    ScratchDir dir("reg");
    runInChild([&] {
        CacheConf conf("[libdefaults]\n");
        Props().put("agentrix.krb5.ccache.dir", dir.path());
        ::unsetenv("KRB5CCNAME");
        KerberosContext context;
        std::string first = "FILE:" + dir.path() + "/krb5cc_a";
        writeTgtCache(context.get(), first, ::time(nullptr) + 3600);
        auto& registry = Krb5CCacheRegistry::instance();
        EXPECT_EQ(registry.getUserCCache(::getuid()), first);
        // Its TGT replaced by an expired one; another cache now holds one.
        writeTgtCache(context.get(), first, ::time(nullptr) - 60);
        std::string second = "FILE:" + dir.path() + "/krb5cc_b";
        writeTgtCache(context.get(), second, ::time(nullptr) + 3600);
        EXPECT_EQ(registry.getUserCCache(::getuid()), second);
        ::unlink(second.c_str() + 5);
        writeTgtCache(context.get(), second, ::time(nullptr) - 60);
        EXPECT_EQ(registry.getUserCCache(::getuid()), "");
    });
}

}  // namespace
