// The domain helper's preparation, forwarding and index check, and the
// container, zone and extension helpers.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "cache/nocachemode.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/categories.h"
#include "objecthelper/computeroh.h"
#include "objecthelper/containeroh.h"
#include "objecthelper/extobjecthelper.h"
#include "objecthelper/extschema.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
#include "tests/objecthelper/doubles/null_binding.h"
#include "tests/objecthelper/doubles/scripted_cache_binding.h"
#include "tests/objecthelper/doubles/scripted_schema.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

ADObject noObject() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

ADObject domainObject(const char* category, const char* usn)
{
    ADObject object("CN=x,DC=vexo,DC=test");
    object["_objectCategory"] = category;
    if (usn != nullptr)
        object["uSNChanged"] = usn;
    return object;
}

class ADObjectHelperTest : public ::testing::Test {
protected:
    void SetUp() override { NoCacheMode::set(); }
    // Later tests build the base list afresh.
    void TearDown() override { resetAttrLists(); }
};

class ContainerZoneHelper : public ADObjectHelperTest {};
class ExtensionHelper : public ADObjectHelperTest {};
class ComputerHelper : public ADObjectHelperTest {};

TEST_F(ADObjectHelperTest, UnchangedRefetchKeepsCachedAttributes)
{
    ADObject cached = domainObject("Container", "10");
    cached["tokenGroups"] = "S-1-5-32-544";
    cached["_AttrHash"] = ADValues{"7", "3"};
    ADObject fresh = domainObject("Container", "10");
    fresh["_AttrHash"] = ADValues{"5", "3"};
    ADObjectHelper::instance().prepare(fresh, cached, CacheOps{0});
    EXPECT_EQ(std::string(fresh["tokenGroups"]), "S-1-5-32-544");
    EXPECT_EQ(fresh["_AttrHash"].m_values, (ADValues{"3", "5", "7"}));

    ADObject changed = domainObject("Container", "11");
    ADObjectHelper::instance().prepare(changed, cached, CacheOps{0});
    EXPECT_FALSE(changed.attributeExists("tokenGroups", true));
}

