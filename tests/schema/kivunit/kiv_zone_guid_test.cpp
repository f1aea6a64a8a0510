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
#include "tests/schema/support/zone_directory.h"
#include "wire/guid.h"

namespace vexo::test {
namespace {

const std::string DEFAULT_GUID = "00000000-0000-0000-0000-00000000d0d0";

// The caching binding needs the object helpers: linking the directory
// helper registers them.
ObjectHelper& helpers = ADObjectHelper::instance();

struct GuidWalk {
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
