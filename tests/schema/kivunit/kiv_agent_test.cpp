// The standard zone over a directory in memory behind a caching binding:
// an extension object found through the extension index (a hit, and an
// entry that is gone for a user and for a computer), a computer's global
// catalog search without an agent and without a directory binding, the
// zone found while the global catalog refuses Kerberos on a host without
// FIPS mode, the host's computer zone by the "host" setting, and parent
// zones through the agent.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "cache/nocachemode.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/schema_hooks.h"
#include "runtime/fips.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/schema/support/zone_directory.h"
#include "wire/guid.h"

namespace vexo::test::cached_zone {
namespace {

const std::string ZONE_DN = "CN=vx-zone6,CN=Zones,DC=vexolab,DC=test";
const std::string ZONE_GUID = "0a6e0000-0000-0000-0000-000000000006";
const std::string INDEXED_GUID = "0a6e0000-0000-0000-0000-0000000a11ce";
const std::string INDEXED_KEY = guidToExtendedDN(guidFromString(INDEXED_GUID));

bool helpersLinked()
{
    (void)ADObjectHelper::instance();
    return true;
}

// The extension index answers INDEXED_GUID for every target while set.
Guid indexedGuid(ADObject&, int) { return Guid(guidFromString(INDEXED_GUID)); }

class ScopedIndex {
public:
    ScopedIndex() : m_saved(schemaHelperHooks().extensionIndexOf.exchange(&indexedGuid)) {}
    ~ScopedIndex() { schemaHelperHooks().extensionIndexOf.store(m_saved); }
    ScopedIndex(const ScopedIndex&) = delete;
    ScopedIndex& operator=(const ScopedIndex&) = delete;

private:
    Guid (*m_saved)(ADObject&, int);
};

// vx-zone6 with an agent whose domain binding caches (nothing: it has no
// cache) over the directory.
struct CachedZone {
    bool wasNoCache = NoCacheMode::isSet();
    bool linked = helpersLinked();
    std::shared_ptr<ZoneDirectory> directory = std::make_shared<ZoneDirectory>();
    TestHelperAgent agent{nullptr};
    ADCacheBinding dc{&agent, "FILE:/nonexistent/dc.cache", "VEXOLAB.TEST", "", "", false};
    ZoneKiv schema{directory, 6, ZONE_DN, 1};

