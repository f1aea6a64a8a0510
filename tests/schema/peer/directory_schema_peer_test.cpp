// The directory attributes the standard zone's tables and lists name exist
// in the lab DC's schema, and the packed lists sit in multi-valued ones. The
// schema partition is read once with python3-samba from the DC's database.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "schema/kivschema.h"
#include "schema/kivschemar2.h"
#include "schema/sfuschema.h"
#include "tests/support/lab.h"
#include "tests/wire/unit/oracle.h"

namespace vexo::test {
namespace {

// lDAPDisplayName -> "TRUE" or "FALSE" (isSingleValued).
std::map<std::string, std::string> directorySchema()
{
    const Lab lab = Lab::fromEnvironment();
    const auto lines = runPythonOracle(R"PY(
import sys
from samba.samdb import SamDB
from samba.auth import system_session
from samba.param import LoadParm
dc = sys.stdin.readline().strip()
lp = LoadParm()
lp.load(dc + "/etc/smb.conf")
db = SamDB(url=dc + "/private/sam.ldb", session_info=system_session(), lp=lp)
res = db.search(base=db.get_schema_basedn(), scope=1, expression="(objectClass=attributeSchema)",
                attrs=["lDAPDisplayName", "isSingleValued"])
for m in res:
    print("%s\t%s" % (m["lDAPDisplayName"][0], m["isSingleValued"][0]))
)PY",
                                       {lab.dir() + "/dc"}, false);
    std::map<std::string, std::string> schema;
    for (const std::string& line : lines) {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos)
            schema[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return schema;
}

TEST(DirectorySchema, NamesOfTheStandardZoneExist)
{
    const std::map<std::string, std::string> schema = directorySchema();
    ASSERT_GT(schema.size(), 500U) << "too few attributes read from the domain controller";

    std::set<std::string> names{"wbemPath", "postalAddress"};
    for (int version : {5, 6}) {
        KIVSchema zone(version, "Dynamic_Schema_2_0", "", 1);
        for (const auto& [field, table] : zone.attributeTables()) {
            for (const auto& [cacheName, row] : *table) {
                if (!row.crammed)
                    names.insert(row.name);
            }
        }
    }
    for (const char* const* name = getExtensionObjectAttrs(); *name != nullptr; ++name)
        names.insert(*name);
    // The zone objects' list of seven, but for the cache's own "_dn".
    std::size_t zoneNames = 0;
    for (const char* const* name = getZoneObjectAttrs(); *name != nullptr; ++name, ++zoneNames) {
        if (**name != '_')
            names.insert(*name);
    }
    EXPECT_EQ(zoneNames, 7U);
    for (const std::string& name : names)
        EXPECT_EQ(schema.count(name), 1U) << name;
    for (const char* packed : {"keywords", "description", "postalAddress"}) {
        ASSERT_EQ(schema.count(packed), 1U) << packed;
        EXPECT_EQ(schema.at(packed), "FALSE") << packed << " is single-valued";
    }
}

TEST(DirectorySchema, NamesOfTheRfc2307ZoneExist)
{
    const std::map<std::string, std::string> schema = directorySchema();
    ASSERT_GT(schema.size(), 500U) << "too few attributes read from the domain controller";

    std::set<std::string> names;
    for (int version : {5, 7}) {
        KIVSchemaR2 zone(version, "", 1);
        for (const auto& [field, table] : zone.attributeTables()) {
            for (const auto& [cacheName, row] : *table) {
                if (!row.crammed)
                    names.insert(row.name);
            }
        }
    }
    std::size_t listed = 0;
    for (const char* const* name = getR2ExtensionObjectAttrs(); *name != nullptr; ++name, ++listed)
        names.insert(*name);
    EXPECT_EQ(listed, 13U);
    for (const char* posix : {"uid", "uidNumber", "gidNumber", "unixHomeDirectory", "loginShell", "gecos"})
        EXPECT_EQ(names.count(posix), 1U) << posix << " is named by no row";
    for (const std::string& name : names)
        EXPECT_EQ(schema.count(name), 1U) << name;
}

// Samba's schema has the RFC 2307 names and two of the msSFU30 names; the
// five others are absent, so a write with the msSFU30 set fails there and
// the SFU zone switches to the RFC 2307 set (a schema that gains them is
// noticed here).
TEST(DirectorySchema, NamesOfTheSfuZoneExistOrNot)
{
    const std::map<std::string, std::string> schema = directorySchema();
    ASSERT_GT(schema.size(), 500U) << "too few attributes read from the domain controller";

    std::set<std::string> r2Names;
    std::set<std::string> sfuNames;
    for (const char* name : {"SFU_3_0", "SFU_3_0V1"}) {
        SFUSchema zone(9, name, "", 1);
        for (const ExtAttrMap* map : {&zone.nameSet(true).user, &zone.nameSet(true).group})
            for (const auto& [cacheName, row] : *map)
                if (!row.crammed && cacheName != row.name)
                    r2Names.insert(row.name);
        for (const ExtAttrMap* map : {&zone.nameSet(false).user, &zone.nameSet(false).group})
            for (const auto& [cacheName, row] : *map)
                if (!row.crammed && cacheName != row.name)
                    sfuNames.insert(row.name);
    }
    EXPECT_EQ(r2Names, (std::set<std::string>{"cn", "gecos", "gidNumber", "loginShell", "uid", "uidNumber",
                                               "unixHomeDirectory"}));
    for (const std::string& name : r2Names)
        EXPECT_EQ(schema.count(name), 1U) << name;
    for (const char* name : {"msSFU30Name", "msSFU30NisDomain"})
        EXPECT_EQ(schema.count(name), 1U) << name;
    std::set<std::string> absent;
    for (const std::string& name : sfuNames)
        if (schema.count(name) == 0)
            absent.insert(name);
    EXPECT_EQ(absent, (std::set<std::string>{"msSFU30Gecos", "msSFU30GidNumber", "msSFU30HomeDirectory",
                                             "msSFU30LoginShell", "msSFU30UidNumber"}));
}

}  // namespace
}  // namespace vexo::test
