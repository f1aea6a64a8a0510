// The handler over cached zone accounts in a sandbox: a user's local
// groups, and the always-permit-login list (the file's bytes, mode and
// owner for each way the list is chosen, read back by the auditing module's
// reader; an unloaded handler, unsafe names and a full file system never
// replace the list with an empty, unsafe or partial one).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "lib/pelkit/zq_auditlevel.h"
#include "localacct/apu_list.h"
#include "localacct/handler.h"
#include "objecthelper/local_accounts.h"
#include "objecthelper/localacctobjecthelper.h"
#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "tests/fuzz/pkw_fuzz_context.h"
#include "tests/hostconfig/sandbox/hostconfig_sandbox.h"
#include "tests/objecthelper/zoneext_sandbox/cache_world.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

constexpr char kShare[] = "/etc/tolvenor/share";

// Role assignments as the authorization store would give them: every local
// account visible, the always-permit-login ones as scripted.
class ApuStore : public LocalAccountStore {
public:
    ApuStore() { installLocalAccountStore(this); }
    ~ApuStore() override { installLocalAccountStore(nullptr); }
    ApuStore(const ApuStore&) = delete;
    ApuStore& operator=(const ApuStore&) = delete;
    void getAssignmentsForLocal(LocalRoleAssignments& assignments, bool) override { assignments.allLocals = true; }
    long getCacheTime() override { return cacheTime; }
    bool getAlwaysPermitLoginRAs(LocalRoleAssignments& assignments) override
    {
        assignments = apu;
        return enabled;
    }
    LocalRoleAssignments apu;
    bool enabled = true;
    long cacheTime = 0;
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The names in the share directory other than the list.
std::vector<std::string> strayFiles()
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(kShare)) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name != "apu.lst" && name != "filler")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

bool permitted(const std::string& user)
{
    FILE* stream = std::fopen(kApuListPath, "r");
    if (stream == nullptr)
        return false;
    FuzzClientContext context;
    const int answer = zqApuListNames(context.get(), stream, user.c_str());
    std::fclose(stream);
    return answer == 1;
}

ADObject zoneObject(LocalAccountObjectHelper& helper, const std::string& name, const std::string& id, int state,
                    const ADValues& members = {})
{
    ADObject object;
    object["_UnixName"] = name;
    object["_State"] = state;
    object["_Gid"] = id;
    if (&helper == &LocalUserObjectHelper::instance()) {
        object["_Uid"] = id;
        object["_HomeDirectory"] = "/home/" + name;
        object["_LoginShell"] = "/bin/sh";
    } else {
        object["_Members"] = members;
    }
    helper.makeLocalAccountObject(object);
    return object;
}

// Zone users "u1" (member of the enabled "zops") and "u2", both with the
// primary group of the removed "zgone"; "u3" with the enabled primary group
// "zprim", listed in "za" and "zb"; "u4" in REMOVE state, listed in "za".
void cacheZoneAccounts(CacheWorld& world)
{
    LocalUserObjectHelper& users = LocalUserObjectHelper::instance();
    LocalGroupObjectHelper& groups = LocalGroupObjectHelper::instance();
    ADObject u3 = zoneObject(users, "u3", "7300", 1);
    ADObject u4 = zoneObject(users, "u4", "7400", 3);
    u4["_Gid"] = "7300";
    std::vector<ADObject> userObjects = {zoneObject(users, "u1", "7100", 1), zoneObject(users, "u2", "7100", 1), u3,
                                         u4};
    std::vector<ADObject> groupObjects = {
        zoneObject(groups, "zgone", "7100", 3), zoneObject(groups, "zops", "7200", 1, {"u1"}),
        zoneObject(groups, "zprim", "7300", 1), zoneObject(groups, "za", "7310", 1, {"u3", "u4"}),
        zoneObject(groups, "zb", "7320", 1, {"u3"})};
    for (ADObject& object : userObjects)
        world.cache.store(object);
    for (ADObject& object : groupObjects)
        world.cache.store(object);
    updateSearchMarker(users, userObjects, DS_LOCAL_USER, false);
    updateSearchMarker(groups, groupObjects, DS_LOCAL_GROUP, false);
}

