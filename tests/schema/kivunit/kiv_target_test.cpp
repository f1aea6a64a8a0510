// The target of an extension object: itself for a map entry, none for an
// orphan, read again only when stale and the hierarchy is not loaded, and
// refused when a nearer zone level owns its uid or name.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "objecthelper/zonehier.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/schema/support/zone_directory.h"
#include "wire/sid.h"

namespace vexo::test {
namespace {

const std::string LEVEL_DN = "CN=vx-zone6,CN=Zones,DC=vexolab,DC=test";

struct TargetAgent : TestHelperAgent {
    TargetAgent() : TestHelperAgent(nullptr) {}
    ADObject find(const std::string& dn, const char* const*, const CacheOps& cacheOps) override
    {
        finds.push_back(dn + " " + std::to_string(cacheOps));
        const auto found = byDN.find(dn);
        return found != byDN.end() ? found->second.clone() : ADObject(static_cast<ADObjectImpl*>(nullptr));
    }
    using TestHelperAgent::find;
    std::map<std::string, ADObject> byDN;
    std::vector<std::string> finds;
};

// A nearer level: owns the uid or name when told, or fails.
struct NearerLevel : ZoneKiv {
    NearerLevel(std::shared_ptr<ZoneDirectory> directory, int level, int answer)
        : ZoneKiv(std::move(directory), 6, LEVEL_DN, level), answer(answer)
    {
    }
    ADObject findByUnixNameOrID(uint32_t id, const std::string& name, const std::string& category,
                                CacheOps&) override
    {
        asked.push_back(std::to_string(id) + " " + name + " " + category);
        if (answer < 0)
            throw LDAPException(__FILE__, __LINE__, "level down", LDAP_UNAVAILABLE);
        if (answer == 0)
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        return ADObject("CN=bob6c,CN=Users,CN=vx-zone6c,CN=Zones,DC=vexolab,DC=test");
    }
    int answer;
    std::vector<std::string> asked;
};

struct Hierarchy {
    explicit Hierarchy(std::vector<ZoneLevel> levels, bool loaded)
    {
        Lock lock(ZoneHierarchy::instance().hierarchyMutex);
        ZoneHierarchy::instance().levels = std::move(levels);
        ZoneHierarchy::instance().loaded = loaded;
    }
    ~Hierarchy()
    {
        Lock lock(ZoneHierarchy::instance().hierarchyMutex);
        ZoneHierarchy::instance().levels.clear();
        ZoneHierarchy::instance().loaded = false;
    }
};

ZoneLevel level(std::shared_ptr<ExtSchema> schema) { return ZoneLevel{ADObject(static_cast<ADObjectImpl*>(nullptr)), schema}; }

TEST(KivFetchTarget, SelfOrphanAndTheStaleReRead)
{
    ScopedKey off("agentrix.version2.compatible", "false");
    auto directory = std::make_shared<ZoneDirectory>();
    TargetAgent agent;
    ZoneKiv schema(directory, 6, LEVEL_DN, 1);
    const std::string sid = "S-1-5-21-1-2-3-1104";
    const std::string targetDN = SID(sid).toDN();
    ADObject target = zoneEntry("CN=vx-alice,OU=vexo,DC=vexolab,DC=test", "", "Person", "");
    agent.byDN[targetDN] = target;

    ADObject host = zoneEntry("CN=h,CN=hosts,CN=NisMaps," + LEVEL_DN, "", "ipHost", "");
    EXPECT_EQ(schema.fetchTarget(host, "ipHost", 0), host);
    ADObject orphan = zoneEntry("CN=o,CN=Users," + LEVEL_DN, "", "", "$VexoUserVersion4", {"uid:1"});
    EXPECT_TRUE(isEmptyObject(schema.fetchTarget(orphan, "Person", 0)));
    EXPECT_TRUE(agent.finds.empty());

    ADObject ext = zoneEntry("CN=alice6,CN=Users," + LEVEL_DN, "", "", "$VexoUserVersion4",
                             {"parentLink:" + sid, "uid:61001"});
    ext["uSNChanged"] = "7";
    (void)schema.fetchTarget(ext, "Person", 0x1);
    EXPECT_EQ(agent.finds, (std::vector<std::string>{targetDN + " 1", targetDN + " 15"}));
    agent.finds.clear();
    (void)schema.fetchTarget(ext, "Person", 0x0);
    EXPECT_EQ(agent.finds, std::vector<std::string>{targetDN + " 0"});
    Hierarchy loaded({}, true);
    agent.finds.clear();
    (void)schema.fetchTarget(ext, "Person", 0x1);
    EXPECT_EQ(agent.finds, std::vector<std::string>{targetDN + " 1"});
}

TEST(KivFetchTarget, ANearerLevelOwningTheUidWinsAFailingOneIsSkipped)
{
    ScopedKey off("agentrix.version2.compatible", "false");
    auto directory = std::make_shared<ZoneDirectory>();
    TargetAgent agent;
    const std::string sid = "S-1-5-21-1-2-3-1104";
    agent.byDN[SID(sid).toDN()] = zoneEntry("CN=vx-alice,OU=vexo,DC=vexolab,DC=test", "", "Person", "");
    auto failing = std::make_shared<NearerLevel>(directory, 1, -1);
    auto owner = std::make_shared<NearerLevel>(directory, 2, 1);
    auto schema = std::make_shared<ZoneKiv>(directory, 6, LEVEL_DN, 3);
    Hierarchy hierarchy({ZoneLevel{}, level(failing), level(owner), level(schema)}, true);
    ADObject ext = zoneEntry("CN=alice6,CN=Users," + LEVEL_DN, "", "", "$VexoUserVersion4",
                             {"parentLink:" + sid, "uid:61001", "login:alice6", "altGuid:1"});
    RecordCapture capture("base.schema");
    EXPECT_TRUE(isEmptyObject(schema->fetchTarget(ext, "Person", 0)));
    EXPECT_EQ(failing->asked, std::vector<std::string>{"61001 alice6 Person"});
    EXPECT_EQ(owner->asked, std::vector<std::string>{"61001 alice6 Person"});
    EXPECT_EQ(RecordCapture::count("Rejecting alice6 there is a uid or unixname conflict, with the extension object "
                                   "CN=bob6c,CN=Users,CN=vx-zone6c,CN=Zones,DC=vexolab,DC=test, depth 2"),
              1U);
    owner->answer = 0;
    (void)schema->fetchTarget(ext, "Person", 0);
    EXPECT_EQ(owner->asked.size(), 2U);
}

}  // namespace
}  // namespace vexo::test