TEST_F(ADObjectHelperTest, CleaningUnderTheWriteBit)
{
    struct Case {
        const char* what;
        const char* category;
        const char* cachedUsn;  // null: no cached copy
        CacheOps ops;
        bool cleaned;
    };
    const Case cases[] = {
        {"group changed", "Group", "9", CACHE_OPS_WRITE, true},
        {"group unchanged", "Group", "10", CACHE_OPS_WRITE, false},
        {"group without cached copy", "Group", nullptr, CACHE_OPS_WRITE, true},
        {"group without the bit", "Group", "9", CACHE_OPS_READ, false},
        {"container changed", "Container", "9", CACHE_OPS_WRITE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ADObject fresh = domainObject(c.category, "10");
        fresh["member"] = "CN=a,DC=vexo,DC=test";
        ADObject cached = c.cachedUsn != nullptr ? domainObject(c.category, c.cachedUsn) : noObject();
        ADObjectHelper::instance().prepare(fresh, cached, c.ops);
        EXPECT_EQ(!fresh.attributeExists("member", true), c.cleaned);
    }
    ADObject none = noObject();
    EXPECT_THROW(ADObjectHelper::instance().prepare(none, none, CacheOps{0}), SystemException);
}

TEST_F(ADObjectHelperTest, ForwardingAndNeutralAnswers)
{
    ADObject unknown = domainObject("NoSuchCategory", nullptr);
    NullBinding binding;
    ADObjectHelper& helper = ADObjectHelper::instance();
    EXPECT_TRUE(helper.hasRequiredAttrs(unknown));
    EXPECT_EQ(helper.listMissingAttrs(unknown), "");
    ADObject farther = domainObject("NoSuchCategory", nullptr);
    EXPECT_TRUE(helper.mergeInheritableAttrs(unknown, farther));
    EXPECT_FALSE(static_cast<bool>(helper.addExtendedObject(unknown, binding)));
    EXPECT_FALSE(static_cast<bool>(helper.updateExtendedObject(unknown, binding)));
    EXPECT_FALSE(static_cast<bool>(helper.getVEXOData(unknown, binding)));
    EXPECT_FALSE(ADObjectHelper::categoryHasInheritableAttrs(unknown));
    ADObject person = domainObject("Person", nullptr);
    EXPECT_TRUE(ADObjectHelper::categoryHasInheritableAttrs(person));
    ADObject container = domainObject("Container", nullptr);
    EXPECT_FALSE(ADObjectHelper::categoryHasInheritableAttrs(container));
    // The extension helper answers empty handles for its category.
    ADObject extension = domainObject("Service-Connection-Point", nullptr);
    EXPECT_FALSE(static_cast<bool>(helper.getVEXOData(extension, binding)));
}

TEST_F(ADObjectHelperTest, ExpiryWithoutAgentAsksTheCategory)
{
    ScopedKey expires("agentrix.cache.expires", "100");
    ScopedKey containerExpires("agentrix.cache.expires.container", "20");
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    ADObject container = domainObject("Container", nullptr);
    container["_server"] = "dc1.vexo.test";
    container.setAcquired(now - 50);
    RecordCapture capture("base.objecthelper.ad");
    EXPECT_TRUE(ADObjectHelper::instance().expired(container, CACHE_OPS_DEFAULT));
    EXPECT_EQ(RecordCapture::count("Cache expired "), 1U);
    ADObject plain = domainObject("NoSuchCategory", nullptr);
    plain["_server"] = "dc1.vexo.test";
    plain.setAcquired(now - 50);
    EXPECT_FALSE(ADObjectHelper::instance().expired(plain, CACHE_OPS_DEFAULT));
}

// With an agent: the binding of the object's domain and the controller the
// copy came from decide first; the category's ages only after them.
TEST_F(ADObjectHelperTest, ExpiryByBindingAndServer)
{
    ScopedKey expires("agentrix.cache.expires", "100");
    ScopedKey containerExpires("agentrix.cache.expires.container", "20");
    TestHelperAgent agent(nullptr);
    ScriptedCacheBinding binding(&agent, "VEXO.TEST", "dc1.vexo.test");
    agent.bindings["VEXO.TEST"] = &binding;
    agent.setDCBinding(&binding);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    struct Case {
        const char* what;
        const char* dn;
        const char* server;  // null: no "_server"
        bool fake;
        bool healthy;
        int64_t age;
        bool expired;
        const char* logged;  // null: nothing asked for
    };
    const Case cases[] = {
        {"empty domain", "CN=x,OU=y", "dc1.vexo.test", false, true, 5, true,
         "empty domain in ADObjectHelper::expired: CN=x,OU=y"},
        {"domain without binding", "CN=x,DC=other,DC=test", "dc1.vexo.test", false, true, 50, false, nullptr},
        {"unhealthy binding, any age", "CN=x,DC=vexo,DC=test", "dc1.vexo.test", false, false, 5000, false, nullptr},
        {"other server", "CN=x,DC=vexo,DC=test", "dc2.vexo.test", false, true, 5, true, nullptr},
        {"no _server", "CN=x,DC=vexo,DC=test", nullptr, false, true, 5, true,
         "object CN=x,DC=vexo,DC=test has no _server attribute"},
        {"same server, young", "CN=x,DC=vexo,DC=test", "dc1.vexo.test", false, true, 5, false, nullptr},
        {"same server, old", "CN=x,DC=vexo,DC=test", "dc1.vexo.test", false, true, 50, true, "Cache expired "},
        {"fake, unhealthy own domain", "CN=x,DC=other,DC=test", "dc2.vexo.test", true, false, 5000, false,
         "Domain bind (VEXO.TEST) is not healthy, not expiring fake object (CN=x,DC=other,DC=test)!"},
        // No domain binding nor server check: the category decides.
        {"fake, healthy, young", "CN=x,DC=other,DC=test", "dc2.vexo.test", true, true, 5, false, nullptr},
        {"fake, healthy, old", "CN=x,DC=other,DC=test", "dc2.vexo.test", true, true, 50, true, "Cache expired "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        binding.healthy = c.healthy;
        ADObject object(c.dn);
        object["_objectCategory"] = "Container";
        if (c.server != nullptr)
            object["_server"] = c.server;
        if (c.fake)
            object["_FakeObject"] = true;
        object.setAcquired(now - c.age);
        RecordCapture capture("base.objecthelper.ad");
        EXPECT_EQ(ADObjectHelper::instance().expired(object, CACHE_OPS_DEFAULT), c.expired);
        if (c.logged != nullptr) {
            EXPECT_EQ(RecordCapture::count(c.logged), 1U);
        }
    }
}

TEST_F(ADObjectHelperTest, CheckIndexedAndClearIndexes)
{
    ADObject object = domainObject("Container", nullptr);
    object.setGuid(Guid(std::string("0102030405060708090a0b0c0d0e0f10")));
    object.setIndexed(true);
    // Caching is off: the keys are never there, so it is indexed again.
    EXPECT_FALSE(ADObjectHelper::instance().checkIndexed(object));
    ADObject fresh = domainObject("Container", nullptr);
    fresh.setIndexed(true);
    ADObject old = domainObject("Container", nullptr);
    ADObjectHelper::instance().clearIndexes(fresh, old);
    EXPECT_FALSE(fresh.isIndexed());
    ADObject single = domainObject("Group", nullptr);
    single.setIndexed(true);
    ADObjectHelper::instance().clearIndexes(single);
    EXPECT_FALSE(single.isIndexed());
}

TEST_F(ContainerZoneHelper, ContainerListAndPrepare)
{
    NoCacheMode::set();
    const char* const* list = ContainerObjectHelper::attrList();
    EXPECT_EQ(list, ContainerObjectHelper::attrList());
    std::vector<std::string> names;
    for (std::size_t i = 0; list[i] != nullptr; ++i)
        names.emplace_back(list[i]);
    std::vector<std::string> base;
    for (const char* const* b = baseAttrList(); *b != nullptr; ++b)
        base.emplace_back(*b);
    ASSERT_GE(names.size(), base.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + base.size()), base);

    ADObject container = domainObject("Container", "4");
    container["description"] = "kept";
    ADObject cached = domainObject("Container", "4");
    cached["_UnixName"] = "x";
    ContainerObjectHelper::instance().prepare(container, cached, CACHE_OPS_WRITE);
    EXPECT_EQ(std::string(container["description"]), "kept");
    EXPECT_FALSE(container.attributeExists("_UnixName", true));
}

TEST_F(ContainerZoneHelper, ZonePrepare)
{
    NoCacheMode::set();
    ADObject negative = domainObject("_zone", nullptr);
    negative["_negativeResponse"] = true;
    ZoneObjectHelper::instance().prepare(negative, negative, CacheOps{0});
    EXPECT_FALSE(negative.attributeExists("_ExtensionsFilter", false));
    EXPECT_FALSE(negative.attributeExists("_ObjectExtended", false));

    ADObject zone = domainObject("_zone", "3");
    zone["_ExtensionsFilter"] = 9;
    ADObject none = noObject();
    ZoneObjectHelper::instance().prepare(zone, none, CacheOps{0});
    EXPECT_FALSE(zone.attributeExists("_ExtensionsFilter", false));
    // The joined zone's schema applied the zone object to itself.
    EXPECT_TRUE(zone.attributeExists("_ObjectExtended", true));
}

TEST_F(ExtensionHelper, ExpiryByContainer)
{
    NoCacheMode::set();
    ScopedKey expires("agentrix.cache.expires", "1000");
    ScopedKey groupExpires("agentrix.cache.expires.group", "10");
    ScopedKey extExpires("agentrix.cache.expires.extension", "100");
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    struct Case {
        const char* dn;
        int64_t age;
        bool expired;
    };
    const Case cases[] = {
        {"CN=e,CN=Groups,CN=z,DC=vexo,DC=test", 50, true},
        {"CN=e,cn=groups,CN=z,DC=vexo,DC=test", 50, false},
        {"CN=e,cn=groups,CN=z,DC=vexo,DC=test", 150, true},
        {"CN=e,CN=Users,CN=z,DC=vexo,DC=test", 150, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dn);
        ADObject object(c.dn);
        object["_server"] = "dc1.vexo.test";
        object.setAcquired(now - c.age);
        EXPECT_EQ(ExtensionObjectHelper::instance().expired(object, CACHE_OPS_DEFAULT), c.expired);
    }
    ADObject bad("nocomma");
    EXPECT_THROW(ExtensionObjectHelper::instance().expired(bad, CACHE_OPS_DEFAULT), VEXOException);
}

TEST_F(ExtensionHelper, PrepareRecordsTypeAndTarget)
{
    auto schema = std::make_shared<ScriptedSchema>();
    const ScopedSchemaLevel zone(schema);
    ExtensionObjectHelper& extensions = ExtensionObjectHelper::instance();
    // The type comes from the marker, as the standard zone reads it:
    // "$VexoComputer" is no marker, "$VexoComputerVersion3" a computer's.
    const auto extension = [](const char* usn, const char* marker = "$VexoComputerVersion3") {
        ADObject object("CN=e,CN=Computers,CN=vx-zone7,CN=Zones,DC=vexo,DC=test");
        object["_objectCategory"] = "Service-Connection-Point";
        object["displayName"] = marker;
        object["uSNChanged"] = usn;
        return object;
    };

    // Unknown type: the line and nothing else.
    ADObject unknown = extension("7", "$VexoComputer");
    ADObject none = noObject();
    {
        RecordCapture capture("base.objecthelper.ext");
        extensions.prepare(unknown, none, CACHE_OPS_WRITE);
        EXPECT_EQ(RecordCapture::count("Unknown extension type, name: CN=e,CN=Computers,CN=vx-zone7,CN=Zones,"
                                       "DC=vexo,DC=test, category: Service-Connection-Point, displayName: "
                                       "$VexoComputer."),
                  1U);
    }
    EXPECT_FALSE(unknown.attributeExists("_ManagedBy", false));
    EXPECT_TRUE(schema->targetsAsked.empty());

    // Unchanged refetch of a copy with a target: type recorded, indexed
    // mark and target taken over, the target not looked up again.
    schema->targetDN = "CN=vx-comp1,OU=vexo,DC=vexo,DC=test";
    ADObject cached = extension("7");
    cached["_ManagedBy"] = "S-1-5-21-1-2-3-1001";
    cached.setIndexed(true);
    ADObject unchanged = extension("7");
    extensions.prepare(unchanged, cached, CACHE_OPS_WRITE);
    EXPECT_EQ(std::string(unchanged["_ExtensionsApplied"]), "2");
    EXPECT_TRUE(unchanged.isIndexed());
    EXPECT_EQ(std::string(unchanged["_ManagedBy"]), "S-1-5-21-1-2-3-1001");
    EXPECT_TRUE(schema->targetsAsked.empty());

    // A changed copy looks its target up.
    ADObject changed = extension("8");
    extensions.prepare(changed, cached, CACHE_OPS_READ);
    EXPECT_EQ(std::string(changed["_ManagedBy"]), "CN=vx-comp1,OU=vexo,DC=vexo,DC=test");
    EXPECT_FALSE(changed.isIndexed());
    EXPECT_EQ(schema->targetsAsked.size(), 1U);
}

TEST_F(ExtensionHelper, IndexOfWithoutEntriesLogsNull)
{
    NoCacheMode::set();
    RecordCapture capture("base.objecthelper.ext", Logger::TRACE);
    ADObject target("CN=t,DC=vexo,DC=test");
    target.setSID("S-1-5-21-1-2-3-1001");
    target["_ExtensionsFilter"] = 3;
    EXPECT_TRUE(ExtensionObjectHelper::instance().indexOf(target, 0).isNull());
    EXPECT_EQ(RecordCapture::count("ExtObjHelper indexOf 1: 0:3:"), 1U);
    EXPECT_EQ(RecordCapture::count("ExtObjHelper indexOf:0:3:CN=t,DC=vexo,DC=test returns guid:<NULL>"), 1U);
}

TEST_F(ComputerHelper, ZoneGuidChecks)
{
    NoCacheMode::set();
    auto schema = std::make_shared<ScriptedSchema>();
    ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
    {
        Lock lock(hierarchy.hierarchyMutex);
        hierarchy.levels = {ZoneLevel{}, ZoneLevel{noObject(), schema}};
    }
    NullBinding binding;
    ADObject computer = domainObject("Computer", nullptr);
    EXPECT_FALSE(static_cast<bool>(ComputerObjectHelper::instance().addExtendedObject(computer, binding)));
    computer["_ZoneGuid"] = "aa";
    ADObject made("CN=ext,DC=vexo,DC=test");
    schema->answer(made);
    EXPECT_TRUE(ComputerObjectHelper::instance().addExtendedObject(computer, binding) == made);
    EXPECT_EQ(schema->getZoneGuid(), "aa");
    EXPECT_FALSE(computer.attributeExists("_ExtensionsFilter", false));
    computer["_ZoneGuid"] = "bb";
    try {
        ComputerObjectHelper::instance().addExtendedObject(computer, binding);
        ADD_FAILURE() << "no mismatch raised";
    } catch (const BadDataException& e) {
        EXPECT_NE(std::string(e.what()).find("zone mismatch between computer object and schema: bb != aa"),
                  std::string::npos);
    }
    Lock lock(hierarchy.hierarchyMutex);
    hierarchy.levels.clear();
}

// A directory for the zone walk: objects by DN, LDAPException 32 for the
// DNs listed as missing, an empty object elsewhere; the DNs read recorded.
class ZoneWalkBinding : public NullBinding {
public:
    ADObject fetch(const std::string& dn, AttrList, const std::string& filter, bool) override
    {
        fetched.push_back(dn + " " + filter);
        for (const std::string& gone : missing) {
            if (gone == dn)
                throw LDAPException(__FILE__, __LINE__, "No such object: " + dn, 32);
        }
        const auto found = objects.find(dn);
        return found != objects.end() ? found->second : ADObject();
    }
    std::map<std::string, ADObject> objects;
    std::vector<std::string> missing;
    std::vector<std::string> fetched;
};

TEST_F(ComputerHelper, ZoneContainerWalk)
{
    auto schema = std::make_shared<ScriptedSchema>();
    const ScopedSchemaLevel zone(schema);
    ZoneWalkBinding binding;
    const std::string zoneDN = "CN=vx-zone7,CN=Zones,DC=vexo,DC=test";
    ADObject zoneObject(zoneDN);
    zoneObject.setGuid(Guid(std::string("0102030405060708090a0b0c0d0e0f10")));
    zoneObject["displayName"] = "$VexoZoneVersion7";
    binding.objects[zoneDN] = zoneObject;
    binding.missing.push_back("CN=Computers," + zoneDN);

    // Past a missing parent to the zone.
    ADObject extension("CN=vx-comp1,CN=Computers," + zoneDN);
    {
        RecordCapture capture("base.objecthelper.computer");
        ADObject found = ComputerObjectHelper::getZoneContainer(extension, binding);
        EXPECT_EQ(std::string(found["_dn"]), zoneDN);
        EXPECT_EQ(std::string(found["_ZoneGuid"]), "0102030405060708090a0b0c0d0e0f10");
        EXPECT_FALSE(found.attributeExists("_ExtensionsFilter", false));
        EXPECT_EQ(RecordCapture::count("Caught LDAPException while searching for zone guid: "), 1U);
    }
    EXPECT_EQ(schema->extensionsFilters, std::vector<std::string>{"26"});
    EXPECT_EQ(binding.fetched, (std::vector<std::string>{"CN=Computers," + zoneDN + " (objectclass=*)",
                                                         zoneDN + " (objectclass=*)"}));

    // Outside any zone the walk ends at the top.
    binding.fetched.clear();
    const std::string strayDN = "CN=vx-stray,OU=vexo,DC=vexo,DC=test";
    ADObject stray(strayDN);
    RecordCapture capture("base.objecthelper.computer");
    try {
        ComputerObjectHelper::getZoneContainer(stray, binding);
        ADD_FAILURE() << "no zone, nothing raised";
    } catch (const ZoneNotFoundException& e) {
        EXPECT_EQ(e.rc(), 0);
        EXPECT_NE(std::string(e.what()).find("Cannot find Felstrand zone for extension object " + strayDN + "."),
                  std::string::npos);
    }
    EXPECT_EQ(binding.fetched.size(), 3U) << "OU=vexo, DC=vexo and DC=test";
    EXPECT_EQ(RecordCapture::count("Unable to determine zone container for computer extension " + strayDN +
                                   " (error finding parent for 'DC=test':"),
              1U);
}

TEST_F(ComputerHelper, NullSchemaSecurityDescriptor)
{
    NullSchema schema;
    NullBinding binding;
    ADObject extension("CN=e,DC=vexo,DC=test");
    try {
        schema.updateSecDesc4Extension(&binding, extension, extension);
        ADD_FAILURE() << "nothing raised";
    } catch (const BaseException& e) {
        EXPECT_EQ(e.rc(), 1037);
        EXPECT_NE(std::string(e.what()).find("Null Schema updateSecDesc4Extension: not implemented"),
                  std::string::npos);
    }
}

TEST_F(ComputerHelper, FindComputerByNameThroughTheAgent)
{
    ComputerObjectHelper& computers = ComputerObjectHelper::instance();
    CacheOps noRead = 0x2;
    EXPECT_FALSE(computers.findComputerByName("vx-comp1$", noRead)) << "no agent";

    TestHelperAgent agent(nullptr);
    ADObject comp1("CN=vx-comp1,OU=vexo,DC=vexo,DC=test");
    comp1["sAMAccountName"].add(std::string("vx-comp1$"));
    agent.objectsByName["vx-comp1$"] = comp1;
    EXPECT_EQ(computers.findComputerByName("vx-comp1$", noRead), comp1);
    // A miss without the read bit stores nothing and answers none.
    EXPECT_FALSE(computers.findComputerByName("vx-none$", noRead));
    EXPECT_EQ(agent.namesAsked, (std::vector<std::string>{"Computer:vx-comp1$", "Computer:vx-none$"}));

    agent.findObjectError = "server down";
    RecordCapture capture("base.objecthelper.computer");
    EXPECT_FALSE(computers.findComputerByName("vx-comp1$", noRead));
    EXPECT_EQ(RecordCapture::count("Find Object computer (server down) failed:"), 1U);
}

}  // namespace
}  // namespace vexo::test
