// The zone accounts read back from a real object cache (under the private
// /var/tolvenor of a sandbox): the objects the "LocalUser" and "LocalGroup"
// markers list enter a reload's maps by name length, role visibility and
// state; a malformed object costs only itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "localacct/handler.h"
#include "objecthelper/local_accounts.h"
#include "objecthelper/localacctobjecthelper.h"
#include "tests/objecthelper/zoneext_sandbox/cache_world.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

using Handler = LocalAccountHandler;

ADObject zoneUser(const std::string& name, const std::string& uid, const char* state, const std::string& gid = "5000")
{
    ADObject user;
    user["_UnixName"] = name;
    user["_Uid"] = uid;
    user["_Gid"] = gid;
    user["_GECOS"] = "Zone " + name;
    user["_HomeDirectory"] = "/home/" + name;
    user["_LoginShell"] = "/bin/sh";
    if (state != nullptr)
        user["_State"] = state;
    LocalUserObjectHelper::instance().makeLocalAccountObject(user);
    return user;
}

ADObject zoneGroup(const std::string& name, const std::string& gid, const char* state, const ADValues& members)
{
    ADObject group;
    group["_UnixName"] = name;
    group["_Gid"] = gid;
    group["_State"] = state;
    group["_Members"] = members;
    LocalGroupObjectHelper::instance().makeLocalAccountObject(group);
    return group;
}

// Stores the objects and lists them (and the uncached GUIDs) in the marker.
void cacheList(CacheWorld& world, DSObjectType type, std::vector<ADObject> objects, const std::vector<ADObject>& uncached = {})
{
    for (ADObject& object : objects)
        world.cache.store(object);
    for (const ADObject& object : uncached)
        objects.push_back(object);
    updateSearchMarker(type == DS_LOCAL_USER ? static_cast<ObjectHelper&>(LocalUserObjectHelper::instance())
                                             : LocalGroupObjectHelper::instance(),
                       objects, type, false);
}

struct Maps {
    Handler::UserMap usersByName, usersByUid;
    Handler::GroupMap groupsByName, groupsByGid;

    void fileUser(const std::string& name, const std::string& uid)
    {
        auto user = std::make_shared<Handler::LocalUser>();
        user->name = name;
        user->uid = uid;
        user->gid = uid;
        usersByName[name] = user;
        usersByUid[uid] = user;
    }
    void fileGroup(const std::string& name, const std::string& gid, std::vector<std::string> members = {})
    {
        auto group = std::make_shared<Handler::LocalGroup>();
        group->name = name;
        group->gid = gid;
        group->members = std::move(members);
        groupsByName[name] = group;
        groupsByGid[gid] = group;
    }
    void load(Handler& handler, LocalRoleAssignments& assignments)
    {
        handler.addGroups2Maps(groupsByName, groupsByGid);
        handler.addUsers2Maps(usersByName, usersByUid, groupsByName, groupsByGid, assignments);
    }
    std::vector<std::string> zoneUsers() const
    {
        std::vector<std::string> names;
        for (const auto& [name, user] : usersByName)
            if (user->origin == LOCAL_ORIGIN_ZONE) {
                names.push_back(name);
            }
        return names;
    }
};

LocalRoleAssignments allLocals()
{
    LocalRoleAssignments assignments;
    assignments.allLocals = true;
    return assignments;
}

TEST(LocalAccountZoneLoaders, NoMarkerNoAgent)
{
    Handler handler(AccountFilePaths{"/nonexistent/passwd", "/nonexistent/shadow", "/nonexistent/group"});
    Maps maps;
    LocalRoleAssignments assignments = allLocals();
    RecordCapture capture("base.lah");
    maps.load(handler, assignments);
    EXPECT_TRUE(maps.usersByName.empty());
    EXPECT_EQ(capture.count("Local user search marker not found"), 1U);
    EXPECT_EQ(capture.count("Local group search marker not found"), 1U);
}

