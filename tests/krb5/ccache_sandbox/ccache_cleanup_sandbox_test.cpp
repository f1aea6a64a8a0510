// The credential-cache clean-up as root in a sandbox: a user's cache
// cleared at log-off (only a cache the user's uid owns), and the sweep over
// FILE and KCM caches of several owners by mode, exclusion, renewal lists,
// logged-in users, live processes and the forced maximum age. Users come
// from the user lookups over a cache of the test's own; uids that the rows need without processes are ones
// no other test runs as (the sandbox shares the host's /proc).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/adagent.h"
#include "krb5/kerb_wrap.h"
#include "krb5/krb5cache.h"
#include "krb5/krb5cacheops.h"
#include "krb5/krb5ext/kcm_client.h"
#include "runtime/properties.h"
#include "tests/krb5/kcm/crafted_creds.h"
#include "tests/krb5/kcm/kcm_test_env.h"
#include "tests/objecthelper/support/cached_users.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/kcm_standin.h"
#include "tests/support/netenv.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::KerberosCCache;
using vexo::KerberosContext;
using vexo::Krb5CCacheRegistry;
using vexo::Props;
using vexo::test::CacheConf;
using vexo::test::CraftedCreds;
using vexo::test::KcmStandin;
using vexo::test::RecordCapture;
using vexo::test::Sandbox;
using vexo::test::CachedUsers;

using Settings = std::vector<std::pair<const char*, const char*>>;

const char CACHE_CHANNEL[] = "base.kerberos.krb5cache";
const char REALM[] = "VEXOLAB.TEST";
const long DAY = 86400;

