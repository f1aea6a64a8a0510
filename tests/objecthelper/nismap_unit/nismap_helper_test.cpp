// The NIS-map helper family: identity, ages, preparation, attribute lists
// and the generic lookups over the joined zone's schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "binding/binding.h"
#include "objecthelper/automountobjecthelper.h"
#include "objecthelper/categories.h"
#include "objecthelper/hostobjecthelper.h"
#include "objecthelper/netobjecthelper.h"
#include "objecthelper/aliasobjecthelper.h"
#include "objecthelper/serviceobjecthelper.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
#include "tests/objecthelper/nismap_unit/nismap_support.h"
#include "tests/objecthelper/doubles/scripted_schema.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

struct FamilyRow {
    const char* objectClass;
    const char* mapName;
    int extensionType;
    bool caseSensitive;
    const char* customCategory;
};

const FamilyRow FAMILY[] = {
    {"IpProtocol", "protocol", 8, true, "protocol"},
    {"oncRpc", "rpc", 9, true, "rpc"},
    {"ipHost", "host", 10, false, "host"},
    {"nisMailAlias", "alias", 11, false, "aliases"},
    {"ipService", "service", 12, true, "service"},
    {"ieee802Device", "ether", 13, false, "ether"},
    {"ipNetwork", "network", 14, true, "networks"},
    {"IpNetmask", "netmask", 15, true, "netmask"},
    {"SolarisProject", "project", 16, true, "project"},
    {"BootableDevice", "bootparams", 17, false, "bootparams"},
    {"sunPrinter", "printer", 18, true, "printer"},
    {"SolarisAuthAttr", "auth_attr", 19, true, "auth_attr"},
    {"SolarisProfAttr", "prof_attr", 20, true, "prof_attr"},
    {"SolarisUserAttr", "user_attr", 21, true, "user_attr"},
    {"SolarisExecAttr", "exec_attr", 22, true, "exec_attr"},
    {"SolarisAuditUser", "audit_user", 23, true, "audit_user"},
    {"automount", "automount", 24, true, "automount"},
    {"automountMap", "automountMap", 25, true, nullptr},
};

TEST(NisMapHelperFamily, Identity)
{
    EXPECT_EQ(nullptr, nisMapHelperFor("Person"));
    EXPECT_EQ(nullptr, nisMapHelperFor("Container"));
    // The registry's helpers are the family's.
    EXPECT_EQ(static_cast<ObjectHelper*>(nisMapHelperFor("ipHost")), helperForCategory("ipHost"));
    ASSERT_NE(nullptr, nisMapHelperFor("NisNetgroup"));
    EXPECT_EQ(7, nisMapHelperFor("NisNetgroup")->extensionType());
    for (const FamilyRow& row : FAMILY) {
        SCOPED_TRACE(row.objectClass);
        NisMapObjectHelper* helper = nisMapHelperFor(row.objectClass);
        ASSERT_NE(nullptr, helper);
        EXPECT_EQ(helper, nisMapHelperFor(row.objectClass));
        EXPECT_EQ(row.objectClass, helper->objectClass());
        EXPECT_EQ(row.mapName, helper->mapName());
        EXPECT_EQ(row.extensionType, helper->extensionType());
        EXPECT_EQ(row.caseSensitive, helper->caseSensitiveKeys());
        EXPECT_EQ("", helper->category());
        EXPECT_FALSE(helper->indexBuilt());
        EXPECT_FALSE(helper->indexBuilding());
    }
}

TEST(NisMapHelperFamily, Ages)
{
    for (const FamilyRow& row : FAMILY) {
        NisMapObjectHelper* helper = nisMapHelperFor(row.objectClass);
        EXPECT_EQ(3600, helper->getExpirationTime()) << row.objectClass;
        EXPECT_EQ(5, helper->getRefreshTime()) << row.objectClass;
    }
    ScopedKey general("agentrix.cache.expires", "600");
    ScopedKey network("agentrix.cache.expires.network", "120");
    ScopedKey refresh("agentrix.cache.refresh.host", "9");
    // The map's refresh key has its dot like every other suffixed age key:
    // the name run on without one is not read.
    ScopedKey undotted("agentrix.cache.refreshnetwork", "11");
    for (const FamilyRow& row : FAMILY) {
        NisMapObjectHelper* helper = nisMapHelperFor(row.objectClass);
        EXPECT_EQ(std::string(row.mapName) == "network" ? 120 : 600, helper->getExpirationTime()) << row.objectClass;
        EXPECT_EQ(std::string(row.mapName) == "host" ? 9 : 5, helper->getRefreshTime()) << row.objectClass;
    }
}

