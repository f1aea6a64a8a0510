// The netgroup entry parser: entry text -> triples, member netgroups and
// directory-group references, with the exact log lines of a badly written
// entry; the RFC 2307 entries the zone schema leaves alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schema/kivschema.h"
#include "runtime/properties.h"
#include "tests/objecthelper/netgroup_unit/netgroup_support.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

struct ParseRow {
    const char* text;  // nullptr: no adminDescription
    const char* triples;
    const char* members;
    std::vector<const char*> lines;  // each logged exactly once
};

TEST(NetgroupParse, EntryTextTable)
{
    const std::vector<ParseRow> rows{
        {"(h1,u1,d1) (h2,u2,d2) ng1 ng2", "(h1,u1,d1)|(h2,u2,d2)", "ng1|ng2",
         {"Put 2 triples, 2 subgroups and 0 AD groups into ngx"}},
        {"( h1 , u1 , d1 ) (h1,u1,d1) ng2  ng1\tng2", "(h1,u1,d1)", "ng1|ng2",
         {"Put 1 triples, 2 subgroups and 0 AD groups into ngx"}},
        {"ng1,ng2", "<absent>", "ng1,ng2", {}},
        {"ng1(h1,u1,d1)ng2", "(h1,u1,d1)", "ng1ng2", {}},
        {"(h1,u1 ng1 (h2,u2,d2)", "(h2,u2,d2)", "<absent>",
         {"Unterminated triple found in netgroup. Skipping to next open-paren ngx: (h1,u1 ng1 (h2,u2,d2)"}},
        {"ng1 (h1,u1,d1", "<absent>", "ng1",
         {"Unterminated triple found in netgroup. Truncating remaining info ngx: ng1 (h1,u1,d1"}},
        {"(h1) ng1", "<absent>", "ng1",
         {"Failed to parse netgroup triple. Skipping ngx: (h1)", "Badly formatted netgroup triple: (h1) when parsing host"}},
        {"web\\2dteam", "<absent>", "web-team", {}},
        {"bad\\zz ng1", "<absent>", "ng1", {"Ignoring bad netgroup subgroup name bad\\zz"}},
        {"(,,)", "(,,)", "<absent>", {}},
        {nullptr, "<absent>", "<absent>", {"parseNetgroup(ngx) attr:adminDescription has no members"}},
    };
    NetgroupWorld world;
    for (const ParseRow& row : rows) {
        CapturedLog log;
        ADObject entry = RecordingKivSchema::entry("NisNetgroup", "ngr-ngx", "ngx", row.text ? row.text : "");
        const std::vector<std::string> lines = CapturedLog::take();
        SCOPED_TRACE(row.text ? row.text : "<none>");
        EXPECT_EQ(attr(entry, "_ngrName"), "ngx");
        EXPECT_EQ(attr(entry, "_ngrTriples"), row.triples);
        EXPECT_EQ(attr(entry, "_ngrMemberGroups"), row.members);
        EXPECT_EQ(attr(entry, "_ngrADGroups"), "<absent>");
        for (const char* line : row.lines)
            EXPECT_EQ(CapturedLog::count(lines, line), 1) << line;
    }
}

TEST(NetgroupParse, DirectoryGroupReferences)
{
    NetgroupWorld world;
    world.group({"admins@CORP"}, {"u1"}, {});
    ScopedKey unset("agentrix.parse.netgroup", "");
    {
        CapturedLog log;
        ADObject entry = RecordingKivSchema::entry("NisNetgroup", "ngr-ngx", "ngx", "(h,u,d) admins@CORP ng1");
        const std::vector<std::string> lines = CapturedLog::take();
        EXPECT_EQ(attr(entry, "_ngrADGroups"), "admins@CORP");
        EXPECT_EQ(attr(entry, "_ngrMemberGroups"), "admins-at-corp|ng1");
        EXPECT_EQ(Props().get("agentrix.parse.netgroup", ""), "true");
        EXPECT_EQ(CapturedLog::count(lines, "Adding AD group admins@CORP to netgroup ngx"), 1);
        EXPECT_EQ(CapturedLog::count(lines, "Put 1 triples, 2 subgroups and 1 AD groups into ngx"), 1);
    }
    for (const char* value : {"no", "false", "0", "enabled"}) {
        ScopedKey off("agentrix.parse.netgroup", value);
        CapturedLog log;
        ADObject entry = RecordingKivSchema::entry("NisNetgroup", "ngr-ngx", "ngx", "admins@CORP");
        EXPECT_EQ(attr(entry, "_ngrADGroups"), "<absent>") << value;
        EXPECT_EQ(attr(entry, "_ngrMemberGroups"), "admins@CORP") << value;
        EXPECT_EQ(CapturedLog::count(CapturedLog::take(),
                                     "AD group netgroups are disabled.  Treating admins@CORP as a normal netgroup"),
                  1);
    }
    for (const char* value : {"YES", "1", "True"}) {
        ScopedKey on("agentrix.parse.netgroup", value);
        ADObject entry = RecordingKivSchema::entry("NisNetgroup", "ngr-ngx", "ngx", "admins@CORP");
        EXPECT_EQ(attr(entry, "_ngrADGroups"), "admins@CORP") << value;
    }
}

// An entry parsed again in place (its text changed) keeps no directory
// group that the text no longer names, so that group's members leave the
// netgroup.
TEST(NetgroupParse, StaleDirectoryGroupIsForgotten)
{
    NetgroupWorld world;
    world.group({"admins@CORP"}, {"u1"}, {});
    ADObject entry = RecordingKivSchema::entry("NisNetgroup", "ngr-ngx", "ngx", "(h,u,d) admins@CORP");
    ASSERT_EQ(attr(entry, "_ngrADGroups"), "admins@CORP");
    ASSERT_EQ(attr(entry, "_ngrMemberGroups"), "admins-at-corp");
    entry["adminDescription"] = "(h,u,d) ng1";
    KIVSchema::parseNetgroup(entry);
    EXPECT_EQ(attr(entry, "_ngrADGroups"), "<absent>");
    EXPECT_EQ(attr(entry, "_ngrMemberGroups"), "ng1");
    EXPECT_EQ(attr(entry, "_ngrTriples"), "(h,u,d)");
    EXPECT_EQ(world.groupLookups("admins@CORP"), 1) << "the stale group was looked up again";
}

TEST(NetgroupParse, Rfc2307EntryIsNotParsed)
{
    CapturedLog log;
    const std::string dn = "CN=ngr-ng2307,CN=netgroup,CN=NisMaps,CN=vexozone,CN=Zones,DC=vexolab,DC=test";
    ADObject entry(dn);
    entry["objectCategory"] = "CN=Class-Store,CN=Schema,CN=Configuration,DC=vexolab,DC=test";
    entry["description"] = "ng2307";
    entry["adminDescription"] = "(h9,u9,d9) ng1";
    entry["displayName"] = "$VexoNetgroupVersion2";
    entry["_ExtensionsFilter"] = "7";
    KIVSchema loader(2, "KIV", "CN=vexozone,CN=Zones,DC=vexolab,DC=test", 1);
    loader.loadAttributes(entry, entry);
    EXPECT_EQ(attr(entry, "_ngrTriples"), "<absent>");
    EXPECT_EQ(attr(entry, "_ngrMemberGroups"), "<absent>");
    EXPECT_EQ(attr(entry, "displayName"), "$VexoNetgroupVersion2");
    EXPECT_EQ(CapturedLog::count(CapturedLog::take(), "Nothing need to do for the RFC2307 nisNetgroup object: " + dn),
              1);
}

}  // namespace
}  // namespace vexo::test
