// The passwd and group override files: entry fields, when the lists are in
// force, the reverse lookups, the selectors and the application to users
// and groups, with a daemon-mode agent and inline lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "objecthelper/overrides.h"
#include "tests/objecthelper/unit/override_world.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

std::vector<std::string> values(ADObject& object, const char* name)
{
    if (!object.attributeExists(name, true))
        return {};
    const ADValues& list = object[name].m_values;
    return std::vector<std::string>(list.begin(), list.end());
}

TEST(OverrideFields, PopTakesOneFieldAtATime)
{
    std::string line = "+olduser:newuser::5000";
    std::vector<std::string> fields;
    while (!line.empty())
        fields.push_back(popOverrideField(line));
    EXPECT_EQ(fields, (std::vector<std::string>{"olduser", "newuser", "", "5000"}));

    line = "+a:";
    EXPECT_EQ(popOverrideField(line), "a");
    EXPECT_EQ(line, ":");
    EXPECT_EQ(popOverrideField(line), "");
    EXPECT_EQ(line, "");
    EXPECT_EQ(popOverrideField(line), "");
    line = "wheel:x";
    EXPECT_EQ(popOverrideField(line), "wheel");
    EXPECT_EQ(line, ":x");
}

TEST(OverrideFields, IdFieldsAndCounts)
{
    struct Row {
        const char* line;
        int count;
        char action;
        const char* selector;
        const char* name;
        uint32_t id;  // preset 77
    };
    const std::vector<Row> rows = {
        {"+idonly::x:0x1388::::", 5, '+', "idonly", "", 5000},
        {"-sel:new:pw:010", 5, '-', "sel", "new", 8},
        {"+sel:new:pw:0", 5, '+', "sel", "new", 0},
        {"+sel:new:pw:abc", 5, '+', "sel", "new", 77},
        {"+sel:new:pw:-1", 5, '+', "sel", "new", 77},
        {"+sel:new:pw:4294967295", 5, '+', "sel", "new", 77},
        {"+sel:new:pw:4294967294", 5, '+', "sel", "new", 4294967294u},
        {"+sel:new:pw: 12", 5, '+', "sel", "new", 77},
        {"+sel:new:pw:12x", 5, '+', "sel", "new", 77},
        {"+sel:new:pw:08", 5, '+', "sel", "new", 77},
        {"+sel:new:pw:", 5, '+', "sel", "new", 77},
        {"+sel", 2, '+', "sel", "", 77},
        {"+sel:new", 3, '+', "sel", "new", 77},
        {"+sel:new:pw", 4, '+', "sel", "new", 77},
        {"wheel:x:10:u1", 3, 0, "", "wheel", 10},
        {"wheel:x", 2, 0, "", "wheel", 77},
        {"wheel", 1, 0, "", "wheel", 77},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        std::string line = row.line;
        char action = 'z';
        std::string selector = "old", name, password;
        uint32_t id = 77;
        EXPECT_EQ(parseOverrideIdFields(line, action, selector, name, password, id), row.count);
        EXPECT_EQ(action, row.action);
        EXPECT_EQ(selector, row.selector);
        EXPECT_EQ(name, row.name);
        EXPECT_EQ(id, row.id);
    }
}

