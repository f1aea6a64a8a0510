// Replacing an extension object through a caching binding whose copy of
// the old one is fresh (kept in the cache file, its attributes in the
// stored image): when the new object cannot be added, the old one is put
// back whole; when the old one cannot be read, nothing is removed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/extschema.h"
#include "tests/cache/support/helper_double.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/runtime/record_capture.h"
#include "tests/schema/support/zone_directory.h"
#include "tests/support/netenv.h"
#include "wire/guid.h"

namespace vexo::test::kivreplace {
namespace {

const std::string ZONE_DN = "CN=vx-zone6,CN=Zones,DC=vexolab,DC=test";
const std::string ZONE_GUID = "0a6e0000-0000-0000-0000-000000000006";
const std::string OLD_GUID = "0a6e0000-0000-0000-0000-0000000a11ce";
const std::string DN = "CN=alice6,CN=Users," + ZONE_DN;

// What addExtendedObject reads of the old object.
std::vector<const char*> extensionNames()
{
    std::vector<const char*> names;
    for (const char* const* name = extensionObjectAttrArray(); *name != nullptr; ++name)
        names.push_back(*name);
    names.push_back("objectClass");
    names.push_back(nullptr);
    return names;
}

// The standard zone writing through a caching binding over the directory,
// its object cache a file of the test's own.
struct CachedWriter {
    // Made while caching is off: no index file of the machine is opened.
    bool helpersMade = (static_cast<void>(ADObjectHelper::instance()), true);
    ScratchDir dir{"kivreplace"};
    HelperDouble helpers;
    DBStore store;
    VexoCache cache{&store};
    std::shared_ptr<ZoneDirectory> directory = std::make_shared<ZoneDirectory>();
    TestHelperAgent agent{nullptr};
    // The binding takes the agent's cache when it is made.
    bool agentHasCache = (agent.dcCache = &cache, true);
    ADCacheBinding dc{&agent, "FILE:/nonexistent/dc.cache", "VEXOLAB.TEST", "", "", false};
    ZoneKiv schema{directory, 6, ZONE_DN, 1};

    CachedWriter()
    {
        NoCacheMode::reset();
        cache.setObjectHelper(&helpers.ad);
        cache.open(dir.path() + "/dc.cache", 1);
        EXPECT_FALSE(cache.isDisabled());
        directory->entries[guidToExtendedDN(guidFromString(ZONE_GUID))] =
            zoneEntry(ZONE_DN, ZONE_GUID, "_zone", "$VexoZoneVersion6", {"schema:Dynamic_Schema_2_0"});
        dc.setBinding(std::make_unique<ZoneBinding>(directory, "VEXOLAB.TEST", false));
        schema.setZoneGuid(ZONE_GUID, false);
        schema.make = [](ADObject&) {
            ADObject made(DN);
            made["keywords"] = "uid:2";
            return made;
        };
    }
    ~CachedWriter() { NoCacheMode::set(); }
    CachedWriter(const CachedWriter&) = delete;
    CachedWriter& operator=(const CachedWriter&) = delete;

    // The old extension object in the directory, and read once through the
    // binding, so that the cache holds a fresh copy.
    void oldObjectCached()
    {
        ADObject old = zoneEntry(DN, OLD_GUID, "", "$VexoUserVersion4", {"uid:1", "gid:1"});
        old["objectClass"] = ADValues{"top", "serviceConnectionPoint"};
        old["cn"] = "alice6";
        old["uSNChanged"] = "9";
        directory->put(old);
        std::vector<const char*> names = extensionNames();
        ASSERT_FALSE(isEmptyObject(dc.fetch(DN, names.data(), "(objectclass=*)", false)));
        directory->calls.clear();
        // The next read is answered from the cache.
        ADObject cached = dc.fetch(DN, names.data(), "(objectclass=*)", false);
        ASSERT_FALSE(isEmptyObject(cached));
        ASSERT_EQ(directory->count("fetch"), 0U);
        ASSERT_FALSE(cached.isDeserialized());
    }
    static ADObject target() { return zoneEntry("CN=vx-alice,OU=vexo,DC=vexolab,DC=test", "", "Person", ""); }
};

std::vector<std::string> valuesOf(ADObject object, const std::string& name)
{
    if (!object.attributeExists(name, true))
        return {};
    const ADValues& values = object[name].m_values;
    return {values.begin(), values.end()};
}

TEST(KivReplaceCached, AFailedAddPutsTheCachedOldObjectBackWhole)
{
    CachedWriter world;
    world.oldObjectCached();
    world.directory->failWrite["add"] = {LDAP_ALREADY_EXISTS, LDAP_UNWILLING_TO_PERFORM};
    ADObject target = CachedWriter::target();
    EXPECT_EQ(raised([&] { (void)world.schema.addExtendedObject(target, world.dc, 1); }),
              "LDAPException: add : scripted 53 rc 53");
    ASSERT_EQ(world.directory->entries.count(DN), 1U);
    ADObject back = world.directory->entries[DN];
    EXPECT_EQ(valuesOf(back, "objectClass"), (std::vector<std::string>{"top", "serviceConnectionPoint"}));
    EXPECT_EQ(valuesOf(back, "keywords"), (std::vector<std::string>{"uid:1", "gid:1"}));
    EXPECT_EQ(valuesOf(back, "displayName"), std::vector<std::string>{"$VexoUserVersion4"});
    EXPECT_EQ(valuesOf(back, "cn"), std::vector<std::string>{"alice6"});
    // The server keeps its own change number.
    EXPECT_FALSE(back.attributeExists("uSNChanged", true));
}

TEST(KivReplaceCached, AnOldObjectThatCannotBeReadIsNotRemoved)
{
    CachedWriter world;
    RecordCapture capture("base.schema", Logger::ERROR);
    ADObject target = CachedWriter::target();
    // The directory says the entry exists, yet it cannot be read: gone
    // meanwhile, or hidden from this account.
    world.directory->failWrite["add"] = {LDAP_ALREADY_EXISTS};
    EXPECT_EQ(raised([&] { (void)world.schema.addExtendedObject(target, world.dc, 1); }).substr(0, 21),
              "LDAPException: add : ");
    EXPECT_EQ(world.directory->count("remove"), 0U);
    EXPECT_EQ(world.directory->count("add"), 1U);
    EXPECT_EQ(RecordCapture::count("Could not read extension object " + DN + " to replace it"), 1U);
}

}  // namespace
}  // namespace vexo::test::kivreplace
