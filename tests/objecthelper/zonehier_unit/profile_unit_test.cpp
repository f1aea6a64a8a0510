// Profile variables: "%{name}" from the configuration, the zones (nearest
// first), the defaults and the built-in names; "%{u:attribute}" from the
// user's own object; the partial profile of an unknown variable or an
// unsafe value.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "objecthelper/zonehier.h"
#include "runtime/osutil.h"
#include "runtime/properties.h"
#include "tests/objecthelper/doubles/zone_world.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/support/child.h"

namespace vexo::test {
namespace {

const std::string LEVEL0 = "CN=vx-computer,CN=Zones,DC=vexolab,DC=test";
const std::string LEVEL1 = "CN=vx-base,CN=Zones,DC=vexolab,DC=test";
const std::string LEVEL2 = "CN=vx-parent,CN=Zones,DC=vexolab,DC=test";

// A hierarchical zone of three levels; jdoe's object.
void threeLevels(ZoneWorld& world)
{
    world.addZone("vx-computer", 0xa0, "$VexoComputerZoneVersion1", "Dynamic_Schema_2_0");
    world.addZone("vx-base", 0xb1, "7", "KIV_RFC_2307", "vx-parent");
    world.addZone("vx-parent", 0xc2, "7", "KIV_RFC_2307");
    ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
    Lock lock(hierarchy.hierarchyMutex);
    hierarchy.levels = {ZoneLevel{{}, std::make_shared<WorldSchema>(7, "Dynamic_Schema_2_0", LEVEL0, 0)},
                        ZoneLevel{{}, std::make_shared<WorldSchema>(7, "KIV_RFC_2307", LEVEL1, 1)},
                        ZoneLevel{{}, std::make_shared<WorldSchema>(7, "KIV_RFC_2307", LEVEL2, 2)}};
    hierarchy.baseZone = world.zoneAt(LEVEL1);
    hierarchy.hierarchical = true;
}

ADObject jdoe()
{
    ADObject user("CN=John Doe,OU=vexo,DC=vexolab,DC=test");
    user["_objectCategory"] = "Person";
    user["_UnixName"] = "jdoe";
    user["sAMAccountName"] = "john.doe";
    user["_Gid"] = static_cast<int64_t>(0x80000000LL);
    return user;
}

void inThreeLevels(const std::function<void(WorldScope&)>& body)
{
    runInChild([&] {
        WorldScope scope;
        threeLevels(scope.world);
        body(scope);
    });
}

TEST(ProfileVariables, ExpansionTable)
{
    struct Row {
        const char* text;
        std::map<std::string, std::string> keys;
        std::map<std::string, std::string> level1;
        std::map<std::string, std::string> level2;
        const char* expected;
    };
    const Row rows[] = {
        {"%{home}/%{user}", {{"nss.runtime.var.home", "/export/home"}}, {}, {}, "/export/home/jdoe"},
        {"%{home}", {{"nss.runtime.var.home", "/conf"}}, {{"%home", "/zone"}}, {}, "/conf"},
        {"%{home}", {}, {{"%home", "/near"}}, {{"%home", "/far"}}, "/near"},
        {"%{home}", {}, {}, {{"%home", "/far"}}, "/far"},
        {"%{home}", {{"nss.runtime.defaultvalue.var.home", "/default"}}, {}, {{"%home", "/far"}}, "/far"},
        {"%{user}", {{"nss.runtime.defaultvalue.var.user", "everyone"}}, {}, {}, "everyone"},
        {"%{x}/%{user}", {{"nss.runtime.var.x", "%{user}"}}, {}, {}, "%{user}/jdoe"},
        {"%{u:SAMACCOUNTNAME}", {}, {}, {}, "john.doe"},
        {"[%{u:nosuchattribute}]", {}, {}, {}, "[]"},
        {"}%{user}", {}, {}, {}, "}jdoe"},
        {"/home/%{home", {}, {}, {}, "/home/%{home"},
        {"%{pgroup}", {}, {}, {}, "jdoe"},
        {"%{user}%{u:sAMAccountName}%{user}", {}, {}, {}, "jdoejohn.doejdoe"},
        {"no variables", {}, {}, {}, "no variables"},
    };
    for (const Row& row : rows) {
        inThreeLevels([&](WorldScope& scope) {
            for (const auto& [key, value] : row.keys)
                Props().put(key, value);
            scope.world.cram[LEVEL1] = row.level1;
            scope.world.cram[LEVEL2] = row.level2;
            ADObject user = jdoe();
            CacheOps ops = 7;
            RecordCapture capture("base.zonehier.user");
            EXPECT_EQ(ZoneHierarchy::instance().doExpansion(user, row.text, ops), row.expected) << row.text;
            if (std::string(row.text) == "/home/%{home") {
                EXPECT_EQ(capture.count("DEBUG base.zonehier.user Invalid Profile Variable /home/%{home, not end "
                                        "with '}'."),
                          1U);
            }
        });
    }
}

TEST(ProfileVariables, HostIsTheShortHostName)
{
    inThreeLevels([](WorldScope&) {
        ADObject user = jdoe();
        CacheOps ops = 7;
        EXPECT_EQ(ZoneHierarchy::instance().doExpansion(user, "%{host}", ops), shortHostName());
    });
}

// Unresolvable or unsafe: NotFoundException (rc 0) after the line.
TEST(ProfileVariables, PartialProfiles)
{
    struct Row {
        const char* field;
        const char* value;
        const char* description;
        const char* message;
        std::string line;
    };
    const Row rows[] = {
        {"_HomeDirectory", "/home/%{USER}", nullptr, "undefined profile variable",
         "WARN  base.zonehier.user Profile Variable %{USER}, not found for user jdoe, therefore this user has a "
         "partial profile"},
        {"_HomeDirectory", "/home/%{u:description}", "a\nb", "unsafe profile value",
         "WARN  base.zonehier.user Profile Variable %{u:description} of user jdoe has an unsafe value, therefore "
         "this user has a partial profile"},
        {"_HomeDirectory", "/home/%{u:description}", "/../etc", "unsafe profile value", ""},
        {"_HomeDirectory", "/home/%{u:description}", "..", "unsafe profile value", ""},
        {"_GECOS", "%{u:description}", "line\nbreak", "unsafe profile value", ""},
        {"_LoginShell", "/bin/%{sh}", nullptr, "undefined profile variable", ""},
    };
    for (const Row& row : rows) {
        inThreeLevels([&](WorldScope&) {
            ADObject user = jdoe();
            user[row.field] = row.value;
            if (row.description != nullptr)
                user["description"] = row.description;
            CacheOps ops = 7;
            RecordCapture capture("base.zonehier.user");
            try {
                ZoneHierarchy::instance().expandUserProfile(user, ops);
                ADD_FAILURE() << row.value << " expanded";
            } catch (const NotFoundException& e) {
                EXPECT_STREQ(e.what(), row.message) << row.value;
                EXPECT_EQ(e.rc(), 0);
            }
            if (!row.line.empty()) {
                EXPECT_EQ(capture.count(row.line), 1U) << row.value;
            }
        });
    }
}

TEST(ProfileVariables, UserProfileFields)
{
    inThreeLevels([](WorldScope&) {
        Props().put("nss.runtime.var.home", "/export/home");
        ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
        CacheOps ops = 7;
        ADObject user = jdoe();
        user["_HomeDirectory"] = "%{home}/%{user}";
        user["_LoginShell"] = "/bin/bash";
        user["_GECOS"] = "%{u:nosuch}";
        user["description"] = "a/b";
        hierarchy.expandUserProfile(user, ops);
        EXPECT_EQ(entryValue(user, "_HomeDirectory"), "/export/home/jdoe");
        EXPECT_EQ(entryValue(user, "_LoginShell"), "/bin/bash");
        EXPECT_EQ(entryValue(user, "_GECOS"), " ") << "an empty GECOS becomes one blank";

        ADObject bare = jdoe();
        hierarchy.expandUserProfile(bare, ops);
        ASSERT_TRUE(bare.attributeExists("_GECOS", false));
        EXPECT_EQ(entryValue(bare, "_GECOS"), "") << "an absent GECOS becomes an empty value";
        EXPECT_FALSE(bare.attributeExists("_HomeDirectory", false)) << "absent stays absent";
        EXPECT_FALSE(bare.attributeExists("_LoginShell", false));

        ADObject gecos = jdoe();
        gecos["_GECOS"] = "%{u:description}";
        gecos["description"] = "a/b";
        hierarchy.expandUserProfile(gecos, ops);
        EXPECT_EQ(entryValue(gecos, "_GECOS"), "a/b") << "a slash is only refused in a home directory";

        // Not a user, or a classic zone: nothing changes.
        ADObject group("CN=g,DC=vexolab,DC=test");
        group["_objectCategory"] = "Group";
        group["_HomeDirectory"] = "%{home}";
        hierarchy.expandUserProfile(group, ops);
        EXPECT_EQ(entryValue(group, "_HomeDirectory"), "%{home}");
        hierarchy.hierarchical = false;
        ADObject classic = jdoe();
        classic["_HomeDirectory"] = "%{home}";
        hierarchy.expandUserProfile(classic, ops);
        EXPECT_EQ(entryValue(classic, "_HomeDirectory"), "%{home}");
    });
}

TEST(ProfileVariables, AnUnreadableZoneEndsTheZoneSearch)
{
    inThreeLevels([](WorldScope& scope) {
        scope.world.unreadable.insert(LEVEL0);
        scope.world.cram[LEVEL1] = {{"%home", "/near"}};
        Props().put("nss.runtime.defaultvalue.var.home", "/default");
        ADObject user = jdoe();
        CacheOps ops = 7;
        RecordCapture capture("base.zonehier.user");
        EXPECT_EQ(ZoneHierarchy::instance().doExpansion(user, "%{home}", ops), "/default");
        EXPECT_EQ(capture.count("WARN  base.zonehier.user Failed to get zone object at depth 0:Zone " + LEVEL0 +
                                " not found! Skipping searching remaining zones depth."),
                  1U);
    });
}

TEST(ProfileVariables, UserWithoutUnixName)
{
    inThreeLevels([](WorldScope&) {
        ADObject user = jdoe();
        user.removeAttribute("_UnixName");
        CacheOps ops = 7;
        for (const char* text : {"%{user}", "%{pgroup}"})
            EXPECT_THROW((void)ZoneHierarchy::instance().doExpansion(user, text, ops), NotFoundException) << text;
    });
}

}  // namespace
}  // namespace vexo::test
