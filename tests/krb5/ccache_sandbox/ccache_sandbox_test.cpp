// Credential caches across uids, as root in a sandbox: credentials handed
// to uid 1000 in FILE and KCM caches and read back by the stock tools as
// that uid, owner checks against links, the FILE walk over caches of
// several owners, and our client against Heimdal's KCM service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5cache.h"
#include "krb5/krb5cache_internal.h"
#include "krb5/krb5cacheops.h"
#include "krb5/krb5ext/ccowner.h"
#include "krb5/krb5ext/kcm_client.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "tests/krb5/kcm/crafted_creds.h"
#include "tests/krb5/kcm/kcm_test_env.h"
#include "tests/support/kcm_standin.h"
#include "tests/support/netenv.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::KerberosCCache;
using vexo::KerberosCCColCursor;
using vexo::KerberosContext;
using vexo::Props;
using vexo::test::CacheConf;
using vexo::test::CraftedCreds;
using vexo::test::KcmStandin;
using vexo::test::runTool;
using vexo::test::Sandbox;

const char PASSWD[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "alice:x:1000:1000:Alice:/home/alice:/bin/sh\n"
    "bob:x:1001:1001:Bob:/home/bob:/bin/sh\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";

Sandbox sandbox()
{
    Sandbox s;
    s.seed("/etc/passwd", PASSWD);
    return s;
}

// A stock tool run as uid:gid (no supplementary groups).
vexo::test::ToolResult runAsUser(uid_t uid, std::vector<std::string> argv)
{
    std::vector<std::string> full{"setpriv", "--reuid", std::to_string(uid), "--regid", std::to_string(uid),
                                  "--clear-groups"};
    full.insert(full.end(), argv.begin(), argv.end());
    return runTool(full);
}

TEST(CCacheSandbox, FileCacheHandedToUid1000)
{
    sandbox().run([] {
        CacheConf conf("[libdefaults]\n");
        KerberosContext context;
        const std::string path = "/tmp/krb5cc_1000";
        time_t end = ::time(nullptr) + 3600;
        vexo::test::writeThreeTicketCache(context.get(), "FILE:" + path, "old", "EX.TEST", end);
        CraftedCreds fresh(context.get(), "alice", "EX.TEST", end);
        KerberosCCache target(context.get());
        ASSERT_EQ(krb5_cc_resolve(context.get(), ("FILE:" + path).c_str(), &target.cache), 0);
        target.close = true;
        vexo::storeCredsInCCache(context.get(), fresh.creds.client, target, &fresh.creds, 1000, 1000, "alice");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1000u);
        EXPECT_EQ(st.st_gid, 1000u);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        auto listed = runAsUser(1000, {"klist", "-c", "FILE:" + path});
        EXPECT_EQ(listed.exitCode, 0) << listed.output;
        EXPECT_NE(listed.output.find("Default principal: alice@EX.TEST"), std::string::npos) << listed.output;
        EXPECT_NE(listed.output.find("krbtgt/EX.TEST@EX.TEST"), std::string::npos) << listed.output;
        EXPECT_EQ(listed.output.find("old@EX.TEST"), std::string::npos) << listed.output;
        auto others = runTool({"sh", "-c", "ls -a /tmp | grep -c vorantis || true"});
        EXPECT_EQ(others.output, "0\n");
    });
}

