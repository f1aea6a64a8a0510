// A daemon agent's group list from a real cache file: the zone's bulk load
// fills the cache and its marker, then the sessions walk the group helper's
// "gname" index in key order, and the zone-group count of a user's Unix
// groups sees every group of the cache.
#include <string>
#include <vector>

#include "cache/dbstore.h"
#include "cache/session_data.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/usergroupsoh.h"
#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "schema/kivschema.h"
#include "tests/objecthelper/doubles/scripted_cache_binding.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/objecthelper/support/index_files.h"
#include "tests/objecthelper/support/listed_groups.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

ADObject zoneGroup(const std::string& name, int rid, const std::string& container = "CN=Groups")
{
    ADObject group("CN=" + name + "," + container + ",DC=vexolab,DC=test");
    GuidBytes bytes{};
    bytes.b[0] = static_cast<uint8_t>(rid);
    bytes.b[15] = 0x47;
    group.setGuid(Guid(bytes));
    group.setSID("S-1-5-21-1-2-3-" + std::to_string(rid));
    group["_objectCategory"] = "Group";
    group["_UnixName"] = name;
    group["_Gid"] = std::to_string(10000 + rid);
    group["sAMAccountName"] = name;
    group["_server"] = "dc1.vexolab.test";
    return group;
}

// The joined zone: its bulk load of groups stores them in the agent's cache.
class StoringZone : public KIVSchema {
public:
    explicit StoringZone(VexoCache& cache) : KIVSchema(7, "STORING", "", 1), m_cache(cache) {}
    void populateCache(DSObjectType type, const std::string&) override
    {
        ++loads;
        if (type != DS_GROUP)
            return;
        for (ADObject group : groups)
            m_cache.store(group);
    }
    std::vector<ADObject> groups;
    int loads = 0;

private:
    VexoCache& m_cache;
};

// The agent service's agent, connected, whose domain binding writes the
// cache's markers.
class DaemonAgent : public TestHelperAgent {
public:
    DaemonAgent() : TestHelperAgent(nullptr), binding(this, "VEXOLAB.TEST", "dc1.vexolab.test")
    {
        daemon = true;
        connected = true;
        setCacheAgent(this);
    }
    ~DaemonAgent() { setCacheAgent(nullptr); }
    ADCacheBinding* agentDomainBinding() override { return &binding; }
    ScriptedCacheBinding binding;
};

std::vector<std::string> walkGroups()
{
    std::vector<std::string> names;
    for (ADObject group : listedGroups())
        names.push_back(std::string(group["_UnixName"]));
    return names;
}

TEST(GroupEnumerationSandbox, PopulatedCacheListsEveryGroupAndTheZoneCountSeesThem)
{
    tolvenor().run([] {
        (void)GroupObjectHelper::instance();
        DBStore store;
        VexoCache cache(&store);
        cache.setObjectHelper(&ADObjectHelper::instance());
        cache.open("/var/tolvenor/dc.cache", 2);
        DaemonAgent agent;
        agent.dcCache = &cache;
        auto zone = std::make_shared<StoringZone>(cache);
        zone->groups = {zoneGroup("staff", 11), zoneGroup("admins", 12), zoneGroup("wheel", 13),
                        zoneGroup("jdoe", 14, "CN=AutoPrivateGroup,CN=Groups")};
        {
            Lock lock(ZoneHierarchy::instance().hierarchyMutex);
            ZoneHierarchy::instance().levels = {ZoneLevel{}, ZoneLevel{ADObject(static_cast<ADObjectImpl*>(nullptr)), zone}};
        }

        // The first walk fills the cache from the zone and marks the list
        // complete; the private group is left out.
        EXPECT_EQ(walkGroups(), (std::vector<std::string>{"admins", "staff", "wheel"}));
        EXPECT_EQ(zone->loads, 1);
        EXPECT_EQ(checkSearchMarker(DS_GROUP), MARKER_VALID);
        // Later walks read the cache alone.
        EXPECT_EQ(walkGroups(), (std::vector<std::string>{"admins", "staff", "wheel"}));
        {
            ScopedKey all("agentrix.iterate.private.groups", "yes");
            EXPECT_EQ(walkGroups(), (std::vector<std::string>{"admins", "jdoe", "staff", "wheel"}));
        }
        EXPECT_EQ(zone->loads, 1);

        ScopedKey count("agentrix.zone.group.count", "");
        ADObject user("CN=alice,CN=Users,DC=vexolab,DC=test");
        user["_UnixName"] = "alice";
        user["_groupSidList"] = ADValues{"S-1-5-21-1-2-3-11", "S-1-5-21-1-2-3-13", "S-1-5-21-1-2-3-99"};
        std::vector<std::string> mine;
        ADObjectList found = getUserGroupsByZone(user);
        for (ADObject group : *found)
            mine.push_back(std::string(group["_UnixName"]));
        EXPECT_EQ(mine, (std::vector<std::string>{"staff", "wheel"}));
        EXPECT_EQ(Props().get("agentrix.zone.group.count", ""), "3");
        EXPECT_EQ(zone->loads, 1);
    });
}

}  // namespace
}  // namespace vexo::test