Sandbox apuSandbox(bool auditingProduct)
{
    Sandbox sandbox;
    sandbox.overlay("/usr/share")
        .seed("/etc/passwd", "root:x:0:0:root:/root:/bin/bash\nalice:x:1000:1000:Alice:/home/alice:/bin/bash\n"
                             "bob:x:1001:1001:Bob:/home/bob:/bin/sh\n")
        .seed("/etc/group", "root:x:0:\nalice:x:1000:\nbob:x:1001:\nstaff:x:50:alice,bob\n")
        .seedDir(kShare);
    if (auditingProduct)
        sandbox.seed(kAuditingMarkerPath, "1.0\n");
    return sandbox;
}

// Runs body with the zone's system rights as given, local account
// management on and the zone accounts cached.
void runApu(bool auditingProduct, bool sysRights, const std::function<void(ApuStore&)>& body)
{
    apuSandbox(auditingProduct).run([&] {
        Props().put("kset.files.disabled", "true");
        Props().put("agentrix.local.account.manage", "true");
        ::unlink("/etc/shadow");
        CacheWorld world;
        cacheZoneAccounts(world);
        ZoneHierarchy::instance().hierarchical = sysRights;
        ApuStore store;
        body(store);
    });
}

void expectList(const std::string& expected, const char* what)
{
    EXPECT_EQ(readFile(kApuListPath), expected) << what;
    struct stat st {};
    ASSERT_EQ(::stat(kApuListPath, &st), 0) << what;
    EXPECT_EQ(st.st_mode & 07777, 0644U) << what;
    EXPECT_EQ(st.st_uid, 0U) << what;
    EXPECT_EQ(st.st_gid, 0U) << what;
    EXPECT_TRUE(strayFiles().empty()) << what;
}

LocalRoleAssignments assigned(std::set<std::string> groups, std::set<std::string> users, bool allLocals = false)
{
    LocalRoleAssignments assignments;
    assignments.groups = std::move(groups);
    assignments.users = std::move(users);
    assignments.allLocals = allLocals;
    return assignments;
}

TEST(LocalAccountUserGroups, ZoneAccounts)
{
    runApu(true, true, [](ApuStore&) {
        LocalAccountHandler& handler = LocalAccountHandler::instance();
        std::set<std::string> groups;
        EXPECT_TRUE(handler.getLocalUserGroups("u3", "7300", groups));
        EXPECT_EQ(groups, (std::set<std::string>{"za", "zb", "zprim"}));
        groups.clear();
        EXPECT_TRUE(handler.getLocalUserGroups("u3", "7310", groups));
        EXPECT_EQ(groups, (std::set<std::string>{"za", "zb"})) << "the primary group once";
        groups.clear();
        EXPECT_TRUE(handler.getLocalUserGroups("u3", "07300", groups));
        EXPECT_EQ(groups, (std::set<std::string>{"za", "zb"})) << "leading zeros: no primary group";
        groups.clear();
        RecordCapture capture("base.lah");
        EXPECT_FALSE(handler.getLocalUserGroups("u4", "7300", groups));
        EXPECT_TRUE(groups.empty());
        EXPECT_EQ(capture.count("ignoring role assignments to local user u4 of REMOVE state"), 1U);
        EXPECT_TRUE(handler.getLocalUserGroups("u1", "7100", groups));
        EXPECT_EQ(groups, (std::set<std::string>{"zops"}));
        EXPECT_EQ(capture.count("local user u1 will not be treated as member of primary group zgone of state 3"), 1U);
    });
}

