// The user helper's "uid" and "uname" index files in a private /var: keys,
// both lookups, the sizes line, the attribute list, the walks over a real
// cache file (the group helper's "gname" walk beside the users'), and the
// scheduled name-service cache refresh.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cache/bgpagedsearch.h"
#include "cache/dbstore.h"
#include "cache/enumeration_source.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/host_access.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/usergroupsoh.h"
#include "objecthelper/zonehier.h"
#include "tests/objecthelper/doubles/scripted_schema.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/objecthelper/support/index_files.h"
#include "tests/objecthelper/support/main_queue.h"
#include "tests/objecthelper/user_unit/user_fixture.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

ADObject userObject(const Guid& guid, const char* sam, const char* uid, const char* unixName)
{
    ADObject user(std::string("CN=") + sam + ",CN=Users,DC=vexolab,DC=test");
    user.setGuid(guid);
    user["_objectCategory"] = "Person";
    if (sam != nullptr)
        user["sAMAccountName"] = sam;
    if (uid != nullptr)
        user["_Uid"] = uid;
    if (unixName != nullptr)
        user["_UnixName"] = unixName;
    return user;
}

const char* const UID_INDEX = "/var/tolvenor/uid.idx";
const char* const NAME_INDEX = "/var/tolvenor/uname.idx";

TEST(UserIndexSandbox, UidKeys)
{
    tolvenor().run([] {
        UserObjectHelper& users = UserObjectHelper::instance();
        const std::vector<std::pair<const char*, const char*>> rows = {
            {"01750", "1000"}, {"0x3E8", "1000"}, {"-1", "4294967295"}, {"abc", "0"}};
        for (const auto& [value, key] : rows) {
            SCOPED_TRACE(value);
            users.clearAllIndexes();
            ADObject user = userObject(G1, "alice", value, nullptr);
            users.index(user);
            EXPECT_EQ(keysOf(UID_INDEX), std::vector<std::string>{key});
            users.clearIndexes(user);
            EXPECT_TRUE(keysOf(UID_INDEX).empty());
        }
        EXPECT_EQ(users.indexOfId(4294967295u), Guid());
    });
}

TEST(UserIndexSandbox, NameKeysAndUpnSetting)
{
    tolvenor().run([] {
        UserObjectHelper& users = UserObjectHelper::instance();
        ADObject alice = userObject(G1, "alice", "1000", "alice");
        alice["userPrincipalName"] = "alice@vexolab.test";
        users.index(alice);
        EXPECT_EQ(keysOf(NAME_INDEX), (std::vector<std::string>{"alice", "~:SAM:ALICE@VEXOLAB.TEST"}));
        EXPECT_EQ(users.indexOfId(1000), G1);

        // An "_AltKey" user: Unix keys to the alternate GUID, no SAM key, the
        // UPN key to the user's own GUID.
        ScopedKey upn("agentrix.cache.upn.index", "true", "false");
        ADObject alt = userObject(G2, "bob", "1001", "bob");
        alt["_AltKey"] = G3.toHex();
        alt["userPrincipalName"] = "bob@vexolab.test";
        users.index(alt);
        EXPECT_EQ(users.indexOf("bob"), G3);
        EXPECT_EQ(users.indexOfId(1001), G3);
        EXPECT_EQ(users.indexOf("userPrincipalName", "BOB@VEXOLAB.TEST", "VEXOLAB.TEST"), G2);
        EXPECT_TRUE(users.indexOf("sAMAccountName", "bob", "VEXOLAB.TEST").isNull());

        // The UPN key is erased whatever the setting says now.
        ScopedKey off("agentrix.cache.upn.index", "false", "false");
        users.clearIndexes(alt);
        ADObject other = userObject(G1, "carol", nullptr, nullptr);
        other["userPrincipalName"] = "carol@vexolab.test";
        users.index(other);
        EXPECT_EQ(keysOf(NAME_INDEX),
                  (std::vector<std::string>{"alice", "~:SAM:ALICE@VEXOLAB.TEST", "~:SAM:CAROL@VEXOLAB.TEST"}));

        testing::internal::CaptureStdout();
        users.printIndexSizes();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "UserObjectHelper nameIndex:3 idIndex:1\n");

        users.clearAllIndexes();
        EXPECT_TRUE(users.indexModified());
        EXPECT_TRUE(keysOf(NAME_INDEX).empty());
    });
}