std::vector<std::string> names(const char* const* list)
{
    std::vector<std::string> out;
    for (; *list != nullptr; ++list)
        out.emplace_back(*list);
    return out;
}

bool holds(const char* const* list, const std::string& name)
{
    const std::vector<std::string> all = names(list);
    return std::find(all.begin(), all.end(), name) != all.end();
}

TEST(NisMapHelperFamily, AttributeListsCustomNamesAndReset)
{
    SchemaAtLevelOne level;
    ScopedKey networks("agentrix.custom.attributes.networks", "netExtra");
    ScopedKey aliases("agentrix.custom.attributes.aliases", "aliasExtra");
    ScopedKey hosts("agentrix.custom.attributes.host", "hostExtra");
    NisMapObjectHelper::resetAttrLists();
    const char* const* net = NetObjectHelper::attrList();
    EXPECT_TRUE(holds(net, "netExtra"));
    EXPECT_TRUE(holds(net, "description"));
    EXPECT_TRUE(holds(net, "adminDescription"));
    EXPECT_EQ(net, NetObjectHelper::attrList());
    EXPECT_TRUE(holds(AliasObjectHelper::attrList(), "aliasExtra"));
    EXPECT_TRUE(holds(HostObjectHelper::attrList(), "hostExtra"));
    EXPECT_FALSE(holds(HostObjectHelper::attrList(), "netExtra"));
    EXPECT_EQ(attrListForCategory("Container"), AutoMapObjectHelper::attrList());

    // A zone-schema change: the lists are built again with the new schema's
    // names; what was handed out stays readable.
    const std::vector<std::string> before = names(net);
    {
        Lock lock(ZoneHierarchy::instance().hierarchyMutex);
        ZoneHierarchy::instance().levels = {
            ZoneLevel{}, ZoneLevel{ADObject(static_cast<ADObjectImpl*>(nullptr)), std::make_shared<ScriptedSchema>()}};
    }
    NisMapObjectHelper::resetAttrLists();
    const char* const* rebuilt = NetObjectHelper::attrList();
    EXPECT_NE(net, rebuilt);
    EXPECT_FALSE(holds(rebuilt, "description"));  // the scripted schema adds none for maps
    EXPECT_EQ(before, names(net));
    NisMapObjectHelper::resetAttrLists();
}

TEST(NisMapHelperPrepare, NegativeAndMadeUpEntriesUnchanged)
{
    for (const char* marker : {"_negativeResponse", "_FakeObject"}) {
        ADObject entry;
        entry[marker] = "1";
        entry["description"] = "x";
        ADObject cached(static_cast<ADObjectImpl*>(nullptr));
        HostObjectHelper::instance().prepare(entry, cached, 7);
        EXPECT_EQ(2u, entry.attributes().size()) << marker;
        EXPECT_FALSE(entry.attributeExists("_ExtensionsFilter", false));
    }
}

TEST(NisMapHelperPrepare, FilterRemovedAfterExtending)
{
    ADObject entry = RecordingKivSchema::entry("ipHost", "h", "10.0.0.1", "10.0.0.1 gw");
    ADObject cached(static_cast<ADObjectImpl*>(nullptr));
    HostObjectHelper::instance().prepare(entry, cached, 7);
    EXPECT_FALSE(entry.attributeExists("_ExtensionsFilter", false));
    EXPECT_EQ("gw", attr(entry, "_hostName"));
}

class NisMapHelperLookup : public ::testing::Test {
protected:
    SchemaAtLevelOne level;
    RecordingKivSchema& schema = *level.schema;
};

TEST_F(NisMapHelperLookup, ExactKeysOnExactMaps)
{
    ServiceObjectHelper& services = ServiceObjectHelper::instance();
    schema.entries = {RecordingKivSchema::entry("ipService", "s", "smtp", "smtp 25/tcp mail")};
    EXPECT_FALSE(services.findNSSObjectByName("SMTP", 7));
    EXPECT_EQ("CN=services,CN=NisMaps,CN=vexozone,CN=Zones,DC=vexolab,DC=test", schema.bases.back());
    EXPECT_EQ("(&(description=SMTP)(!(CN=\\01*)))", schema.filters.back());
    EXPECT_EQ("s", attr(services.findNSSObjectByName("smtp", 7), "cn"));
    ADObject keyless = RecordingKivSchema::entry("ipService", "k", "", "");
    keyless.removeAttribute("_nssEntryInvalid");
    schema.entries = {keyless};
    EXPECT_FALSE(services.findNSSObjectByName("smtp", 7));
}