TEST(ApuList, EveryoneWithoutSysRightsOrAuditingProduct)
{
    runApu(true, false, [](ApuStore& store) {
        store.apu = assigned({}, {"alice"});
        writeFile(kApuListPath, "old::::::\n");
        RecordCapture capture("base.lah");
        EXPECT_TRUE(UpdateAlwaysPermitLoginUsersFile(nullptr));
        expectList("+::::::\n", "zone without system rights");
        EXPECT_EQ(capture.count("Zone does not support sysrights, all users are APU"), 1U);
        EXPECT_TRUE(permitted("anyone"));
        writeFile(kApuListPath, "old::::::\n");
        EXPECT_TRUE(InitAlwaysPermitLoginUsersFile());
        expectList("+::::::\n", "init rewrites a list for a zone without system rights");
    });
    runApu(false, true, [](ApuStore& store) {
        store.apu = assigned({}, {"alice"});
        RecordCapture capture("base.lah");
        EXPECT_TRUE(UpdateAlwaysPermitLoginUsersFile(nullptr));
        expectList("+::::::\n", "no auditing product");
        EXPECT_EQ(capture.count("ZQ does not support AuditRequired, all users are APU."), 1U);
    });
}

TEST(ApuList, ChosenUsers)
{
    runApu(true, true, [](ApuStore& store) {
        struct Row {
            const char* what;
            LocalRoleAssignments assignments;
            const char* list;
        };
        const Row rows[] = {
            {"name and group both", assigned({"staff"}, {"alice"}), "alice::::::\nbob::::::\n"},
            {"removed primary group, another assigned group", assigned({"zgone", "zops"}, {}), "u1::::::\n"},
            {"removed primary group alone", assigned({"zgone"}, {}), ""},
            {"all locals", assigned({}, {}, true), "+::::::\n"},
            {"no APU", assigned({"nobody"}, {"zed"}), ""},
        };
        for (const Row& row : rows) {
            EXPECT_TRUE(UpdateAlwaysPermitLoginUsersFile(&row.assignments)) << row.what;
            expectList(row.list, row.what);
        }
        store.apu = assigned({}, {"bob"});
        EXPECT_TRUE(UpdateAlwaysPermitLoginUsersFile(nullptr));
        expectList("bob::::::\n", "asked of the store");
        EXPECT_TRUE(permitted("bob"));
        EXPECT_FALSE(permitted("alice"));
        EXPECT_FALSE(permitted("u1"));

        store.enabled = false;
        RecordCapture capture("base.lah");
        EXPECT_FALSE(UpdateAlwaysPermitLoginUsersFile(nullptr));
        expectList("bob::::::\n", "no assignments: the list stays");
        EXPECT_EQ(capture.count("The APU list file is not updated."), 1U);
        EXPECT_TRUE(InitAlwaysPermitLoginUsersFile());
        EXPECT_EQ(capture.count("No need to update APU list."), 1U);
        expectList("bob::::::\n", "init leaves an existing list");
    });
}

TEST(ApuList, UnloadedHandlerLeavesTheList)
{
    runApu(true, true, [](ApuStore& store) {
        store.apu = assigned({}, {"alice"});
        writeFile(kApuListPath, "old::::::\n");
        ::unlink("/etc/passwd");
        RecordCapture capture("base.lah");
        EXPECT_FALSE(UpdateAlwaysPermitLoginUsersFile(nullptr));
        EXPECT_EQ(readFile(kApuListPath), "old::::::\n");
        EXPECT_EQ(capture.count("The APU list file is not updated."), 1U);
    });
}

TEST(ApuList, UnsafeNamesNeverWritten)
{
    runApu(true, true, [](ApuStore&) {
        writeFile("/etc/passwd", "root:x:0:0:root:/root:/bin/bash\n+::::::\nalice:x:1000:1000::/home/alice:/bin/sh\n");
        LocalRoleAssignments assignments;
        assignments.uids = {"", "1000"};
        EXPECT_TRUE(UpdateAlwaysPermitLoginUsersFile(&assignments));
        expectList("alice::::::\n", "a NIS line is no user to list");
        EXPECT_FALSE(permitted("mallory"));
        EXPECT_TRUE(WriteAlwaysPermitLoginUsersFile({"", "-x", "+", "a:b", "c\nd", "ok"}));
        expectList("ok::::::\n", "only \"+\" alone stands for everyone");
    });
}