TEST(UserIndexSandbox, LookupsByName)
{
    tolvenor().run([] {
        UserObjectHelper& users = UserObjectHelper::instance();
        ADObject alice = userObject(G1, "alice", "1000", "alice");
        alice["userPrincipalName"] = "alice@corp.test";
        {
            ScopedKey upn("agentrix.cache.upn.index", "true", "false");
            users.index(alice);
        }
        EXPECT_EQ(users.indexOf("alice"), G1);
        EXPECT_TRUE(users.indexOf("ALICE").isNull());
        // No Unix name "alice@vexolab.test": the SAM key answers.
        EXPECT_EQ(users.indexOf("alice@vexolab.test"), G1);
        EXPECT_EQ(users.indexOf("sAMAccountName", "alice", "vexolab.test"), G1);
        EXPECT_EQ(users.indexOf("sAMAccountName", "alice@vexolab.test", "other.test"), G1);
        EXPECT_EQ(users.indexOf("_UnixName", "alice", ""), G1);
        EXPECT_TRUE(users.indexOf("userPrincipalName", "alice@corp.test", "").isNull());  // index off
        EXPECT_TRUE(users.indexOf("cn", "alice", "vexolab.test").isNull());

        ScopedKey domains("agentrix.preferred.login.domains", "other.test vexolab.test", "");
        ScopedKey use("agentrix.cache.use.preferred.login.domains", "true", "false");
        RecordCapture capture("base.objecthelper.user");
        EXPECT_EQ(users.indexOf("alice"), G1);
        EXPECT_EQ(RecordCapture::count("Found GUID <" + G1.toHex() +
                                       "> in the cache, for the preferred login domain user alice@vexolab.test"),
                  1u);
        EXPECT_EQ(users.indexOf("sAMAccountName", "alice", "nowhere.test"), G1);
        EXPECT_EQ(RecordCapture::count("(attr = samAccountName) Found GUID"), 1u);

        // With the UPN index: a miss in the preferred domains is final.
        ScopedKey upn("agentrix.cache.upn.index", "true", "false");
        ScopedKey noUse("agentrix.cache.use.preferred.login.domains", "false", "false");
        EXPECT_TRUE(users.indexOf("alice").isNull());
        ScopedKey corp("agentrix.preferred.login.domains", "corp.test", "");
        EXPECT_EQ(users.indexOf("alice"), G1);
        EXPECT_EQ(users.indexOf("userPrincipalName", "Alice@Corp.Test", ""), G1);
    });
}

TEST(UserIndexSandbox, AttributeListOrderAndNames)
{
    tolvenor().run([] {
        EXPECT_EQ(UserObjectHelper::mapAttrName("SAMACCOUNTNAME"), "SAMACCOUNTNAME");
        auto schema = std::make_shared<ScriptedSchema>();
        schema->userNames = {"uidNumber", "loginShell"};
        {
            Lock lock(ZoneHierarchy::instance().hierarchyMutex);
            ZoneHierarchy::instance().levels = {ZoneLevel{}, ZoneLevel{ADObject(static_cast<ADObjectImpl*>(nullptr)), schema}};
        }
        ScopedKey custom("agentrix.custom.attributes.user", "employeeID", "");
        ScopedKey gecos("nss.gecos.attribute", "DisplayName", "gecos");
        std::vector<std::string> names;
        for (const char* const* name = UserObjectHelper::attrList(); *name != nullptr; ++name)
            names.emplace_back(*name);
        const std::vector<std::string> expected = {
            "objectCategory", "objectClass", "displayName", "cn", "uSNChanged", "sIDHistory", "sAMAccountName",
            "name", "primaryGroupID", "userPrincipalName", "servicePrincipalName", "userWorkstations",
            "userAccountControl", "msDS-User-Account-Control-Computed", "lockoutTime", "pwdLastSet",
            "accountExpires", "logonHours", "msDS-KeyVersionNumber", "homeDirectory", "homeDrive",
            "msDS-ResultantPSO", "msDS-UserPasswordExpiryTimeComputed", "uidNumber", "loginShell",
            "altSecurityIdentities", "mail", "department", "description", "mobile", "title", "telephoneNumber",
            "employeeID"};
        EXPECT_EQ(names, expected);
        EXPECT_EQ(UserObjectHelper::mapAttrName("SAMACCOUNTNAME"), "sAMAccountName");
        EXPECT_EQ(UserObjectHelper::mapAttrName("unknownName"), "unknownName");

        const char* const* before = UserObjectHelper::attrList();
        ScopedKey plain("nss.gecos.attribute", "gecos", "gecos");
        UserObjectHelper::resetAttrLists();
        EXPECT_EQ(UserObjectHelper::mapAttrName("SAMACCOUNTNAME"), "SAMACCOUNTNAME");
        std::vector<std::string> again;
        for (const char* const* name = UserObjectHelper::attrList(); *name != nullptr; ++name)
            again.emplace_back(*name);
        ASSERT_EQ(again.size(), expected.size() + 1);
        EXPECT_EQ(again[26], "gecos");
        EXPECT_EQ(std::string(before[26]), "mail");  // the retired list is unchanged
        EXPECT_EQ(UserObjectHelper::unixAttrList()[4], std::string("_Uid"));
    });
}

