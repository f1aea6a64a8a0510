// The SFU zone's NIS domain kept in the "sfudomain" setting: written when a
// zone object loads while an agent runs, read back by a fresh schema that
// has no binding, and the last loaded zone's domain is the one kept.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "runtime/setting.h"
#include "tests/schema/support/sfu_zone.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

std::string fileText(const char* path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SfuDomainSetting, SavedWithAnAgentAndReadWithoutABinding)
{
    Sandbox().run([] {
        {
            SfuDomain domain;
            SfuZone first("SFU_3_0", sfuZoneObject({"nisdomain:corp"}));
            first.init(&domain.dc);
            EXPECT_EQ(loadSetting("sfudomain"), "corp");
            SfuZone second("SFU_3_0", sfuZoneObject({"nisdomain:other"}));
            second.init(&domain.dc);
            EXPECT_EQ(loadSetting("sfudomain"), "other");
            EXPECT_EQ(first.getNisDomain(nullptr), "corp") << "each zone keeps its own";
        }
        EXPECT_NE(fileText("/var/tolvenor/kset.sfudomain").find("other"), std::string::npos);
        // A schema that never read its zone takes the kept domain.
        SFUSchema fresh(9, "SFU_3_0", "", 1);
        EXPECT_EQ(fresh.getNisDomain(nullptr), "other");
        EXPECT_EQ(fresh.getEnumerationFilter(DS_GROUP), "(&(objectCategory=group)(msSFU30NisDomain=other))");

        // Without an agent nothing is written.
        setHelperAgent(nullptr);
        saveSetting("sfudomain", "", 1, 1, 1);
        SfuDomain again;
        setHelperAgent(nullptr);
        SfuZone quiet("SFU_3_0", sfuZoneObject({"nisdomain:third"}));
        EXPECT_FALSE(quiet.loadMappedAttributes(&again.dc));
        EXPECT_EQ(quiet.getNisDomain(nullptr), "third");
        EXPECT_EQ(loadSettingOrDefault("sfudomain", "<none>"), "") << "third was not kept";
    });
}

}  // namespace
}  // namespace vexo::test