TEST(OverrideInForce, OnlyInTheAgentDaemonWithRealEntries)
{
    struct Row {
        const char* what;
        bool agent;
        bool daemon;
        std::string passwd;
        bool inForce;
    };
    const std::vector<Row> rows = {
        {"no agent", false, false, inlineList({"+olduser:newuser:::::"}), false},
        {"not the daemon", true, false, inlineList({"+olduser:newuser:::::"}), false},
        {"empty", true, true, "", false},
        {"the passwd default alone", true, true, inlineList({"+:::::::"}), false},
        {"the group default alone", true, true, inlineList({"+::::"}), false},
        {"an entry", true, true, inlineList({"+olduser:newuser:::::"}), true},
        {"the default with another", true, true, inlineList({"-x", "+:::::::"}), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<OverrideWorld> world = row.agent ? std::make_unique<OverrideWorld>() : nullptr;
        if (world)
            world->agent.daemon = row.daemon;
        ScopedKey passwd("nss.passwd.override", row.passwd);
        ScopedKey group("nss.group.override", "");
        EXPECT_EQ(NssOverridesInEffect(), row.inForce);
        const bool renames = row.inForce && row.passwd.find("olduser") != std::string::npos;
        EXPECT_EQ(PasswdOverrideAlias("newuser"), renames ? "olduser" : "newuser");
        EXPECT_EQ(PasswdOverrideAliasById(0), "");
    }
}

TEST(OverrideAlias, ByNameAndById)
{
    OverrideWorld world;
    RecordCapture capture("daemon.override", Logger::TRACE);
    struct Row {
        std::vector<std::string> entries;
        const char* name;
        const char* alias;
    };
    const std::vector<Row> byName = {
        {{"+olduser:newuser:::::"}, "newuser", "olduser"},
        {{"+olduser:newuser:::::"}, "olduser", "olduser"},
        {{"-blocked", "+realname:blocked:::::"}, "blocked", "blocked"},
        {{"+@staff:boss:::::"}, "boss", "boss"},
        {{"-old:new:::::"}, "new", "new"},
        {{"bad:new", "+Old:new"}, "new", "Old"},
        {{"+Old:new"}, "NEW", "NEW"},
        {{"+:new"}, "new", "new"},
    };
    for (const Row& row : byName) {
        SCOPED_TRACE(row.entries.front() + " " + row.name);
        ScopedKey list("nss.passwd.override", inlineList(row.entries));
        EXPECT_EQ(PasswdOverrideAlias(row.name), row.alias);
    }
    EXPECT_GE(RecordCapture::count("OverrideAlias(newuser) \"+olduser:newuser:::::\", parsed +olduser:newuser"), 1u);

    struct IdRow {
        std::vector<std::string> entries;
        uint32_t id;
        const char* alias;
    };
    const std::vector<IdRow> byId = {
        {{"+idonly::x:0x1388::::"}, 5000, "idonly"},
        {{"+other:::::::"}, 0, ""},
        {{"+other:::::::"}, 1, ""},
        {{"+zero:::0::::"}, 0, "zero"},
        {{"+oct:::010::::"}, 8, "oct"},
        {{"-gone:::5000::::", "+later:::5000::::"}, 5000, ""},
        {{"+@staff:::5000::::"}, 5000, ""},
        {{"+bad:::abc::::"}, 0, ""},
        {{"+neg:::-1::::"}, 4294967295u, ""},
    };
    for (const IdRow& row : byId) {
        SCOPED_TRACE(row.entries.front());
        ScopedKey list("nss.passwd.override", inlineList(row.entries));
        EXPECT_EQ(PasswdOverrideAliasById(row.id), row.alias);
    }
    EXPECT_GE(RecordCapture::count("OverrideAlias(5000) \"+idonly::x:0x1388::::\", parsed +idonly::x:5000"), 1u);

    ScopedKey groups("nss.group.override", inlineList({"+ops:operators::5000:"}));
    EXPECT_EQ(GroupOverrideAlias("operators"), "ops");
    EXPECT_EQ(GroupOverrideAliasById(5000), "ops");
    EXPECT_EQ(PasswdOverrideAlias("operators"), "operators");
}

TEST(OverrideMatch, Selectors)
{
    OverrideWorld world;
    world.group("staff", "5000", {"ann"});
    ADObject ann = OverrideWorld::user("ann");
    ADObject staff = world.group("staff", "5000", {"ann"});
    ADObject renamed = OverrideWorld::user("olduser");
    renamed["_UnixName"] = "newuser";
    renamed["_OverriddenName"] = "olduser";
    struct Row {
        const char* entry;
        ADObject* object;
        bool matches;
        const char* warn;
    };
    const std::vector<Row> rows = {
        {"+@staff", &staff, false, "Bad override entry +@staff"},
        {"+", &ann, false, "Bad override entry +"},
        {"+@", &ann, false, "Bad override entry +@"},
        {"+:::", &ann, true, nullptr},
        {"-:", &staff, true, nullptr},
        {"+@staff:x", &ann, true, nullptr},
        {"+@others", &ann, false, nullptr},
        {"+olduser:newuser::", &renamed, true, nullptr},
        {"+newuser::", &renamed, false, nullptr},
        {"+ann", &ann, true, nullptr},
        {"+ANN@vexo.TEST:x", &ann, true, nullptr},
        {"+ann@other.test", &ann, false, nullptr},
        {"+STAFF", &staff, true, nullptr},
        {"+Vexo.Test/Groups/staff", &staff, true, nullptr},
        {"+staff@VEXO.test", &staff, true, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry);
        RecordCapture capture("daemon.override");
        EXPECT_EQ(MatchEntry(row.entry, *row.object), row.matches);
        if (row.warn != nullptr) {
            EXPECT_EQ(RecordCapture::count(row.warn), 1u);
        }
        if (row.matches) {
            EXPECT_EQ(RecordCapture::count(std::string(" matches override entry ") + row.entry), 1u);
        }
    }
    EXPECT_EQ(RecordCapture::count("overridden name olduser"), 0u);
    {
        RecordCapture capture("daemon.override");
        MatchEntry("+x", renamed);
        // Once for the entry, once for the name test.
        EXPECT_EQ(RecordCapture::count("overridden name olduser"), 2u);
    }
    // A membership test that fails is no match.
    {
        RecordCapture capture("daemon.override");
        world.agent.attrFailure = "server down";
        EXPECT_FALSE(MatchEntry("+@elsewhere", ann));
        world.agent.attrFailure.clear();
        EXPECT_EQ(RecordCapture::count("Error while matching override entry +@elsewhere: server down"), 1u);
    }
}

TEST(OverrideApply, Users)
{
    struct Row {
        const char* what;
        std::vector<std::string> entries;
        const char* user;
        bool kept;
        std::vector<std::pair<const char*, const char*>> after;
        const char* log;
    };
    const std::vector<Row> rows = {
        {"rename and uid",
         {"+svc1:svcnew:x:2001::::"},
         "svc1",
         true,
         {{"_OverriddenName", "svc1"}, {"_UnixName", "svcnew"}, {"_UnixnameOver", "TRUE"}, {"_Uid", "2001"}},
         "passwd override replacing field 2 with 2001"},
        {"shell only",
         {"+svc1:::::::/bin/sh"},
         "svc1",
         true,
         {{"_LoginShell", "/bin/sh"}, {"_UnixName", "svc1"}, {"_UnixnameOver", "FALSE"}, {"_Uid", "1000"}},
         nullptr},
        {"every field",
         {"+svc1::pw:0x10:010:Service One:/srv/one:/bin/zsh"},
         "svc1",
         true,
         {{"_Uid", "16"}, {"_Gid", "8"}, {"_GECOS", "Service One"}, {"_HomeDirectory", "/srv/one"},
          {"_LoginShell", "/bin/zsh"}},
         "passwd override replacing field 6 with /bin/zsh"},
        {"no match removes", {"+svc1:::::::"}, "svc2", false, {{"_UnixName", "svc2"}},
         "User svc2 didn't match anything in override, removing"},
        {"a minus entry removes", {"-svc2", "+:::::::"}, "svc2", false, {{"_UnixName", "svc2"}},
         "removing user svc2 due to override -svc2"},
        {"the others stay", {"-svc2", "+:::::::"}, "svc1", true, {{"_UnixName", "svc1"}, {"_Uid", "1000"}}, nullptr},
        {"no colon", {"+svc1"}, "svc1", true, {{"_UnixName", "svc1"}}, "Bad override entry +svc1"},
        {"letters for a uid", {"+svc1:::abc:5::"}, "svc1", true, {{"_Uid", "1000"}, {"_Gid", "5"}},
         "Bad override entry +svc1:::abc:5::"},
        {"a negative uid", {"+svc1:::-1::::"}, "svc1", true, {{"_Uid", "1000"}}, "Bad override entry +svc1:::-1::::"},
        {"a gid out of range", {"+svc1::::4294967295:::"}, "svc1", true, {{"_Gid", "100"}},
         "Bad override entry +svc1::::4294967295:::"},
        {"not in force", {"+:::::::"}, "svc1", true, {{"_UnixName", "svc1"}, {"_UnixnameOver", "FALSE"}}, nullptr},
    };
    OverrideWorld world;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RecordCapture capture("daemon.override");
        ScopedKey list("nss.passwd.override", inlineList(row.entries));
        ADObject user = OverrideWorld::user(row.user);
        EXPECT_EQ(ApplyUserOverrides(user), row.kept);
        for (const auto& [name, value] : row.after)
            EXPECT_EQ(entryValue(user, name), value) << name;
        if (row.log != nullptr) {
            EXPECT_EQ(RecordCapture::count(row.log), 1u);
        }
        EXPECT_EQ(RecordCapture::count("replacing field 1"), 0u);
    }
    RecordCapture capture("daemon.override");
    const LoggerPtr channel = Logger::GetLogger("daemon.override");
    channel->setShowMore(Logger::SHOW_FUNCTION);
    ScopedKey list("nss.passwd.override", inlineList({"+svc1:::::::"}));
    ADObject other = OverrideWorld::user("svc2");
    ApplyUserOverrides(other);
    channel->setShowMore(Logger::INHERIT);
    const std::vector<std::string> lines = RecordCapture::matching("didn't match anything");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("NssOverrideUser"), std::string::npos) << lines[0];
}