TEST(UserIndexSandbox, Walks)
{
    tolvenor().run([] {
        UserObjectHelper& users = UserObjectHelper::instance();
        DBStore store;
        VexoCache cache(&store);
        cache.setObjectHelper(&ADObjectHelper::instance());
        cache.open("/var/tolvenor/dc.cache", 2);
        TestHelperAgent agent(nullptr);
        agent.dcCache = &cache;

        std::string key;
        EXPECT_FALSE(users.getFirstById(key));
        EXPECT_FALSE(users.getFirstByName(key));

        ADObject sam = userObject(G1, "nix", nullptr, nullptr);
        cache.store(sam);
        users.index(sam);
        EXPECT_FALSE(users.getFirstByName(key));

        ADObject small = userObject(G2, "u999", "999", "b999");
        ADObject large = userObject(G3, "u1000", "1000", "\xC3\xBC" "ber");
        cache.store(small);
        cache.store(large);
        users.index(small);
        users.index(large);
        std::vector<std::string> ids;
        for (ADObject o = users.getFirstById(key); o; o = users.getNextById(key, key))
            ids.push_back(key);
        EXPECT_EQ(ids, (std::vector<std::string>{"1000", "999"}));
        std::vector<std::string> names;
        for (ADObject o = users.getFirstByName(key); o; o = users.getNextByName(key, key))
            names.push_back(key);
        EXPECT_EQ(names, (std::vector<std::string>{"b999", "\xC3\xBC" "ber"}));

        // A flushed object is skipped.
        cache.flush(G2);
        names.clear();
        for (ADObject o = users.getFirstByName(key); o; o = users.getNextByName(key, key))
            names.push_back(key);
        EXPECT_EQ(names, std::vector<std::string>{"\xC3\xBC" "ber"});
        EXPECT_EQ(users.getFirstByName(key).getGuid(), G3);
    });
}

ADObject groupObject(const Guid& guid, const char* name, const char* gid)
{
    ADObject group(std::string("CN=") + name + ",CN=Groups,DC=vexolab,DC=test");
    group.setGuid(guid);
    group["_objectCategory"] = "Group";
    group["_Gid"] = gid;
    group["_UnixName"] = name;
    group["canonicalName"] = std::string("vexolab.test/Groups/") + name;
    group["sAMAccountName"] = name;
    return group;
}