TEST(CCacheSandbox, KcmCacheHandedToUid1000IsListedByTheStockClient)
{
    sandbox().run([] {
        KcmStandin kcm;
        CacheConf conf(vexo::test::kcmKrb5Conf(kcm.socketPath()));
        KerberosContext context;
        auto ops = vexo::Krb5CCacheRegistry::instance().getOps(vexo::CCACHE_KCM);
        uid_t uid = 1000;
        std::string name;
        ops->genUniqueName(context.get(), uid, name);
        ASSERT_EQ(name.rfind("KCM:1000:", 0), 0u) << name;
        time_t end = ::time(nullptr) + 7200;
        CraftedCreds fresh(context.get(), "alice", "EX.TEST", end);
        KerberosCCache target(context.get());
        ASSERT_EQ(krb5_cc_resolve(context.get(), name.c_str(), &target.cache), 0);
        target.close = true;
        vexo::storeCredsInCCache(context.get(), fresh.creds.client, target, &fresh.creds, 1000, 1000, "alice");

        KerberosCCache check(context.get());
        ASSERT_EQ(krb5_cc_resolve(context.get(), name.c_str(), &check.cache), 0);
        check.close = true;
        krb5_cc_owner_info* info = nullptr;
        ASSERT_EQ(krb5_cc_get_owner_info(context.get(), check.cache, &info), 0);
        uid_t owner = 0;
        gid_t group = 0;
        mode_t mode = 0;
        krb5_cc_owner_info_get_ids(info, &owner, &group);
        krb5_cc_owner_info_get_mode(info, &mode);
        krb5_cc_owner_info_free(context.get(), info);
        EXPECT_EQ(owner, 1000u);
        EXPECT_EQ(group, 1000u);
        EXPECT_EQ(mode, 0600u);
        EXPECT_NO_THROW(ops->checkOwner(context.get(), check.cache, 1000, 1000));

        auto listed = runAsUser(1000, {"klist", "-c", name});
        EXPECT_EQ(listed.exitCode, 0) << listed.output;
        EXPECT_NE(listed.output.find("Default principal: alice@EX.TEST"), std::string::npos) << listed.output;
        EXPECT_NE(listed.output.find("krbtgt/EX.TEST@EX.TEST"), std::string::npos) << listed.output;
        char expires[64];
        struct tm t {};
        time_t endCopy = end;
        ::localtime_r(&endCopy, &t);
        std::strftime(expires, sizeof(expires), "%m/%d/%y %H:%M:%S", &t);
        EXPECT_NE(listed.output.find(expires), std::string::npos) << listed.output << " lacks " << expires;

        auto refused = runAsUser(1001, {"klist", "-c", name});
        EXPECT_NE(refused.exitCode, 0) << refused.output;

        auto all = runAsUser(1000, {"env", "KRB5CCNAME=KCM:", "klist", "-l"});
        EXPECT_NE(all.output.find("alice@EX.TEST"), std::string::npos) << all.output;
        EXPECT_NE(all.output.find(name), std::string::npos) << all.output;

        auto destroyed = runAsUser(1000, {"kdestroy", "-c", name});
        EXPECT_EQ(destroyed.exitCode, 0) << destroyed.output;
        auto gone = runAsUser(1000, {"klist", "-c", name});
        EXPECT_NE(gone.exitCode, 0) << gone.output;
    });
}

