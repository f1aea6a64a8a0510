// The zone profile of fetched objects through the levels of the hierarchy:
// the nearest extension wins, farther ones fill in inheritable attributes;
// outages cost one level; identities clashing with nearer zones and
// over-long names are refused; the after-extension rules.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"
#include "tests/objecthelper/doubles/level_schema.h"
#include "tests/objecthelper/doubles/null_binding.h"
#include "tests/objecthelper/doubles/scripted_access.h"
#include "tests/objecthelper/doubles/scripted_cache_binding.h"
#include "tests/objecthelper/doubles/scripted_overrides.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace vexo::test {
namespace {

const std::string EXTENDED_USER = "CN=vx-u1,CN=Users,DC=vexo,DC=test";

ADObject user(const std::string& dn = EXTENDED_USER)
{
    ADObject object(dn);
    object["_objectCategory"] = "Person";
    object["sAMAccountName"] = firstRDNValue(dn);
    object["_ExtensionsFilter"] = 1;
    return object;
}

// A full Unix identity on an extension.
void identity(ADObject& extension, const std::string& name, int uid)
{
    extension["_UnixName"] = name;
    extension["_Uid"] = uid;
    extension["_Gid"] = uid;
    extension["_HomeDirectory"] = "/home/" + name;
    extension["_LoginShell"] = "/bin/bash";
}

// Four levels, every one with a schema; the store makes every user visible.
struct Levels {
    Levels(bool hierarchical = true)
    {
        for (int level = 0; level < 4; ++level)
            at.push_back(std::make_shared<LevelSchema>(level));
        setLevels({at[0], at[1], at[2], at[3]}, hierarchical);
        scriptedStore().sysRights = [](ADObject&, uint32_t& rights, bool& visible) {
            rights = 3;
            visible = true;
            return true;
        };
    }
    std::vector<std::shared_ptr<LevelSchema>> at;
    NullBinding binding;
    TestHelperAgent agent{nullptr};
};

void inChild(const std::function<void()>& body)
{
    runInChild([&] {
        Props().put("kset.files.disabled", "true");
        body();
    });
}

TEST(ZoneExtension, NearestLevelWinsFartherFillsIn)
{
    inChild([] {
        Levels zones;
        ADObject& near = zones.at[1]->extend(EXTENDED_USER, 0x11, "4711");
        near["_UnixName"] = "vx-u1";
        near["_Uid"] = 5001;
        near["_Gid"] = 5001;
        near["_HomeDirectory"] = "/home/vx-u1";
        ADObject& far = zones.at[3]->extend(EXTENDED_USER, 0x03);
        far["_LoginShell"] = "/bin/zsh";
        far["_Uid"] = 9999;
        ADObject object = user();
        CacheOps ops = 0;
        ADObject extended = ZoneHierarchy::instance().fetchAndExtend(object, zones.binding, ops);
        ASSERT_TRUE(extended);
        EXPECT_EQ(entryValue(extended, "_Uid"), "5001") << "the nearest level wins";
        EXPECT_EQ(entryValue(extended, "_LoginShell"), "/bin/zsh") << "only level 3 sets it";
        EXPECT_EQ(entryValue(extended, "_depth"), "1");
        const std::string nearHex = near.getGuid().toHex();
        const std::string farHex = far.getGuid().toHex();
        const ADValues expected{farHex, nearHex};
        EXPECT_EQ(extended["_ObjectExtended"].m_values, expected) << "sorted";
        EXPECT_EQ(entryValue(extended, ("_extendedObjUSN" + nearHex).c_str()), "4711");
        EXPECT_TRUE(extended.attributeExists("_extendedObjUSN" + farHex, false));
        EXPECT_EQ(entryValue(extended, "_ExtensionsApplied"), "1");
        EXPECT_FALSE(extended.attributeExists("_AltKey", false));
    });
}

TEST(ZoneExtension, LevelsAskedAndSkipped)
{
    struct Row {
        const char* what;
        const char* category;
        bool preAtLevel1;
        bool schemaAtLevel0;
        const char* depth;  // "" : no answer
        const char* logged;
    };
    const Row rows[] = {
        {"a computer reads level 1 only", "Computer", true, true, "1", "fetchAndExtend zone level 1"},
        {"no schema at level 0", "Person", true, false, "1", "fetchAndExtend, no schema at level 0"},
        {"preExtendObject false skips silently", "Person", false, true, "2", "fetchAndExtend found extension : 2"},
    };
    for (const Row& row : rows) {
        inChild([&] {
            Levels zones;
            if (!row.schemaAtLevel0)
                setLevels({nullptr, zones.at[1], zones.at[2], zones.at[3]}, true);
            identity(zones.at[0]->extend(EXTENDED_USER, 0x10), "level0", 4000);
            identity(zones.at[1]->extend(EXTENDED_USER, 0x11), "level1", 4001);
            identity(zones.at[2]->extend(EXTENDED_USER, 0x12), "level2", 4002);
            zones.at[0]->pre = row.preAtLevel1;
            zones.at[1]->pre = row.preAtLevel1;
            ADObject object = user();
            object["_objectCategory"] = row.category;
            RecordCapture capture("base.zonehier");
            CacheOps ops = 0;
            ADObject extended = ZoneHierarchy::instance().fetchAndExtend(object, zones.binding, ops);
            ASSERT_TRUE(extended) << row.what;
            EXPECT_EQ(entryValue(extended, "_depth"), row.depth) << row.what;
            EXPECT_EQ(capture.count(row.logged), 1U) << row.what;
            if (std::string(row.category) == "Computer") {
                EXPECT_EQ(capture.count("fetchAndExtend zone level 0"), 0U);
                EXPECT_EQ(capture.count("fetchAndExtend zone level 2"), 0U);
            }
        });
    }
}

TEST(ZoneExtension, CategoryWithoutInheritableAttributesStopsAtTheFirstExtension)
{
    inChild([] {
        Levels zones;
        ADObject& near = zones.at[1]->extend(EXTENDED_USER, 0x61);
        near["_hostIpaddr"] = "10.0.0.1";
        ADObject& far = zones.at[3]->extend(EXTENDED_USER, 0x63);
        far["_hostIpaddr"] = "10.0.0.3";
        far["_hostAliases"] = "far";
        ADObject object = user();
        object["_objectCategory"] = "ipHost";
        object["_ExtensionsFilter"] = 10;
        RecordCapture capture("base.zonehier");
        CacheOps ops = 0;
        ADObject extended = ZoneHierarchy::instance().fetchAndExtend(object, zones.binding, ops);
        ASSERT_TRUE(extended);
        EXPECT_EQ(entryValue(extended, "_hostIpaddr"), "10.0.0.1");
        EXPECT_FALSE(extended.attributeExists("_hostAliases", false)) << "nothing taken from farther zones";
        EXPECT_EQ(entryValue(extended, "_depth"), "1");
        EXPECT_EQ(extended["_ObjectExtended"].m_values, ADValues{near.getGuid().toHex()});
        EXPECT_EQ(capture.count("fetchAndExtend zone level 1"), 1U);
        EXPECT_EQ(capture.count("fetchAndExtend zone level 2"), 0U) << "the walk stopped";
        EXPECT_EQ(capture.count("fetchAndExtend zone level 3"), 0U);
    });
}

TEST(ZoneExtension, OutageCostsOneLevelOtherFailuresEndTheWalk)
{
    for (const bool outage : {true, false}) {
        inChild([&] {
            Levels zones;
            identity(zones.at[3]->extend(EXTENDED_USER, 0x13), "vx-u1", 5001);
            zones.at[2]->failure = [outage] {
                if (outage)
                    throw LDAPException(__FILE__, __LINE__, "Can't contact LDAP server", 52);
                throw BadDataException(__FILE__, __LINE__, "bad extension", 0);
            };
            RecordCapture capture("base.zonehier");
            RecordCapture diag("diag.base.zonehier", Logger::DIAG);
            ADObject object = user();
            CacheOps ops = 0;
            ADObject extended = ZoneHierarchy::instance().fetchAndExtend(object, zones.binding, ops);
            if (outage) {
                ASSERT_TRUE(extended);
                EXPECT_EQ(entryValue(extended, "_depth"), "3");
                EXPECT_EQ(capture.count("Extension object cannot be found in zone level 2: "), 1U);
            } else {
                EXPECT_TRUE(isEmptyObject(extended));
                EXPECT_EQ(capture.count("WARN  base.zonehier Failed to extend object for " + EXTENDED_USER), 1U);
            }
        });
    }
}

TEST(ZoneExtension, IdentityFromFartherZoneClashes)
{
    enum Clash { None, Uid, Name };
    struct Row {
        const char* what;
        int nameLevel;
        int uidLevel;
        Clash clashAtLevel1;
        std::vector<std::string> calls;
        const char* rejection;
    };
    const Row rows[] = {
        {"name at 1, uid at 2", 1, 2, None, {"combined 0", "uid 1"}, nullptr},
        {"name at 1, uid at 2, level 1 holds the uid", 1, 2, Uid, {"combined 0", "uid 1"},
         "Rejecting vx-u1 there is a uid conflict, with the extension object CN=clash,DC=vexo,DC=test, depth 1"},
        {"both at 2", 2, 2, None, {"combined 0", "combined 1"}, nullptr},
        {"both at 2, level 1 holds the uid", 2, 2, Uid, {"combined 0", "combined 1"},
         "Rejecting vx-u1 there is a uid or unixname conflict, with the extension object CN=clash,DC=vexo,DC=test, "
         "depth 1"},
        {"uid at 1, name at 2", 2, 1, None, {"combined 0", "name 1"}, nullptr},
        {"uid at 1, name at 2, level 1 holds the name", 2, 1, Name, {"combined 0", "name 1"},
         "Rejecting vx-u1 there is a unixname conflict, with the extension object CN=clash,DC=vexo,DC=test, depth 1"},
    };
    for (const Row& row : rows) {
        inChild([&] {
            Levels zones;
            ADObject& named = zones.at[row.nameLevel]->extend(EXTENDED_USER, 0x21);
            named["_UnixName"] = "vx-u1";
            named["_HomeDirectory"] = "/home/vx-u1";
            named["_LoginShell"] = "/bin/bash";
            ADObject& numbered = row.uidLevel == row.nameLevel ? named : zones.at[row.uidLevel]->extend(EXTENDED_USER, 0x22);
            numbered["_Uid"] = 6001;
            numbered["_Gid"] = 6001;
            if (row.clashAtLevel1 == Uid)
                zones.at[1]->byId[6001] = ADObject("CN=clash,DC=vexo,DC=test");
            if (row.clashAtLevel1 == Name)
                zones.at[1]->byName["vx-u1"] = ADObject("CN=clash,DC=vexo,DC=test");
            levelCalls().clear();
            RecordCapture capture("base.zonehier");
            ADObject object = user();
            CacheOps ops = 0;
            ADObject extended = ZoneHierarchy::instance().fetchAndExtend(object, zones.binding, ops);
            EXPECT_EQ(levelCalls(), row.calls) << row.what;
            if (row.rejection != nullptr) {
                EXPECT_TRUE(isEmptyObject(extended)) << row.what;
                EXPECT_EQ(capture.count(row.rejection), 1U) << row.what;
            } else {
                ASSERT_TRUE(extended) << row.what;
                EXPECT_EQ(entryValue(extended, "_Uid"), "6001") << row.what;
            }
        });
    }
}

TEST(ZoneExtension, LoginNameLimit)
{
    struct Row {
        std::size_t length;
        const char* override;
        bool accepted;
    };
    const Row rows[] = {{32, nullptr, true}, {33, nullptr, false}, {9, "8", false}, {8, "8", true}};
    for (const Row& row : rows) {
        inChild([&] {
            Levels zones;
            Props().put("agentrix.user.name.max.exceed.disallow", "true");
            if (row.override != nullptr)
                Props().put("agentrix.user.name.max.override", row.override);
            const std::string name(row.length, 'n');
            identity(zones.at[1]->extend(EXTENDED_USER, 0x31), name, 7001);
            RecordCapture capture("base.zonehier");
            ADObject object = user();
            CacheOps ops = 0;
            ADObject extended = ZoneHierarchy::instance().fetchAndExtend(object, zones.binding, ops);
            EXPECT_EQ(!isEmptyObject(extended), row.accepted) << row.length;
            const int limit = row.override != nullptr ? 8 : 32;
            EXPECT_EQ(capture.count("Rejecting " + name + " name exceeded login name max " + std::to_string(limit)),
                      row.accepted ? 0U : 1U);
        });
    }
}

TEST(ZoneExtension, DeletedExtensionIsFetchedAgainThroughTheCachingBindingOnly)
{
    struct Row {
        int applied;
        bool caching;
        bool refetched;
    };
    for (const Row row : {Row{1, true, true}, Row{0, true, false}, Row{1, false, false}}) {
        inChild([&] {
            Levels zones;
            ScriptedCacheBinding caching(&zones.agent);
            ADObject object = user();
            object["_ExtensionsApplied"] = row.applied;
            object["_UnixName"] = "stale";
            RecordCapture capture("base.zonehier");
            RecordCapture cacheCapture("base.bind.cache");
            CacheOps ops = 0;
            Binding& binding = row.caching ? static_cast<Binding&>(caching) : zones.binding;
            ZoneHierarchy::instance().extendObject(object, binding, ops);
            EXPECT_EQ(capture.count("extension object has been deleted.  Refetch original"), row.applied == 1 ? 1U : 0U);
            EXPECT_EQ(RecordCapture::count("fetch " + EXTENDED_USER + " attrs"), row.refetched ? 1U : 0U);
            if (!row.refetched) {
                EXPECT_EQ(entryValue(object, "_UnixName"), "stale") << "unchanged";
            }
        });
    }
}

TEST(ZoneExtension, AfterExtensionRules)
{
    struct Row {
        const char* what;
        bool hierarchical;
        bool removedByOverride;
        const char* gid;  // expected "_Gid"; "" stripped
    };
    const Row rows[] = {
        {"private group marker in a hierarchical zone", true, false, "8001"},
        {"private group marker in a classic zone", false, false, "2147483648"},
        {"removed by the override file", true, true, ""},
    };
    for (const Row& row : rows) {
        inChild([&] {
            Levels zones(row.hierarchical);
            ADObject& extension = zones.at[1]->extend(EXTENDED_USER, 0x41);
            identity(extension, "vx-u1", 8001);
            extension["_Gid"] = static_cast<int64_t>(2147483648LL);
            extension["_ShellEnabled"] = "TRUE";
            if (row.removedByOverride)
                scriptedOverrides().removed.insert("vx-u1");
            ADObject object = user();
            object["mail"] = "vx-u1@vexo.test";
            CacheOps ops = 0;
            ZoneHierarchy::instance().extendObject(object, zones.binding, ops);
            EXPECT_EQ(entryValue(object, "_Gid"), row.gid) << row.what;
            EXPECT_EQ(object.attributeExists("_UnixName", true), *row.gid != '\0') << row.what;
            EXPECT_EQ(object.attributeExists("_Uid", true), *row.gid != '\0') << row.what;
            EXPECT_EQ(entryValue(object, "mail"), "vx-u1@vexo.test") << "directory attributes stay";
        });
    }
}

TEST(ZoneExtension, IgnoredNamesInvisibleUsersMovedForeignersAndOldParentLinks)
{
    inChild([] {
        Levels zones;
        zones.agent.domain = "VEXO.TEST";
        identity(zones.at[1]->extend(EXTENDED_USER, 0x51), "vx-u1", 8101);
        ADObject object = user();
        object["_Foreign"] = "TRUE";
        object["_Upn"] = "vx-u1@other.test";
        object.setSID("S-1-5-21-1-2-3-1105");
        object["_ParentLink"] = "S-1-5-21-9-9-9-1105";
        RecordCapture capture("base.zonehier");
        CacheOps ops = 0;
        ZoneHierarchy::instance().extendObject(object, zones.binding, ops);
        EXPECT_EQ(entryValue(object, "_UnixName"), "vx-u1");
        EXPECT_FALSE(object.attributeExists("_Foreign", false));
        EXPECT_FALSE(object.attributeExists("_Upn", false));
        EXPECT_EQ(capture.count("Foreign user has been moved to this domain " + EXTENDED_USER), 1U);
        EXPECT_EQ(entryValue(object, "_ParentLink"), "S-1-5-21-1-2-3-1105");
        EXPECT_EQ(capture.count("Warning: User " + EXTENDED_USER + " zone object is connected to old SID: S-1-5-21-9-9-9-1105"),
                  1U);
        EXPECT_EQ(capture.count("postExtendObject: checking isUserVisible(vx-u1), cacheops 1 "), 1U);
    });
    inChild([] {
        Levels zones;
        scriptedStore().sysRights = [](ADObject&, uint32_t& rights, bool& visible) {
            rights = 0;
            visible = false;
            return true;
        };
        identity(zones.at[1]->extend(EXTENDED_USER, 0x52), "vx-u1", 8102);
        ADObject object = user();
        RecordCapture capture("base.zonehier");
        CacheOps ops = 2;
        ZoneHierarchy::instance().extendObject(object, zones.binding, ops);
        EXPECT_FALSE(object.attributeExists("_UnixName", true)) << "not visible: stripped";
        EXPECT_EQ(capture.count("User " + EXTENDED_USER + " is not visible in this zone"), 1U);
        EXPECT_EQ(entryValue(object, "_ZoneVisible"), "2");
    });
}

TEST(ZoneExtension, AccessThatCannotBeDecidedFailsClosed)
{
    const auto throwingStore = [] {
        scriptedStore().sysRights = [](ADObject&, uint32_t&, bool&) -> bool {
            throw std::runtime_error("authorization store unreadable");
        };
    };
    const auto expectStripped = [](ADObject& object) {
        for (const char* name : {"_UnixName", "_Uid", "_Gid", "_ZoneVisible", "_SysRights"})
            EXPECT_FALSE(object.attributeExists(name, false)) << name;
        EXPECT_EQ(entryValue(object, "mail"), "vx-u1@vexo.test") << "directory attributes stay";
        EXPECT_EQ(RecordCapture::count("Failed to complete the zone profile of " + EXTENDED_USER +
                                       ", its Unix identity is removed: authorization store unreadable"),
                  1U);
    };
    // Extended afresh, over a copy that brings the cached access along.
    inChild([&] {
        Levels zones;
        throwingStore();
        identity(zones.at[1]->extend(EXTENDED_USER, 0x53), "vx-u1", 8103);
        ADObject object = user();
        object["mail"] = "vx-u1@vexo.test";
        object["_ZoneVisible"] = 1;
        object["_SysRights"] = 3;
        RecordCapture capture("base.zonehier");
        CacheOps ops = 0;
        ZoneHierarchy::instance().extendObject(object, zones.binding, ops);
        expectStripped(object);
    });
    // The rules alone, as the zone schema runs them on an extension's target.
    inChild([&] {
        Levels zones;
        throwingStore();
        ADObject object = user();
        identity(object, "vx-u1", 8104);
        object["mail"] = "vx-u1@vexo.test";
        object["_ZoneVisible"] = 1;
        object["_SysRights"] = 3;
        RecordCapture capture("base.zonehier");
        CacheOps ops = 0;
        ZoneHierarchy::instance().postExtendObject(object, ops);
        expectStripped(object);
    });
}

TEST(ZoneExtension, ZoneAttributesAddedOnce)
{
    inChild([] {
        Levels zones;
        zones.at[1]->names["Person"] = {"uidNumber", "loginShell"};
        zones.at[2]->names["Person"] = {"loginShell", "gecos"};
        std::vector<const char*> list{"cn", "uidNumber"};
        RecordCapture capture("base.zonehier");
        ZoneHierarchy::instance().addZoneAttributes("Person", list);
        std::vector<std::string> names(list.begin(), list.end());
        EXPECT_EQ(names, (std::vector<std::string>{"cn", "uidNumber", "loginShell", "gecos"}));
        EXPECT_EQ(capture.count("add Person attribute: loginShell"), 1U);
        EXPECT_EQ(capture.count("add Person attribute: uidNumber"), 0U);
    });
}

}  // namespace
}  // namespace vexo::test