TEST(LocalAccountZoneLoaders, NameLength)
{
    inSandbox([] {
        CacheWorld world;
        Handler handler;
        cacheList(world, DS_LOCAL_USER,
                  {zoneUser(std::string(32, 'a'), "3001", "1"), zoneUser(std::string(33, 'b'), "3002", "1"),
                   zoneUser(std::string(16, 'c'), "3003", "1"), zoneUser(std::string(17, 'd'), "3004", "1")});
        struct Row {
            const char* disallow;
            const char* override;
            std::vector<std::string> added;
            const char* skipped;
        };
        const Row rows[] = {
            {"false", "", {std::string(32, 'a'), std::string(33, 'b'), std::string(16, 'c'), std::string(17, 'd')}, nullptr},
            {"true", "", {std::string(32, 'a'), std::string(16, 'c'), std::string(17, 'd')}, "exceeded max login length 32"},
            {"true", "0x10", {std::string(16, 'c')}, "exceeded max login length 16"},
            {"true", "0", {std::string(32, 'a'), std::string(16, 'c'), std::string(17, 'd')}, "exceeded max login length 32"},
            {"true", "letters", {std::string(32, 'a'), std::string(16, 'c'), std::string(17, 'd')}, "exceeded max login length 32"},
        };
        for (const Row& row : rows) {
            ScopedKey disallow("agentrix.user.name.max.exceed.disallow", row.disallow);
            ScopedKey override("agentrix.user.name.max.override", row.override);
            RecordCapture capture("base.lah");
            Maps maps;
            LocalRoleAssignments assignments = allLocals();
            maps.load(handler, assignments);
            EXPECT_EQ(maps.zoneUsers(), row.added) << row.disallow << " " << row.override;
            if (row.skipped != nullptr) {
                EXPECT_GE(capture.count(row.skipped), 1U) << row.override;
            }
            EXPECT_EQ(capture.count("userGuidList.size():4, userObjList.size():4"), 1U);
        }
    });
}

TEST(LocalAccountZoneLoaders, VisibilityAndState)
{
    inSandbox([] {
        CacheWorld world;
        Handler handler;
        ADObject twin = zoneUser("twin", "3101", "1");
        ADObject twinAgain = zoneUser("twin", "3102", "1");
        GuidBytes other{};
        other.b[0] = 0x42;
        twinAgain.setGuid(Guid(other));
        cacheList(world, DS_LOCAL_USER,
                  {zoneUser("byname", "3001", "1"), zoneUser("byuid", "3002", "2"),
                   zoneUser("byprimary", "3003", "1", "7000"), zoneUser("bymember", "3004", "3"),
                   zoneUser("viaremoved", "3005", "1", "7100"), zoneUser("hidden", "3006", "3"),
                   zoneUser("four", "3007", "4"), zoneUser("zero", "3008", "0"), zoneUser("nostate", "3009", nullptr),
                   twin, twinAgain});
        cacheList(world, DS_LOCAL_GROUP,
                  {zoneGroup("zenabled", "7000", "1", {"bymember"}), zoneGroup("zremoved", "7100", "3", {"viaremoved"})});
        LocalRoleAssignments assignments;
        assignments.users = {"byname", "twin", "four", "zero", "nostate"};
        assignments.uids = {"3002"};
        assignments.groups = {"zenabled", "zremoved"};
        RecordCapture capture("base.lah");
        Maps maps;
        maps.load(handler, assignments);
        EXPECT_EQ(maps.zoneUsers(), (std::vector<std::string>{"bymember", "byname", "byprimary", "byuid", "twin"}));
        EXPECT_EQ(capture.count("Found visible role for user byname by unix name"), 1U);
        EXPECT_EQ(capture.count("Found visible role for user byuid by uid"), 1U);
        EXPECT_EQ(capture.count("Found visible role for user byprimary by primary group id"), 1U);
        EXPECT_EQ(capture.count("Found visible role for user bymember by group membership"), 1U);
        EXPECT_EQ(capture.count("Found no visible role assigned to managed local user viaremoved"), 1U);
        EXPECT_EQ(capture.count("Found no visible role assigned to managed local user hidden"), 1U)
            << "a REMOVE user without a role";
        EXPECT_EQ(capture.count("Found no visible role assigned to managed local user twin"), 1U)
            << "the name was erased by the first twin";
        EXPECT_EQ(maps.usersByName["twin"]->uid, "3101");
        EXPECT_EQ(capture.count("Ignore managed local user four of unrecognized state 4"), 1U);
        EXPECT_EQ(capture.count("Ignore managed local user zero of unrecognized state 0"), 1U);
        EXPECT_EQ(capture.count("Ignore managed local user nostate of unrecognized state "), 1U);
        EXPECT_TRUE(assignments.users.empty()) << "every name found is erased, before the state is read";
        EXPECT_EQ(maps.usersByName["byuid"]->state, LOCAL_STATE_DISABLED);
        EXPECT_EQ(maps.usersByName["bymember"]->state, LOCAL_STATE_REMOVED);
        EXPECT_EQ(maps.usersByName["byname"]->gecos, "Zone byname");
        EXPECT_EQ(maps.usersByName["byname"]->home, "/home/byname");
        EXPECT_EQ(maps.usersByName["byname"]->shell, "/bin/sh");
        EXPECT_EQ(maps.usersByName["byname"]->origin, LOCAL_ORIGIN_ZONE);
        EXPECT_EQ(capture.count("Added managed local user byname to user map"), 1U);

        RecordCapture none("base.lah");
        LocalRoleAssignments empty;
        Maps hiddenMaps;
        hiddenMaps.load(handler, empty);
        EXPECT_TRUE(hiddenMaps.zoneUsers().empty()) << "empty assignments: no zone user";
    });
}