TEST(ApuList, FullFileSystemKeepsTheOldList)
{
    apuSandbox(true).run([] {
        ASSERT_EQ(::mount("tmpfs", kShare, "tmpfs", 0, "size=64k,mode=0755"), 0);
        writeFile(kApuListPath, "old::::::\n");
        {
            std::ofstream filler(std::string(kShare) + "/filler", std::ios::binary);
            const std::string block(4096, 'x');
            for (int i = 0; i < 64 && filler.good(); ++i)
                filler << block << std::flush;
        }
        std::set<std::string> names;
        for (int i = 0; i < 4000; ++i)
            names.insert("user" + std::to_string(i));
        RecordCapture capture("base.lah");
        EXPECT_FALSE(WriteAlwaysPermitLoginUsersFile(names));
        EXPECT_EQ(readFile(kApuListPath), "old::::::\n");
        EXPECT_TRUE(strayFiles().empty());
        EXPECT_EQ(capture.count("Cannot write APU list file /etc/tolvenor/share/apu.lst. Error: "), 1U);
    });
}

// A reload with management on writes the cached zone accounts into the
// account files, which the shadow tools accept.
TEST(LocalAccountZoneReload, CachedAccountsReachTheFiles)
{
    Sandbox sandbox;
    sandbox.hostname("vxhost")
        .seed("/etc/passwd", "root:x:0:0:root:/root:/bin/bash\nalice:x:1000:1000:Alice:/home/alice:/bin/bash\n")
        .seed("/etc/shadow", "root:*:19000:0:99999:7:::\nalice:*:19000:0:99999:7:::\n", 0640, 0, 42)
        .seed("/etc/group", "root:x:0:\nalice:x:1000:\n");
    sandbox.run([] {
        Props().put("kset.files.disabled", "true");
        Props().put("agentrix.local.account.manage", "true");
        Props().put("agentrix.local.account.notification.cli", "/etc/tolvenor/missing-command");
        CacheWorld world;
        LocalUserObjectHelper& users = LocalUserObjectHelper::instance();
        LocalGroupObjectHelper& groups = LocalGroupObjectHelper::instance();
        std::vector<ADObject> userObjects = {zoneObject(users, "zed", "2000", 1), zoneObject(users, "alice", "1000", 3)};
        std::vector<ADObject> groupObjects = {zoneObject(groups, "zeds", "2000", 1, {"zed"})};
        for (ADObject& object : userObjects)
            world.cache.store(object);
        for (ADObject& object : groupObjects)
            world.cache.store(object);
        updateSearchMarker(users, userObjects, DS_LOCAL_USER, false);
        updateSearchMarker(groups, groupObjects, DS_LOCAL_GROUP, false);
        ApuStore store;
        store.cacheTime = 1;
        for (const char* lock : {"/etc/ptmp", "/etc/gtmp", "/etc/group.lock"})
            (void)::unlink(lock);

        LocalAccountHandler::instance().reload(false);
        EXPECT_EQ(readFile("/etc/passwd"), "root:x:0:0:root:/root:/bin/bash\nzed:x:2000:2000::/home/zed:/bin/sh\n");
        const std::string shadow = readFile("/etc/shadow");
        EXPECT_EQ(shadow.find("alice:"), std::string::npos);
        EXPECT_EQ(shadow.rfind("zed:", 0) == 0 || shadow.find("\nzed:") != std::string::npos, true) << shadow;
        EXPECT_EQ(readFile("/etc/group"), "root:x:0:\nalice:x:1000:\nzeds:x:2000:zed\n");
        EXPECT_EQ(runProgram({"/usr/sbin/pwck", "-r", "-q", "/etc/passwd", "/etc/shadow"}).status, 0);
        writeFile("/tmp/gshadow.check", "root:*::\nalice:!::\nzeds:!::zed\n");
        EXPECT_EQ(runProgram({"/usr/sbin/grpck", "-r", "/etc/group", "/tmp/gshadow.check"}).status, 0);
        EXPECT_EQ(runProgram({"/usr/bin/getent", "-s", "files", "passwd", "zed"}).out,
                  "zed:x:2000:2000::/home/zed:/bin/sh\n");
        std::set<std::string> names;
        EXPECT_TRUE(LocalAccountHandler::instance().getLocalUserGroups("zed", "2000", names));
        EXPECT_EQ(names, (std::set<std::string>{"zeds"}));
    });
}

}  // namespace
}  // namespace vexo::test