TEST(CCacheSandbox, FileWalkAndOwnerChecksAcrossUids)
{
    sandbox()
        .seedDir("/tmp/ccdir", 01777)
        .seed("/tmp/ccdir/krb5cc_1000", "", 0600, 1000, 1000)
        .seed("/tmp/ccdir/krb5cc_1001", "", 0600, 1001, 1001)
        .seedDir("/tmp/ccdir/krb5cc_dir", 0700, 1000, 1000)
        .seedLink("/tmp/ccdir/krb5cc_link", "/tmp/ccdir/krb5cc_1000")
        .run([] {
            ASSERT_EQ(::lchown("/tmp/ccdir/krb5cc_link", 1000, 1000), 0);
            CacheConf conf("[libdefaults]\n");
            Props().put("agentrix.krb5.ccache.dir", "/tmp/ccdir");
            KerberosContext context;
            vexo::Krb5CCacheOpsFile ops;
            KerberosCCColCursor cursor(context.get());
            std::vector<std::string> seen;
            for (;;) {
                KerberosCCache cache(context.get());
                krb5_error_code code = ops.nextCC4Uid(cursor, context.get(), &cache.cache, 1000);
                cache.close = true;
                if (code == KRB5_CC_END)
                    break;
                ASSERT_EQ(code, 0);
                seen.push_back(krb5_cc_get_name(context.get(), cache.cache));
            }
            std::sort(seen.begin(), seen.end());
            // The link is the walk's (its own owner is 1000) but never a cache.
            EXPECT_EQ(seen, (std::vector<std::string>{"/tmp/ccdir/krb5cc_1000", "/tmp/ccdir/krb5cc_link"}));

            auto verdict = [&](const char* path, uid_t uid) -> std::string {
                KerberosCCache cache(context.get());
                EXPECT_EQ(krb5_cc_resolve(context.get(), path, &cache.cache), 0);
                cache.close = true;
                try {
                    ops.checkOwner(context.get(), cache.cache, uid, uid);
                    return "ok";
                } catch (const VEXOException& e) {
                    return e.what();
                }
            };
            EXPECT_EQ(verdict("FILE:/tmp/ccdir/krb5cc_1000", 1000), "ok");
            EXPECT_EQ(verdict("FILE:/tmp/ccdir/krb5cc_1001", 1000), "client doesn't own cache");
            EXPECT_EQ(verdict("FILE:/tmp/ccdir/krb5cc_link", 1000), "cache not a file");
            EXPECT_EQ(verdict("FILE:/tmp/ccdir/krb5cc_dir", 1000), "cache not a file");
        });
}

TEST(CCacheSandbox, CacheDirectoryCheckTable)
{
    sandbox()
        .seedLink("/var/ccache-link", "/tmp")
        .seedDir("/var/ccache-open", 0777)
        .seedDir("/var/ccache-user", 01777, 1000, 1000)
        .seed("/var/ccache-file", "", 01777)
        .run([] {
            ::chmod("/var/ccache-open", 0777);
            ::chmod("/var/ccache-file", 01777);
            CacheConf conf("[libdefaults]\n");
            struct Case {
                const char* dir;
                bool valid;
            } cases[] = {
                {"/tmp", true},          {"/var/ccache-link", false}, {"/var/ccache-open", false},
                {"/var/ccache-user", false}, {"/var/ccache-file", false}, {"/var/ccache-none", false},
            };
            for (const auto& c : cases)
                EXPECT_EQ(vexo::IsKrb5CCacheDirValid(c.dir), c.valid) << c.dir;
        });
}

TEST(CCacheSandbox, UniqueNameAndSearchAsUid1000)
{
    sandbox().runAs(1000, 1000).run([] {
        CacheConf conf("[libdefaults]\n");
        ::unsetenv("KRB5CCNAME");
        KerberosContext context;
        auto& registry = vexo::Krb5CCacheRegistry::instance();
        std::string name = registry.getCCacheName(context.get(), 1000);
        ASSERT_EQ(name.rfind("FILE:/tmp/krb5cc_kiv1000_", 0), 0u) << name;
        struct stat st {};
        ASSERT_EQ(::stat(name.c_str() + 5, &st), 0);
        EXPECT_EQ(st.st_uid, 1000u);
        EXPECT_EQ(registry.findUserCCache(1000, false), "");
        CraftedCreds creds(context.get(), "alice", "EX.TEST", ::time(nullptr) + 600);
        KerberosCCache cache(context.get());
        ASSERT_EQ(krb5_cc_resolve(context.get(), name.c_str(), &cache.cache), 0);
        cache.close = true;
        ASSERT_EQ(krb5_cc_initialize(context.get(), cache.cache, creds.creds.client), 0);
        ASSERT_EQ(krb5_cc_store_cred(context.get(), cache.cache, &creds.creds), 0);
        EXPECT_EQ(registry.getUserCCache(1000), name);
    });
}