    CachedZone()
    {
        dc.setBinding(std::make_unique<ZoneBinding>(directory, "VEXOLAB.TEST", false));
        agent.cacheBinding = &dc;
    }
    // The helpers' index files cannot be opened here: the process would
    // stay in no-cache mode.
    ~CachedZone()
    {
        if (!wasNoCache)
            NoCacheMode::reset();
    }
};

ADObject target(const std::string& name, const char* category)
{
    ADObject object = zoneEntry("CN=" + name + ",OU=vexo,DC=vexolab,DC=test", "", category, "");
    object.setSID("S-1-5-21-1-2-3-1104");
    return object;
}

TEST(KivFetchExtension, TheExtensionIndexAnswersFirst)
{
    ScopedKey off("agentrix.version2.compatible", "false");
    CachedZone zone;
    ScopedIndex index;
    zone.directory->entries[INDEXED_KEY] =
        zoneEntry("CN=alice6,CN=Users," + ZONE_DN, INDEXED_GUID, "", "$VexoUserVersion4", {"uid:61001"});
    CacheOps ops = 0;
    ADObject user = target("vx-alice", "Person");
    EXPECT_EQ(entryValue(zone.schema.fetchExtension(user, zone.dc, ops), "_dn"), "CN=alice6,CN=Users," + ZONE_DN);
    EXPECT_EQ(zone.directory->count("search"), 0U);

    // An indexed entry that is gone: the caching binding answers no object
    // (its negative entry), and that answer stands for a user and for a
    // computer alike; so does a read the directory refuses.
    ADObject computer = target("vx-zc1", "Computer");
    const std::string own = "(&(objectCategory=ServiceConnectionPoint)(|(managedBy=CN=vx-zc1,OU=vexo,DC=vexolab,"
                            "DC=test)(keywords=parentLink:S-1-5-21-1-2-3-1104)))";
    zone.directory->answers[own] = {zoneEntry("CN=vx-zc1.vexolab.test,CN=Computers," + ZONE_DN, "", "",
                                              "$VexoComputerVersion3", {"cpus:2"})};
    zone.directory->entries.erase(INDEXED_KEY);
    for (int code : {LDAP_NO_SUCH_OBJECT, LDAP_INSUFFICIENT_ACCESS}) {
        zone.directory->failFetch[INDEXED_KEY] = code;
        zone.directory->calls.clear();
        EXPECT_TRUE(isEmptyObject(zone.schema.fetchExtension(user, zone.dc, ops))) << code;
        EXPECT_TRUE(isEmptyObject(zone.schema.fetchExtension(computer, zone.dc, ops))) << code;
        EXPECT_EQ(zone.directory->count("fetch " + INDEXED_KEY), 2U) << code;
        EXPECT_EQ(zone.directory->count("search"), 0U) << code;
    }
    // Without an index entry the computer is searched for.
    schemaHelperHooks().extensionIndexOf.store(nullptr);
    EXPECT_EQ(entryValue(zone.schema.fetchExtension(computer, zone.dc, ops), "_dn"),
              "CN=vx-zc1.vexolab.test,CN=Computers," + ZONE_DN);
    EXPECT_EQ(zone.directory->calls.back(), "search " + own + " @  s2");
}

TEST(KivFetchExtension, ComputerWithoutAgentNeedsADirectoryBinding)
{
    CachedZone zone;
    setHelperAgent(nullptr);
    CacheOps ops = 0;
    ADObject computer = target("vx-zc1", "Computer");
    computer["dNSHostName"] = "vx-zc1.vexolab.test";
    EXPECT_EQ(raised([&] { (void)zone.schema.fetchExtension(computer, zone.dc, ops); }),
              "SystemException: Bad bind passed in rc 0");
    EXPECT_EQ(zone.schema.gcMade, 0);
}

TEST(KivZoneContainer, KerberosRefusalOfTheCatalogWithoutFipsMode)
{
    ASSERT_FALSE(FipsModeEnabled());
    auto directory = std::make_shared<ZoneDirectory>();
    const std::string key = guidToExtendedDN(guidFromString(ZONE_GUID));
    directory->failFetch[key] = -1765328370;
    ZoneBinding dc(directory, "VEXOLAB.TEST", false);
    ZoneKiv schema(directory, 6, "", 2);
    schema.setZoneGuid(ZONE_GUID, true);
    RecordCapture capture("base.schema.kiv", Logger::DEBUG);
    RecordCapture diag("diag.base.schema.kiv", Logger::DIAG);
    EXPECT_EQ(raised([&] { (void)schema.getZoneContainer(&dc, false); }),
              "NotFoundException: Zone " + ZONE_GUID + " not found rc 0");
    EXPECT_EQ(RecordCapture::count("GC unavailable (exception type=KerberosException, rc=-1765328370)"), 1U);
    EXPECT_EQ(RecordCapture::count("Unable to bind to GC"), 0U);
}

TEST(KivComputerZone, ByTheRecordedHostName)
{
    auto directory = std::make_shared<ZoneDirectory>();
    ZoneBinding dc(directory, "VEXOLAB.TEST", false);
    ZoneKiv schema(directory, 6, ZONE_DN, 1);
    ADObject zone = zoneEntry(ZONE_DN, ZONE_GUID, "_zone", "$VexoZoneVersion6");
    const std::string dn = "CN=vx-zc1.vexolab.test:zone,CN=Computers," + ZONE_DN;
    directory->put(zoneEntry(dn, "", "_zone", "$VexoComputerZoneVersion1"));
    {
        ScopedKey host("kset.host", "vx-zc1.vexolab.test");
        EXPECT_EQ(entryValue(schema.fetchComputerZoneObject(dc, zone), "displayName"), "$VexoComputerZoneVersion1");
        EXPECT_EQ(directory->calls, std::vector<std::string>{"fetch " + dn + " _dn"});
        directory->failFetch[dn] = LDAP_NO_SUCH_OBJECT;
        EXPECT_FALSE(schema.fetchComputerZoneObject(dc, zone));
        directory->failFetch[dn] = LDAP_INSUFFICIENT_ACCESS;
        EXPECT_EQ(raised([&] { (void)schema.fetchComputerZoneObject(dc, zone); }),
                  "LDAPException: fetch " + dn + " : scripted rc 50");
    }
    directory->calls.clear();
    {
        // A host name cannot add a level to the DN.
        ScopedKey host("kset.host", "a,CN=b");
        (void)schema.fetchComputerZoneObject(dc, zone);
        EXPECT_EQ(directory->calls, std::vector<std::string>{"fetch CN=a\\,CN\\=b:zone,CN=Computers," + ZONE_DN + " _dn"});
    }
    // No host name recorded: nothing is read.
    directory->calls.clear();
    EXPECT_FALSE(schema.fetchComputerZoneObject(dc, zone));
    EXPECT_TRUE(directory->calls.empty());
}

TEST(KivZoneObjects, ParentThroughTheAgentMustBeAZone)
{
    CachedZone zone;
    const std::string parentGuid = "0a6e0000-0000-0000-0000-0000000000aa";
    const std::string parentHex = guidToHex(guidFromString(parentGuid));
    ADObject child = zoneEntry("CN=vx-zone6c,CN=Zones,DC=vexolab,DC=test", "", "_zone", "$VexoZoneVersion6");
    child["_ParentLink"] = parentGuid + "@other.test";
    CacheOps ops = 0;
    ADObject parent = zoneEntry("CN=p,CN=Zones,DC=other,DC=test", parentGuid, "_zone", "$VexoZoneVersion6");
    zone.agent.objectsByGuid[parentHex] = parent;
    EXPECT_EQ(entryValue(zone.schema.getParentZoneObject(zone.dc, child, ops), "_dn"),
              "CN=p,CN=Zones,DC=other,DC=test");
    // The agent's answer, not a binding of the link's domain.
    EXPECT_TRUE(zone.directory->calls.empty());
    EXPECT_TRUE(zone.schema.domainsMade.empty());

    for (const char* marker : {"$VexoComputerZoneVersion1", ""}) {
        ADObject other = zoneEntry("CN=p,CN=Zones,DC=other,DC=test", parentGuid, "_zone", marker);
        zone.agent.objectsByGuid[parentHex] = other;
        EXPECT_TRUE(isEmptyObject(zone.schema.getParentZoneObject(zone.dc, child, ops))) << marker;
    }
    zone.agent.objectsByGuid.clear();
    EXPECT_TRUE(isEmptyObject(zone.schema.getParentZoneObject(zone.dc, child, ops)));
}

}  // namespace
}  // namespace vexo::test::cached_zone