TEST(LocalAccountZoneLoaders, MapsReplacedByNameAndUid)
{
    inSandbox([] {
        CacheWorld world;
        Handler handler;
        ADObject uncached = zoneUser("ghost", "3999", "1");
        cacheList(world, DS_LOCAL_USER, {zoneUser("alice", "2000", "1"), zoneUser("dave", "3000", "1")}, {uncached});
        cacheList(world, DS_LOCAL_GROUP,
                  {zoneGroup("staff", "7050", "1", {"alice"}), zoneGroup("gone", "7060", "3", {"alice"}),
                   zoneGroup("half", "7070", "2", {"alice"})});
        Maps maps;
        maps.fileUser("alice", "1000");
        maps.fileGroup("staff", "1050", {"root"});
        LocalRoleAssignments assignments = allLocals();
        RecordCapture capture("base.lah");
        maps.load(handler, assignments);
        EXPECT_EQ(capture.count("userGuidList.size():3, userObjList.size():2"), 1U);
        EXPECT_EQ(capture.count("groupGuidList.size():3, groupObjList.size():3"), 1U);
        EXPECT_EQ(capture.count("Found visible role"), 0U) << "all locals: no visibility message";
        EXPECT_EQ(maps.usersByName["alice"]->uid, "2000");
        EXPECT_EQ(maps.usersByUid["2000"]->origin, LOCAL_ORIGIN_ZONE);
        EXPECT_EQ(maps.usersByUid["1000"]->origin, LOCAL_ORIGIN_FILE) << "the file record stays under its uid";
        EXPECT_EQ(maps.groupsByName["staff"]->gid, "7050");
        EXPECT_EQ(maps.groupsByGid["1050"]->origin, LOCAL_ORIGIN_FILE);
        EXPECT_EQ(maps.groupsByName["gone"]->members, std::vector<std::string>{});
        EXPECT_EQ(capture.count("Added managed local group gone to local group map without members"), 1U);
        EXPECT_EQ(capture.count("Added managed local group staff to local group map with members"), 1U);
        EXPECT_EQ(capture.count("Ignore managed local group half of unrecognized state 2"), 1U);
        EXPECT_EQ(maps.groupsByName.count("half"), 0U);

        handler.setLocalUserGroups(maps.usersByName, maps.usersByUid, maps.groupsByName, maps.groupsByGid);
        EXPECT_EQ(maps.usersByName["alice"]->groups, (std::set<std::string>{"staff"}));
        EXPECT_EQ(capture.count("as member of group gone"), 0U) << "a REMOVE group keeps no members";
    });
}

TEST(LocalAccountZoneLoaders, MalformedObjectCostsOnlyItself)
{
    inSandbox([] {
        CacheWorld world;
        Handler handler;
        ADObject nameless = zoneUser("", "3100", "3");
        nameless.removeAttribute("_UnixName");
        GuidBytes bytes{};
        bytes.b[15] = 0x07;
        nameless.setGuid(Guid(bytes));
        ADObject colon = zoneUser("bad:name", "3101", "1");
        ADObject rootUid = zoneUser("toor", "0", "1");
        cacheList(world, DS_LOCAL_USER, {zoneUser("first", "3001", "1"), nameless, colon, rootUid, zoneUser("last", "3002", "1")});
        ADObject namelessGroup = zoneGroup("", "7001", "3", {});
        namelessGroup.removeAttribute("_UnixName");
        namelessGroup.setGuid(Guid(bytes));
        cacheList(world, DS_LOCAL_GROUP, {namelessGroup, zoneGroup("fine", "7002", "1", {"first"})});
        Maps maps;
        LocalRoleAssignments assignments = allLocals();
        RecordCapture capture("base.lah");
        maps.load(handler, assignments);
        EXPECT_EQ(maps.zoneUsers(), (std::vector<std::string>{"first", "last"}));
        EXPECT_EQ(maps.groupsByName.count("fine"), 1U);
        EXPECT_EQ(capture.count("Ignore managed local user without _UnixName (000000000000000000000000000000" "07)"), 1U);
        EXPECT_EQ(capture.count("Ignore managed local group without _UnixName (000000000000000000000000000000" "07)"), 1U);
        EXPECT_EQ(capture.count("Ignoring managed local user bad:name: field _UnixName cannot be written"), 1U);
        EXPECT_EQ(capture.count("Ignoring managed local user toor: it would change a uid/gid 0 account"), 1U);
    });
}

}  // namespace
}  // namespace vexo::test