TEST(OverrideApply, Groups)
{
    OverrideWorld world;
    RecordCapture capture("daemon.override");
    ADObject ops = world.group("ops", "4000", {"old"});
    ops["_MembershipAcquired"] = "12345";
    {
        ScopedKey list("nss.group.override", inlineList({"+ops:::5000:svc2,svc1"}));
        EXPECT_TRUE(ApplyGroupOverrides(ops));
        EXPECT_EQ(entryValue(ops, "_Gid"), "5000");
        EXPECT_EQ(entryValue(ops, "_OverriddenId"), "4000");
        EXPECT_EQ(values(ops, "_Members"), (std::vector<std::string>{"svc1", "svc2"}));
        EXPECT_EQ(entryValue(ops, "_MembershipOver"), "TRUE");
        // The same gid again: no new previous id.
        ops["_OverriddenId"] = "1";
        EXPECT_TRUE(ApplyGroupOverrides(ops));
        EXPECT_EQ(entryValue(ops, "_OverriddenId"), "1");
        EXPECT_EQ(RecordCapture::count("group override replacing field 3 with svc2,svc1"), 2u);
    }
    {
        ScopedKey list("nss.group.override", inlineList({"+::::"}));
        ops["_MembershipAcquired"] = "12345";
        EXPECT_TRUE(ApplyGroupOverrides(ops));
        EXPECT_EQ(entryValue(ops, "_MembershipOver"), "FALSE");
        EXPECT_FALSE(ops.attributeExists("_Members", false));
        EXPECT_FALSE(ops.attributeExists("_MembershipAcquired", false));
    }
    struct Row {
        const char* what;
        std::vector<std::string> entries;
        bool kept;
        std::vector<std::string> members;
        const char* gid;
        const char* log;
    };
    const std::vector<Row> rows = {
        {"duplicates kept", {"+ops::::svc1, svc1 ,,"}, true, {"svc1", "svc1"}, "4000", nullptr},
        {"renamed", {"+ops:operators:x::"}, true, {"old"}, "4000", "group override replacing field 0 with operators"},
        {"removed", {"-ops", "+::::"}, false, {"old"}, "4000", "removing group ops due to override -ops"},
        {"no match", {"+other::::"}, false, {"old"}, "4000", "Group ops didn't match anything in override, removing"},
        {"no colon", {"+ops"}, true, {"old"}, "4000", "Bad group override entry +ops"},
        {"a bad gid", {"+ops:::0x:a"}, true, {"a"}, "4000", "Bad override entry +ops:::0x:a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RecordCapture::take();
        ScopedKey list("nss.group.override", inlineList(row.entries));
        ADObject group = world.group("ops", "4000", {"old"});
        EXPECT_EQ(ApplyGroupOverrides(group), row.kept);
        EXPECT_EQ(values(group, "_Members"), row.members);
        EXPECT_EQ(entryValue(group, "_Gid"), row.gid);
        if (row.log != nullptr) {
            EXPECT_EQ(RecordCapture::count(row.log), 1u);
        }
    }
    // A removed group keeps its membership override.
    ScopedKey list("nss.group.override", inlineList({"-ops"}));
    ADObject kept = world.group("ops", "4000", {"a"});
    kept["_MembershipOver"] = "TRUE";
    EXPECT_FALSE(ApplyGroupOverrides(kept));
    EXPECT_EQ(entryValue(kept, "_MembershipOver"), "TRUE");
    EXPECT_EQ(values(kept, "_Members"), (std::vector<std::string>{"a"}));
}

TEST(OverrideGroups, LocalMembersAndOverrideGroups)
{
    OverrideWorld world;
    RecordCapture capture("daemon.override");
    {
        ScopedKey file("agentrix.local.group.file",
                       inlineList({"+wheel:x:10:u3", "wheel:x:11:u4", "wheel:x:10:u2,u1,u2", "wheel:x:10:u5"}));
        ADObject wheel = world.group("wheel", "10", {"u0", "u9"});
        AddLocalGroupMembers(wheel);
        EXPECT_EQ(values(wheel, "_Members"), (std::vector<std::string>{"u0", "u1", "u2", "u9"}));
        EXPECT_EQ(RecordCapture::count("Add local users u2,u1,u2 to group wheel"), 1u);
        ADObject unnamed = world.group("wheel", "10");
        unnamed.removeAttribute("_UnixName");
        AddLocalGroupMembers(unnamed);
        EXPECT_EQ(values(unnamed, "_Members"), std::vector<std::string>{});
    }
    {
        ADObject ops = world.group("ops", "4000");
        ops["_MembershipOver"] = "TRUE";
        world.group("plain", "4001");
        ScopedKey list("nss.group.override", inlineList({"+ops::::a", "+plain::::", "-ops", "+ghost::::", "x"}));
        const ADObjectList groups = NssGetOverrideGroupsWithMembers();
        ASSERT_EQ(groups->size(), 1u);
        EXPECT_EQ(groups->front(), ops);
        EXPECT_EQ(RecordCapture::count("Found 1 groups with membership override"), 1u);
    }
    {
        world.group("staff", "5000", {"ann"});
        ScopedKey list("nss.passwd.override", inlineList({"+@staff:::::::", "-@ghost", "+ann", "+:::::::"}));
        RecordCapture trace("daemon.override", Logger::TRACE);
        RecordedRefreshes refreshes;
        NssRefreshPasswdOverrideGroups();
        EXPECT_EQ(RecordedRefreshes::refreshes(), std::vector<std::string>{"staff 15"});
        EXPECT_EQ(RecordCapture::count("Refresh NSS group: +@staff:::::::"), 1u);
        EXPECT_EQ(RecordCapture::count("Refresh NSS group: -@ghost"), 1u);
        EXPECT_EQ(RecordCapture::count("Invalid group entry -@ghost in password overrides. Group not found."), 1u);
        EXPECT_EQ(RecordCapture::count("Invalid group entry +@staff"), 0u);
        EXPECT_EQ(RecordCapture::count("Refresh NSS group: +ann"), 0u);
    }
}

}  // namespace
}  // namespace vexo::test
