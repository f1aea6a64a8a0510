// The zone of an extension object, found by walking up from it through
// the agent's global catalog: remembered once found or once the walk passed
// the top of the DN; a failed read answers the default without keeping it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cache/adcachebind.h"
#include "objecthelper/ad_object_helper.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/schema/support/zone_directory.h"
#include "wire/guid.h"

namespace vexo::test {
namespace {

const std::string DEFAULT_GUID = "00000000-0000-0000-0000-00000000d0d0";

// The caching binding needs the object helpers, which linking the directory
// helper registers.
bool helpersLinked()
{
    (void)ADObjectHelper::instance();
    return true;
}

struct GuidWalk {
    bool linked = helpersLinked();
    std::shared_ptr<ZoneDirectory> directory = std::make_shared<ZoneDirectory>();
    TestHelperAgent agent{nullptr};
    ADCacheBinding gc{&agent, "FILE:/nonexistent/gc.cache", "VEXOLAB.TEST", "", "", true};
    ZoneKiv schema{directory, 6, "CN=vx-zone6,CN=Zones,DC=vexolab,DC=test", 1};

    GuidWalk()
    {
        gc.setBinding(std::make_unique<ZoneBinding>(directory, "VEXOLAB.TEST", true));
        agent.gcBinding = &gc;
        schema.setZoneGuid(DEFAULT_GUID, false);
    }
};

TEST(KivZoneGuid, FoundAndKeptFailuresNotKept)
{
    GuidWalk walk;
    const std::string zone = "CN=vx-zone6c,CN=Zones,DC=vexolab,DC=test";
    const std::string zoneGuid = "0a6e0000-0000-0000-0000-00000000006c";
    walk.directory->gcEntries[zone] = zoneEntry(zone, zoneGuid, "", "$VexoZoneVersion6");
    walk.directory->gcEntries["CN=Computers," + zone] = zoneEntry("CN=Computers," + zone, "", "", "");
    ADObject ext("CN=vx-zc2.vexolab.test,CN=Computers," + zone);

    // A failing read answers the default, and the next call looks again.
    walk.directory->failGC = LDAP_INSUFFICIENT_ACCESS;
    RecordCapture capture("base.schema.kiv");
    EXPECT_EQ(walk.schema.getZoneGuid(ext), DEFAULT_GUID);
    walk.directory->failGC = 0;
    EXPECT_EQ(walk.schema.getZoneGuid(ext), zoneGuid);
    EXPECT_EQ(RecordCapture::count("Found zone container " + zone), 1U);
    walk.directory->calls.clear();
    EXPECT_EQ(walk.schema.getZoneGuid(ext), zoneGuid);
    EXPECT_TRUE(walk.directory->calls.empty());
}

TEST(KivZoneGuid, PastTheTopIsKeptAsTheDefault)
{
    GuidWalk walk;
    walk.directory->gcEntries["DC=stray,DC=test"] = zoneEntry("DC=stray,DC=test", "", "", "");
    walk.directory->gcEntries["DC=test"] = zoneEntry("DC=test", "", "", "");
    ADObject ext("CN=vx-stray,DC=stray,DC=test");
    RecordCapture capture("base.schema.kiv");
    EXPECT_EQ(walk.schema.getZoneGuid(ext), DEFAULT_GUID);
    EXPECT_EQ(RecordCapture::count("Computer extension object CN=vx-stray,DC=stray,DC=test moved outside of zone "
                                   "container!"),
              1U);
    walk.directory->calls.clear();
    EXPECT_EQ(walk.schema.getZoneGuid(ext), DEFAULT_GUID);
    EXPECT_TRUE(walk.directory->calls.empty());
}

}  // namespace
}  // namespace vexo::test

namespace vexo::test {
namespace {

// getExtensionObjects through a caching binding over the directory.
struct MemberSearch {
    bool linked = helpersLinked();
    std::shared_ptr<ZoneDirectory> directory = std::make_shared<ZoneDirectory>();
    TestHelperAgent agent{nullptr};
    ADCacheBinding dc{&agent, "FILE:/nonexistent/dc.cache", "VEXOLAB.TEST", "", "", false};
    ZoneKiv schema{directory, 6, "CN=vx-zone6,CN=Zones,DC=vexolab,DC=test", 1};

    MemberSearch()
    {
        dc.setBinding(std::make_unique<ZoneBinding>(directory, "VEXOLAB.TEST", false));
        agent.cacheBinding = &dc;
    }
    std::string lastSearch()
    {
        for (auto call = directory->calls.rbegin(); call != directory->calls.rend(); ++call) {
            if (call->rfind("search ", 0) == 0)
                return *call;
        }
        return "<none>";
    }
};

TEST(KivExtensionObjects, OneSearchForAllTargets)
{
    ScopedKey off("agentrix.version2.compatible", "false");
    MemberSearch walk;
    CacheOps ops = 0;
    const std::string users = " @ CN=Users,CN=vx-zone6,CN=Zones,DC=vexolab,DC=test s1";
    (void)walk.schema.getExtensionObjects({"S-1-5-21-1-2-3-1104", "S-1-5-21-1-2-3-1105"}, &walk.dc, ops, 1);
    EXPECT_EQ(walk.lastSearch(), "search (&(displayName=$VexoUserVersion*)(|(keywords=parentLink:S-1-5-21-1-2-3-1104)"
                                 "(keywords=parentLink:S-1-5-21-1-2-3-1105)))" + users + " paged");
    {
        ScopedKey skip("agentrix.schema.extensions.search.skip.displayname.filter", "true");
        ScopedKey unpaged("agentrix.schema.extensions.search.add.paged.control", "false");
        const std::string term = "(keywords=parentLink:S-1-5-21-1-2-3-1104)";
        walk.directory->answers[term] = {zoneEntry("CN=a,DC=x", "", "", "$VexoUserVersion4"),
                                         zoneEntry("CN=g,DC=x", "", "", "$VexoGroupVersion4")};
        walk.directory->answers[term][0]["_ExtensionsApplied"] = 1;
        walk.directory->answers[term][1]["_ExtensionsApplied"] = 4;
        ADObjectList found = walk.schema.getExtensionObjects({"S-1-5-21-1-2-3-1104"}, &walk.dc, ops, 1);
        EXPECT_EQ(walk.lastSearch(), "search " + term + users);
        ASSERT_EQ(found->size(), 1U);
        EXPECT_EQ(found->front().getDN(), "CN=a,DC=x");
    }
    // Compatible mode: a plain SID no longer drops the extended DNs' search.
    ScopedKey on("agentrix.version2.compatible", "true");
    walk.directory->calls.clear();
    (void)walk.schema.getExtensionObjects({"<GUID=01>;<SID=02>;CN=u1,OU=vexo,DC=vexolab,DC=test", "S-1-5-21-1-2-3-1105"},
                                          &walk.dc, ops, 1);
    EXPECT_EQ(walk.lastSearch().rfind("search (&(displayName=$VexoUserVersion*)(|(managedBy=CN=u1,OU=vexo,", 0), 0U);
}

}  // namespace
}  // namespace vexo::test