TEST_F(NisMapHelperLookup, HostKeysLowerCased)
{
    schema.entries = {RecordingKivSchema::entry("ipHost", "h", "server1", "")};
    schema.entries[0].removeAttribute("_nssEntryInvalid");
    ADObject found = HostObjectHelper::instance().findNSSObjectByName("Server1", 7);
    EXPECT_EQ("(&(description=server1)(!(CN=\\01*)))", schema.filters.back());
    EXPECT_EQ("h", attr(found, "cn"));
}

TEST_F(NisMapHelperLookup, DuplicateLines)
{
    for (const char* cn : {"a", "b", "c"})
        schema.entries.push_back(RecordingKivSchema::entry("ipService", cn, cn, std::string(cn) + " 25/tcp"));
    CapturedLog log;
    ADObject found = ServiceObjectHelper::instance().findServiceByPort(25, "tcp", 7);
    EXPECT_EQ("a", attr(found, "cn"));
    auto lines = CapturedLog::take();
    EXPECT_EQ(3, CapturedLog::count(lines, "Duplicated nis items "));
    EXPECT_EQ(1, CapturedLog::count(lines, "Returned the first item CN=a,"));
    schema.entries.resize(1);
    ServiceObjectHelper::instance().findServiceByPort(25, "tcp", 7);
    lines = CapturedLog::take();
    EXPECT_EQ(0, CapturedLog::count(lines, "Duplicated nis items "));
    EXPECT_EQ(1, CapturedLog::count(lines, "Returned the first item CN=a,"));
}

// A schema whose name search answers an entry without attributes: the alias
// search follows.
class EmptyFirstSchema : public RecordingKivSchema {
public:
    ADObjectList findByNssKeyValue(const std::string& key, const NssKeyValues& keyValues, const std::string& category,
                                   CacheOps& cacheOps, bool caseSensitive) override
    {
        if (keyValues.count("_hostName") != 0) {
            ADObjectList list;
            list->push_back(ADObject());
            return list;
        }
        return RecordingKivSchema::findByNssKeyValue(key, keyValues, category, cacheOps, caseSensitive);
    }
};

TEST(NisMapHelperLookupAlias, EmptyNameAnswerTriesTheAlias)
{
    auto schema = std::make_shared<EmptyFirstSchema>();
    schema->entries = {RecordingKivSchema::entry("ipHost", "w", "10.0.0.5", "10.0.0.5 web01 www")};
    {
        Lock lock(ZoneHierarchy::instance().hierarchyMutex);
        ZoneHierarchy::instance().levels = {ZoneLevel{}, ZoneLevel{ADObject(static_cast<ADObjectImpl*>(nullptr)), schema}};
    }
    CapturedLog log;
    ADObject found = HostObjectHelper::instance().findHostByName("www", 7);
    EXPECT_EQ("w", attr(found, "cn"));
    EXPECT_EQ(1, CapturedLog::count(CapturedLog::take(),
                                    "name 'www' not found in attr '_hostName'. Try in attr '_hostAliases' ..."));
    Lock lock(ZoneHierarchy::instance().hierarchyMutex);
    ZoneHierarchy::instance().levels.clear();
}

TEST_F(NisMapHelperLookup, DirectoryFailuresAnswerNothing)
{
    schema.entries = {RecordingKivSchema::entry("ipService", "s", "smtp", "smtp 25/tcp")};
    schema.failure = [] { throw LDAPException(__FILE__, __LINE__, "Can't contact LDAP server", -1); };
    ServiceObjectHelper& services = ServiceObjectHelper::instance();
    ADObjectList list = services.findNSSObjectsByKeyValue("", {{"_servicePort", "25"}}, 7);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    EXPECT_FALSE(services.findNSSObjectByName("smtp", 7));
    EXPECT_FALSE(services.findServiceByPort(25, "tcp", 7));
    EXPECT_FALSE(services.findServiceByName("smtp", "", 7));
    EXPECT_FALSE(services.findNSSObjectByValue("_servicePort", "25", 7));
    EXPECT_FALSE(HostObjectHelper::instance().findHostByAddr("fe80::1", 7));
}

TEST(NisMapHelperLookupNoZone, NullSchemaFindsNothing)
{
    {
        Lock lock(ZoneHierarchy::instance().hierarchyMutex);
        ZoneHierarchy::instance().levels.clear();
    }
    EXPECT_FALSE(ServiceObjectHelper::instance().findServiceByName("smtp", "tcp", 7));
    EXPECT_TRUE(ServiceObjectHelper::instance().findNSSObjectsByKeyValue("", {}, 7)->empty());
}

}  // namespace
}  // namespace vexo::test