// erin (2743) is a directory user without a local account.
const char CLEANUP_PASSWD[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "alice:x:1000:1000:Alice:/home/alice:/bin/sh\n"
    "bob:x:1001:1001:Bob:/home/bob:/bin/sh\n"
    "dave:x:2741:2741:Dave:/home/dave:/bin/sh\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";

Sandbox cleanupSandbox()
{
    Sandbox s;
    s.seed("/etc/passwd", CLEANUP_PASSWD);
    return s;
}

void apply(const Settings& settings)
{
    for (const auto& [key, value] : settings)
        Props().put(key, value);
}

void addUser(CachedUsers& users, const char* name, const char* uid)
{
    users.add({{"_UnixName", name},
                     {"_Uid", uid},
                     {"sAMAccountName", name},
                     {"_dn", std::string("CN=") + name + ",CN=Users,DC=vexolab,DC=test"}});
}

// The directory users of every row; uid 2744 is answered negatively.
void addDirectoryUsers(CachedUsers& users)
{
    addUser(users, "alice", "1000");
    addUser(users, "bob", "1001");
    addUser(users, "dave", "2741");
    addUser(users, "erin", "2743");
    users.addNegativeUid(2744);
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A FILE cache of client@REALM owned by uid (0600) holding a TGT issued
// `age` seconds ago, or only a service ticket.
void writeFileCache(krb5_context context, const std::string& path, uid_t uid, const std::string& client, long age,
                    bool tgt = true, krb5_enctype enctype = ENCTYPE_AES256_CTS_HMAC_SHA1_96)
{
    const time_t now = ::time(nullptr);
    CraftedCreds creds(context, client, REALM, now + 3600, tgt ? "" : "host", "", enctype);
    creds.creds.times.authtime = static_cast<krb5_timestamp>(now - age);
    creds.creds.times.starttime = creds.creds.times.authtime;
    KerberosCCache cache(context);
    ASSERT_EQ(krb5_cc_resolve(context, ("FILE:" + path).c_str(), &cache.cache), 0);
    cache.close = true;
    ASSERT_EQ(krb5_cc_initialize(context, cache.cache, creds.creds.client), 0);
    ASSERT_EQ(krb5_cc_store_cred(context, cache.cache, &creds.creds), 0);
    ASSERT_EQ(::chown(path.c_str(), uid, uid), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
}

// A KCM cache of client@REALM handed to uid, under `name` or, when empty,
// a unique name for uid (returned).
std::string writeKcmCache(krb5_context context, uid_t uid, const std::string& client, std::string name = "")
{
    if (name.empty())
        Krb5CCacheRegistry::instance().getOps(vexo::CCACHE_KCM)->genUniqueName(context, uid, name);
    CraftedCreds creds(context, client, REALM, ::time(nullptr) + 3600);
    KerberosCCache target(context);
    EXPECT_EQ(krb5_cc_resolve(context, name.c_str(), &target.cache), 0);
    target.close = true;
    vexo::storeCredsInCCache(context, creds.creds.client, target, &creds.creds, uid, uid, client);
    return name;
}

// The names ("KCM:" + the service's name) of the caches the service holds
// for users. The unique names asked for as root leave root's empty caches
// ("0:<n>") behind, which are not counted.
std::vector<std::string> kcmCaches(krb5_context context)
{
    std::vector<vexo::kcm::Uuid> ids;
    std::vector<std::string> names;
    if (vexo::kcm::cacheUuidList(context, ids) != 0)
        return names;
    for (const auto& id : ids) {
        std::string name;
        if (vexo::kcm::cacheByUuid(context, id, name) == 0 && name.rfind("0:", 0) != 0)
            names.push_back("KCM:" + name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

uid_t uidOfProcess(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0)
            return static_cast<uid_t>(std::stoul(line.substr(4)));
    }
    return static_cast<uid_t>(-1);
}

// A process running as uid while the object lives.
class LiveProcess {
public:
    explicit LiveProcess(uid_t uid)
    {
        const std::string id = std::to_string(uid);
        m_process.start({"setpriv", "--reuid", id, "--regid", id, "--clear-groups", "sleep", "600"},
                        "/tmp/live-" + id + ".log");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (uidOfProcess(m_process.pid()) != uid) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("no process of uid " + id + ": " + m_process.logTail());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    vexo::test::ServerProcess m_process;
};

// ---- clearCCache ----

TEST(CCacheCleanupSandbox, ClearCCacheRemovesOnlyTheUsersOwnCache)
{
    struct Case {
        const char* what;
        Settings settings;
        const char* user;
        const char* name;
        const char* path;  // the file the row watches
        bool removed;
        const char* line;  // a DEBUG text expected once (null: none)
    } cases[] = {
        {"root's file named by the user", {}, "alice", "FILE:/etc/passwd-copy", "/etc/passwd-copy", false,
         "Not clearing cache FILE:/etc/passwd-copy for user alice: client doesn't own cache"},
        {"the user's own cache", {}, "alice", "FILE:/tmp/krb5cc_1000_own", "/tmp/krb5cc_1000_own", true, nullptr},
        {"the user's own cache as a bare path", {}, "alice", "/tmp/krb5cc_1000_own", "/tmp/krb5cc_1000_own", true,
         nullptr},
        {"another user's cache", {}, "alice", "FILE:/tmp/krb5cc_1001_bob", "/tmp/krb5cc_1001_bob", false,
         "Not clearing cache FILE:/tmp/krb5cc_1001_bob for user alice: client doesn't own cache"},
        {"the user's link to root's file", {}, "alice", "FILE:/tmp/krb5cc_1000_link", "/etc/passwd-copy", false,
         "Not clearing cache FILE:/tmp/krb5cc_1000_link for user alice: cache not a file"},
        {"the user's directory", {}, "alice", "FILE:/tmp/krb5cc_1000_dir", "/tmp/krb5cc_1000_dir", false,
         "Not clearing cache FILE:/tmp/krb5cc_1000_dir for user alice: cache not a file"},
        {"a user without an account", {}, "nosuch", "FILE:/tmp/krb5cc_1000_own", "/tmp/krb5cc_1000_own", false,
         "Not clearing cache FILE:/tmp/krb5cc_1000_own for user nosuch: no such user"},
        {"excluded user", {{"krb5.cache.clean.exclusion", "ALICE"}}, "alice", "FILE:/tmp/krb5cc_1000_own",
         "/tmp/krb5cc_1000_own", false,
         "User alice is in user defined krb5.cache.clean.exclusion list. Cache FILE:/tmp/krb5cc_1000_own will not be "
         "cleared"},
        {"infinite-renewal user", {{"krb5.cache.infinite.renewal.batch.users", "alice"}}, "alice",
         "FILE:/tmp/krb5cc_1000_own", "/tmp/krb5cc_1000_own", false,
         "User alice is in infinite renewal list. Cache FILE:/tmp/krb5cc_1000_own will not be cleared"},
        {"no name", {}, "alice", "", "/tmp/krb5cc_1000_own", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cleanupSandbox()
            .seed("/etc/passwd-copy", CLEANUP_PASSWD, 0644)
            .seed("/tmp/krb5cc_1000_own", "", 0600, 1000, 1000)
            .seed("/tmp/krb5cc_1001_bob", "", 0600, 1001, 1001)
            .seedDir("/tmp/krb5cc_1000_dir", 0700, 1000, 1000)
            .seedLink("/tmp/krb5cc_1000_link", "/etc/passwd-copy")
            .run([&] {
                ASSERT_EQ(::lchown("/tmp/krb5cc_1000_link", 1000, 1000), 0);
                CacheConf conf("[libdefaults]\n");
                apply(c.settings);
                CachedUsers users;
                addDirectoryUsers(users);
                RecordCapture capture(CACHE_CHANNEL);
                Krb5CCacheRegistry::instance().clearCCache(c.user, c.name);
                EXPECT_EQ(exists(c.path), !c.removed);
                if (c.line != nullptr) {
                    EXPECT_EQ(RecordCapture::count(c.line), 1u) << c.line;
                }
                // Whatever the row, nothing else goes.
                for (const char* other : {"/etc/passwd-copy", "/tmp/krb5cc_1001_bob", "/tmp/krb5cc_1000_dir",
                                          "/tmp/krb5cc_1000_link"}) {
                    EXPECT_TRUE(exists(other)) << other;
                }
            });
    }
}

// What must be left: the user's other cache, beside the one named, and
// nothing created in place of the missing one.
TEST(CCacheCleanupSandbox, ClearCCacheOfAMissingFileRemovesNothing)
{
    cleanupSandbox().seed("/tmp/krb5cc_1000_other", "kept", 0600, 1000, 1000).run([] {
        CacheConf conf("[libdefaults]\n");
        RecordCapture capture(CACHE_CHANNEL);
        EXPECT_NO_THROW(Krb5CCacheRegistry::instance().clearCCache("alice", "FILE:/tmp/krb5cc_1000_none"));
        EXPECT_EQ(RecordCapture::count("Not clearing cache FILE:/tmp/krb5cc_1000_none for user alice: stat ccache:"),
                  1u);
        EXPECT_FALSE(exists("/tmp/krb5cc_1000_none"));
        std::ifstream other("/tmp/krb5cc_1000_other");
        std::string kept;
        EXPECT_TRUE(std::getline(other, kept));
        EXPECT_EQ(kept, "kept");
    });
}

// With unique cache names the cache is the ending session's own; shared
// names are kept while the agent sees the user logged in.
TEST(CCacheCleanupSandbox, ClearCCacheWithSharedNamesKeepsTheCacheOfALoggedInUser)
{
    struct Case {
        const char* what;
        const char* unique;  // null: unset
        bool agent;
        const char* user;
        uid_t uid;
        bool live;
        bool removed;
    } cases[] = {
        {"unique names, user still logged in", nullptr, true, "alice", 1000, true, true},
        {"shared names, user still logged in", "false", true, "alice", 1000, true, false},
        {"shared names, user gone", "false", true, "dave", 2741, false, true},
        {"shared names, no agent", "false", false, "alice", 1000, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = "/tmp/krb5cc_" + std::to_string(c.uid);
        cleanupSandbox().seed(path, "", 0600, c.uid, c.uid).run([&] {
            CacheConf conf("[libdefaults]\n");
            if (c.unique != nullptr)
                Props().put("krb5.unique.cache.files", c.unique);
            if (c.agent)
                ADAgent::instance(true);
            std::unique_ptr<LiveProcess> session;
            if (c.live)
                session = std::make_unique<LiveProcess>(c.uid);
            RecordCapture capture(CACHE_CHANNEL);
            Krb5CCacheRegistry::instance().clearCCache(c.user, "FILE:" + path);
            EXPECT_EQ(exists(path), !c.removed);
            EXPECT_EQ(RecordCapture::count("Preserve credentials cache FILE:" + path + " for active user " + c.user),
                      c.removed ? 0u : 1u);
        });
    }
}

TEST(CCacheCleanupSandbox, ClearCCacheLeavesKcmCachesOfOtherUids)
{
    cleanupSandbox().run([] {
        KcmStandin kcm;
        CacheConf conf(vexo::test::kcmKrb5Conf(kcm.socketPath()));
        KerberosContext context;
        const std::string alices = writeKcmCache(context.get(), 1000, "alice");
        const std::string bobs = writeKcmCache(context.get(), 1001, "bob");
        ASSERT_EQ(kcmCaches(context.get()), (std::vector<std::string>{alices, bobs}));
        RecordCapture capture(CACHE_CHANNEL);
        auto& registry = Krb5CCacheRegistry::instance();
        registry.clearCCache("alice", bobs);
        EXPECT_EQ(RecordCapture::count("Not clearing cache " + bobs + " for user alice: client doesn't own cache"), 1u);
        registry.clearCCache("alice", "KCM:1000:99");
        EXPECT_EQ(RecordCapture::count("Not clearing cache KCM:1000:99 for user alice: "), 1u);
        EXPECT_EQ(kcmCaches(context.get()), (std::vector<std::string>{alices, bobs}));
        registry.clearCCache("alice", alices);
        EXPECT_EQ(kcmCaches(context.get()), (std::vector<std::string>{bobs}));

        // A MEMORY cache lives in this process: removed without an owner.
        CraftedCreds creds(context.get(), "alice", REALM, ::time(nullptr) + 3600);
        KerberosCCache memory(context.get());
        ASSERT_EQ(krb5_cc_resolve(context.get(), "MEMORY:alice-session", &memory.cache), 0);
        memory.close = true;
        ASSERT_EQ(krb5_cc_initialize(context.get(), memory.cache, creds.creds.client), 0);
        ASSERT_EQ(krb5_cc_store_cred(context.get(), memory.cache, &creds.creds), 0);
        registry.clearCCache("nosuch", "MEMORY:alice-session");
        EXPECT_FALSE(vexo::ccacheHasCreds(context.get(), "MEMORY:alice-session"));
    });
}

// ---- cleanCCaches ----

TEST(CCacheCleanupSandbox, CleanCCachesTable)
{
    struct Case {
        const char* what;
        Settings settings;
        const char* file;  // under /tmp
        uid_t owner;
        const char* client;
        long age;
        bool tgt;
        krb5_enctype enctype;
        bool agent;
        uid_t live;  // 0: no process started
        bool removed;
        const char* cleared;  // "clear user authinfo" record expected, null: none
        const char* line;     // a record expected once, null: none
    } cases[] = {
        {"kiv: the system's cache of a user who left", {}, "krb5cc_kiv2741_AbC123", 2741, "dave", DAY, true, 18, true,
         0, true, "clear user authinfo dave (18)", nullptr},
        {"kiv: a foreign cache kept, its authentication data cleared", {}, "krb5cc_2741", 2741, "dave", DAY, true, 23,
         true, 0, false, "clear user authinfo dave (23)", nullptr},
        {"all: a foreign cache removed", {{"krb5.cache.clean", "ALL"}}, "krb5cc_2741", 2741, "dave", DAY, true, 18,
         true, 0, true, "clear user authinfo dave (18)", "cleanCCaches mode: 2"},
        {"no agent: removed, nothing cleared", {}, "krb5cc_kiv2741_AbC123", 2741, "dave", DAY, true, 18, false, 0,
         true, nullptr, nullptr},
        {"uid unknown to the directory", {{"krb5.cache.clean", "all"}}, "krb5cc_kiv2742_AbC123", 2742, "frank", DAY,
         true, 18, true, 0, false, nullptr, "uid 2742 is not an Active Directory user.  Skipping file"},
        {"uid answered negatively", {{"krb5.cache.clean", "all"}}, "krb5cc_kiv2744_AbC123", 2744, "gone", DAY, true,
         18, true, 0, false, nullptr, "uid 2744 is not an Active Directory user.  Skipping file"},
        {"excluded user", {{"krb5.cache.clean.exclusion", "Dave"}}, "krb5cc_kiv2741_AbC123", 2741, "dave", DAY, true,
         18, true, 0, false, nullptr, "User dave is in user defined exclusion list.  Not cleaning-up ccache"},
        {"infinite-renewal user", {{"krb5.cache.infinite.renewal.batch.users", "dave"}}, "krb5cc_kiv2741_AbC123",
         2741, "dave", DAY, true, 18, true, 0, false, nullptr,
         "User dave is in infinite renewal list. Not cleaning-up ccache"},
        {"logged-in user", {}, "krb5cc_kiv1000_AbC123", 1000, "alice", DAY, true, 18, true, 1000, false, nullptr,
         nullptr},
        {"user with live processes but no local account", {}, "krb5cc_kiv2743_AbC123", 2743, "erin", DAY, true, 18,
         true, 2743, false, nullptr, "erin has active processes running, preserving credentials cache."},
        {"force.max 7: an 8-day-old TGT of an excluded, listed, logged-in user",
         {{"krb5.cache.clean.force.max", "7"},
          {"krb5.cache.clean.exclusion", "alice"},
          {"krb5.cache.infinite.renewal.batch.users", "alice"}},
         "krb5cc_kiv1000_AbC123", 1000, "alice", 8 * DAY, true, 18, true, 1000, true,
         "clear user authinfo alice (18)",
         "ccache FILE:/tmp/krb5cc_kiv1000_AbC123 exceed max tgt life time, will be force cleaned-up"},
        {"force.max 7: a 6-day-old TGT of an excluded user",
         {{"krb5.cache.clean.force.max", "7"}, {"krb5.cache.clean.exclusion", "dave"}}, "krb5cc_kiv2741_AbC123", 2741,
         "dave", 6 * DAY, true, 18, true, 0, false, nullptr,
         "User dave is in user defined exclusion list.  Not cleaning-up ccache"},
        {"force.max unset: a 30-day-old TGT of an excluded user", {{"krb5.cache.clean.exclusion", "dave"}},
         "krb5cc_kiv2741_AbC123", 2741, "dave", 30 * DAY, true, 18, true, 0, false, nullptr,
         "User dave is in user defined exclusion list.  Not cleaning-up ccache"},
        {"force.max 7 does not override kiv mode", {{"krb5.cache.clean.force.max", "7"}}, "krb5cc_2741", 2741, "dave",
         8 * DAY, true, 18, true, 0, false, "clear user authinfo dave (18)", nullptr},
        {"a cache without a TGT", {{"krb5.cache.clean", "all"}}, "krb5cc_kiv2741_AbC123", 2741, "dave", DAY, false, 18,
         true, 0, false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cleanupSandbox().run([&] {
            CacheConf conf("[libdefaults]\n");
            apply(c.settings);
            KerberosContext context;
            const std::string path = std::string("/tmp/") + c.file;
            writeFileCache(context.get(), path, c.owner, c.client, c.age, c.tgt, c.enctype);
            if (c.agent)
                ADAgent::instance(true);
            CachedUsers users;
            addDirectoryUsers(users);
            std::unique_ptr<LiveProcess> session;
            if (c.live != 0)
                session = std::make_unique<LiveProcess>(c.live);
            RecordCapture agentRecords("base.adagent.user");
            RecordCapture capture(CACHE_CHANNEL, vexo::Logger::TRACE);
            Krb5CCacheRegistry::instance().cleanCCaches();
            EXPECT_EQ(exists(path), !c.removed);
            if (c.cleared != nullptr) {
                EXPECT_EQ(RecordCapture::count(c.cleared), 1u) << c.cleared;
            }
            EXPECT_EQ(RecordCapture::count("clear user authinfo"), c.cleared != nullptr ? 1u : 0u);
            if (c.line != nullptr) {
                EXPECT_EQ(RecordCapture::count(c.line), 1u) << c.line;
            }
            // No KCM service here: that walk ends quietly.
            EXPECT_EQ(RecordCapture::count("Next Kerberos ccache for type:1 is not available"), 1u);
        });
    }
}

// Both walks in one sweep: FILE first, then the service's caches.
TEST(CCacheCleanupSandbox, CleanCCachesSweepsKcmCachesToo)
{
    cleanupSandbox().run([] {
        KcmStandin kcm;
        CacheConf conf(vexo::test::kcmKrb5Conf(kcm.socketPath()));
        KerberosContext context;
        writeFileCache(context.get(), "/tmp/krb5cc_kiv2741_AbC123", 2741, "dave", DAY);
        const std::string davesKiv = writeKcmCache(context.get(), 2741, "dave");
        const std::string davesDefault = writeKcmCache(context.get(), 2741, "dave", "KCM:2741");
        const std::string strangers = writeKcmCache(context.get(), 2742, "frank");
        ASSERT_EQ(kcmCaches(context.get()).size(), 3u);
        ADAgent::instance(true);
        CachedUsers users;
        addDirectoryUsers(users);
        RecordCapture agentRecords("base.adagent.user");
        RecordCapture capture(CACHE_CHANNEL, vexo::Logger::TRACE);
        Krb5CCacheRegistry::instance().cleanCCaches();
        EXPECT_FALSE(exists("/tmp/krb5cc_kiv2741_AbC123"));
        std::vector<std::string> left{davesDefault, strangers};
        std::sort(left.begin(), left.end());
        EXPECT_EQ(kcmCaches(context.get()), left);
        // Three caches of dave (two removed, one kept in kiv mode) and none of 2742.
        EXPECT_EQ(RecordCapture::count("clear user authinfo dave (18)"), 3u);
        EXPECT_EQ(RecordCapture::count("uid 2742 is not an Active Directory user.  Skipping file"), 1u);
        EXPECT_EQ(RecordCapture::count("Next Kerberos ccache for type:0 is not available"), 1u);
        EXPECT_EQ(RecordCapture::count("Next Kerberos ccache for type:1 is not available"), 1u);
        (void)davesKiv;
    });
}

}  // namespace