// The cache's enumerations walk the same indexes through the registered
// source, users and groups each in key order, and get the user helper's
// own attribute list, kept by pointer.
TEST(UserIndexSandbox, EnumerationSourceWalksTheUnixNameIndexes)
{
    tolvenor().run([] {
        UserObjectHelper& users = UserObjectHelper::instance();
        DBStore store;
        VexoCache cache(&store);
        cache.setObjectHelper(&ADObjectHelper::instance());
        cache.open("/var/tolvenor/dc.cache", 2);
        TestHelperAgent agent(nullptr);
        agent.dcCache = &cache;
        EnumerationSource& source = enumerationSource();

        std::string key;
        EXPECT_FALSE(source.indexFirst(HelperKind::User, key));
        for (ADObject user : {userObject(G1, "u1", "1001", "zed"), userObject(G2, "u2", "1002", "amy")}) {
            cache.store(user);
            users.index(user);
        }
        std::vector<std::string> names;
        for (ADObject o = source.indexFirst(HelperKind::User, key); o; o = source.indexNext(HelperKind::User, key, key))
            names.push_back(key);
        EXPECT_EQ(names, (std::vector<std::string>{"amy", "zed"}));

        // Groups: the Unix names only (no canonical or account keys), and
        // an indexed group the cache no longer holds is passed over.
        GroupObjectHelper& groups = GroupObjectHelper::instance();
        EXPECT_FALSE(source.indexFirst(HelperKind::Group, key));
        const Guid staff("3132333435363738393a3b3c3d3e3f40");
        const Guid admins("4142434445464748494a4b4c4d4e4f50");
        const Guid wheel("5152535455565758595a5b5c5d5e5f60");
        const std::vector<ADObject> stored = {groupObject(staff, "staff", "10001"),
                                              groupObject(admins, "admins", "10002"),
                                              groupObject(wheel, "wheel", "10003")};
        for (ADObject group : stored) {
            cache.store(group);
            groups.index(group);
        }
        cache.flush(wheel);
        std::vector<std::string> groupNames;
        std::vector<Guid> guids;
        for (ADObject o = source.indexFirst(HelperKind::Group, key); o;
             o = source.indexNext(HelperKind::Group, key, key)) {
            groupNames.push_back(key);
            guids.push_back(o.getGuid());
        }
        EXPECT_EQ(groupNames, (std::vector<std::string>{"admins", "staff"}));
        EXPECT_EQ(guids, (std::vector<Guid>{admins, staff}));

        const char* const* list = source.userAttrList();
        EXPECT_EQ(list, UserObjectHelper::attrList());
        EXPECT_TRUE(isStaticAttrList(list));
    });
}

TEST(UserIndexSandbox, NameServiceCacheRefresh)
{
    Sandbox sandbox;
    sandbox.overlay("/usr/share").seedDir("/var/tolvenor", 0755).seedDir("/usr/share/tolvenor/bin", 0755);
    sandbox.run([] {
        const char* const script = "/usr/share/tolvenor/bin/nscdrestart.sh";
        const char* const record = "/var/tolvenor/nscd.args";
        MainQueueScope events;
        EXPECT_EQ(ReConfigSystemServices("flush", true), -1);
        {
            std::ofstream out(script);
            out << "#!/bin/sh\necho \"$@\" >> " << record << "\n";
        }
        ASSERT_EQ(chmod(script, 0755), 0);
        UserObjectHelper::scheduleReConfigSystemServices();
        UserObjectHelper::scheduleReConfigSystemServices();
        ASSERT_EQ(events.queue->tasks().size(), 1u);
        events.queue->runFirstNow();
        // Not waited for: the script's line arrives a little later.
        std::string line;
        for (int i = 0; i < 100 && line.empty(); ++i) {
            std::ifstream in(record);
            std::getline(in, line);
            if (line.empty())
                usleep(50000);
        }
        EXPECT_EQ(line, "flush");
    });
}

TEST(UserIndexSandbox, MembershipBeforeTheRefreshCutOffHasExpired)
{
    tolvenor().run([] {
        AgentScope scope;
        RecordCapture capture("base.objecthelper.user.groups");
        ADObject user = userWith({{"_dn", "CN=alice,CN=Users,DC=vexo,DC=test"}});
        user["_MembershipAcquired"] = static_cast<int64_t>(netNow() - 100);
        EXPECT_FALSE(UserObjectHelper::instance().expiredGroup(user, 7, nullptr));
        ObjectHelper::setAllObjectsExpired(netNow() - 50);
        EXPECT_TRUE(UserObjectHelper::instance().expiredGroup(user, 7, nullptr));
        EXPECT_EQ(RecordCapture::count("Expired members: cachepurge"), 1u);
    });
}

TEST(UserIndexSandbox, MembershipOfAGroupObjectIsRecordedAsAFailedAssertion)
{
    tolvenor().seed("/var/tolvenor/adobject.txt", "").run([] {
        RecordCapture capture("lrpc.adobject");
        ADObject group = userWith({{"_dn", "CN=staff,CN=Users,DC=vexo,DC=test"}}, "Group");
        group["_groupSidList"] = "S-1-5-21-1-2-3-513";
        // The checks go on after the assertion; no agent: not expired.
        EXPECT_TRUE(isMembershipUpdated(group, 7));
        EXPECT_EQ(RecordCapture::count("assertion user.category() == AD_USER_CATEGORY || user.category() == "
                                       "AD_COMPUTER_CATEGORY failed, obj = "),
                  1u);
        std::ifstream in("/var/tolvenor/adobject.txt");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("CN=staff,CN=Users,DC=vexo,DC=test"), std::string::npos) << text;
    });
}

}  // namespace
}  // namespace vexo::test