TEST(CCacheSandbox, WithoutKcmSocketSettingRequestsGoToTheProductsSocket)
{
    sandbox().run([] {
        KcmStandin kcm("/var/run/.vorantis-kcm-socket");
        CacheConf conf("[libdefaults]\n default_realm = EX.TEST\n");
        KerberosContext context;
        vexo::Krb5CCacheOpsKCM ops;
        uid_t uid = 1000;
        std::string name;
        ops.genUniqueName(context.get(), uid, name);
        EXPECT_EQ(name, "KCM:1000:1");
        auto log = kcm.requestLog();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0], "op=3 name= head=02000003");
    });
}

// Heimdal's KCM service, run as root inside the sandbox with its socket in
// the sandbox's private /run: stock handles and our own requests.
TEST(CCacheSandbox, OurClientAgainstHeimdalKcm)
{
    if (vexo::test::findProgram("kcm").empty())
        GTEST_SKIP() << "heimdal-kcm is not installed";
    sandbox().run([] {
        // Heimdal's IPC layer names the socket itself, under /var/run (the
        // sandbox's /run); its --socket-path option does not change that.
        const std::string socket = "/run/.heim_org.h5l.kcm-socket";
        vexo::test::ServerProcess kcm;
        kcm.start({"/usr/sbin/kcm"}, "/tmp/heimdal-kcm.log");
        for (int i = 0; i < 500 && ::access(socket.c_str(), F_OK) != 0; ++i)
            ::usleep(10000);
        ASSERT_EQ(::access(socket.c_str(), F_OK), 0) << kcm.logTail();
        CacheConf conf(vexo::test::kcmKrb5Conf(socket));
        KerberosContext context;
        vexo::Krb5CCacheOpsKCM ops;
        uid_t uid = 1000;
        std::string name;
        ops.genUniqueName(context.get(), uid, name);
        ASSERT_EQ(name.rfind("KCM:1000:", 0), 0u) << name;

        // The name handed out for uid 1000, filled and handed over by CHOWN.
        CraftedCreds creds(context.get(), "alice", "EX.TEST", ::time(nullptr) + 600);
        KerberosCCache cache(context.get());
        ASSERT_EQ(krb5_cc_resolve(context.get(), (name).c_str(), &cache.cache), 0);
        cache.close = true;
        ASSERT_EQ(krb5_cc_initialize(context.get(), cache.cache, creds.creds.client), 0);
        ASSERT_EQ(krb5_cc_store_cred(context.get(), cache.cache, &creds.creds), 0);
        // Debian's Heimdal 7.8 service does not take its caller for root
        // (the cache stays the creator's), so the hand-over is refused with
        // the service's permission code.
        EXPECT_EQ(krb5_cc_chown(context.get(), cache.cache, 1000, 1000), KRB5_FCC_PERM);
        EXPECT_TRUE(vexo::validTgt(context.get(), cache.cache));
        // Heimdal makes a cache only at its initialise: the walk finds it
        // under the name the service keeps.
        std::vector<vexo::kcm::Uuid> ids;
        ASSERT_EQ(vexo::kcm::cacheUuidList(context.get(), ids), 0);
        ASSERT_EQ(ids.size(), 1u);
        std::string serviceName;
        ASSERT_EQ(vexo::kcm::cacheByUuid(context.get(), ids[0], serviceName), 0);
        EXPECT_EQ("KCM:" + serviceName, name);
        KerberosCCColCursor cursor(context.get());
        KerberosCCache walked(context.get());
        uid_t owner = 0;
        // Without the owner request the walk cannot attribute the cache.
        EXPECT_EQ(ops.nextCC(cursor, context.get(), &walked.cache, &owner), KRB5_CC_END);

        // The owner request exists only in the product's service.
        krb5_cc_owner_info* info = nullptr;
        EXPECT_NE(krb5_cc_get_owner_info(context.get(), cache.cache, &info), 0);
        EXPECT_EQ(info, nullptr);
        kcm.stop();
    });
}

}  // namespace
