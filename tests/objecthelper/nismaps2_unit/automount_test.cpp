// Automount maps and entries: what the zone schema copies when it loads
// them, where their container is, and the two lookups over the recording
// schema (no agent: the map's container is the joined zone's).
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "objecthelper/automountobjecthelper.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/objecthelper/nismap_unit/nismap_support.h"

namespace vexo::test {
namespace {

const char* const ZONE = "CN=vexozone,CN=Zones,DC=vexolab,DC=test";

ADObject mapObject(const char* cn, const char* ou)
{
    ADObject map;
    map["_dn"] = std::string("CN=") + cn + ",CN=NisMaps," + ZONE;
    map["objectCategory"] = "CN=Container,CN=Schema,CN=Configuration,DC=vexolab,DC=test";
    map["cn"] = cn;
    if (ou != nullptr)
        map["ou"] = ou;
    return map;
}

TEST(AutomountSchema, LoadCopiesEntryAndMapAttributes)
{
    ADObject entry = RecordingKivSchema::entry("automount", "am-alice", "alice", "-rw server:/home/alice");
    entry["wWWHomePage"] = "home of alice";
    KIVSchema(2, "KIV", ZONE, 1).loadAttributes(entry, entry);
    EXPECT_EQ("automount", entry.getCategory());
    EXPECT_EQ("alice", attr(entry, "_automountKey"));
    EXPECT_EQ("-rw server:/home/alice", attr(entry, "_automountInfo"));
    EXPECT_EQ("home of alice", attr(entry, "_automountComment"));
    EXPECT_EQ("$VexoAutomountVersion1", attr(entry, "displayName"));
    EXPECT_EQ("<absent>", attr(entry, "_nssEntryInvalid")) << "not parsed";

    ADObject map = mapObject("auto_home", nullptr);
    ASSERT_EQ("automountMap", map.getCategory());
    KIVSchema(2, "KIV", ZONE, 1).loadAttributes(map, map);
    EXPECT_EQ("auto_home", attr(map, "_automountMapName"));
    EXPECT_EQ("auto_home", attr(map, "ou"));
    EXPECT_EQ("$VexoAutomountMapVersion1", attr(map, "displayName"));
    ADObject named = mapObject("auto_home", "home maps");
    KIVSchema(2, "KIV", ZONE, 1).loadAttributes(named, named);
    EXPECT_EQ("home maps", attr(named, "ou")) << "an ou of its own stays";
}

TEST(AutomountSchema, AttributesAndContainers)
{
    KIVSchema schema(2, "KIV", ZONE, 1);
    std::vector<const char*> entryNames;
    schema.addAttributes("automount", entryNames);
    std::vector<const char*> mapNames;
    schema.addAttributes("automountMap", mapNames);
    std::vector<std::string> entryText(entryNames.begin(), entryNames.end());
    std::vector<std::string> mapText(mapNames.begin(), mapNames.end());
    EXPECT_EQ((std::vector<std::string>{"description", "adminDescription", "wWWHomePage"}), entryText);
    EXPECT_EQ((std::vector<std::string>{"description", "adminDescription"}), mapText);
    EXPECT_EQ(std::string("CN=auto_home,CN=NisMaps,") + ZONE, schema.containerName("automountMap", 0, "auto_home"));
    EXPECT_EQ(std::string("CN=auto_home,CN=NisMaps,") + ZONE, schema.containerName("automount", 0, "auto_home"));
    EXPECT_EQ(std::string("CN=NisMaps,") + ZONE, schema.containerName("automount", 0, ""));
}

class AutomountLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        level.schema->entries = {
            RecordingKivSchema::entry("automount", "am-alice1", "alice", "-rw server:/home/alice"),
            RecordingKivSchema::entry("automount", "am-alice2", "alice", "-ro server:/home/alice2"),
            RecordingKivSchema::entry("automount", "am-bob", "bob", "-rw server:/home/bob"),
        };
    }
    SchemaAtLevelOne level;
    AutomountObjectHelper& entries = AutomountObjectHelper::instance();
};

TEST_F(AutomountLookup, FindEntriesAnswersTheFirstEntryOfTheKey)
{
    ADObject found = entries.findEntries("auto_home", "alice", 7);
    EXPECT_EQ("am-alice1", attr(found, "cn"));
    EXPECT_EQ("-rw server:/home/alice", attr(found, "_automountInfo"));
    ASSERT_EQ(1u, level.schema->filters.size());
    EXPECT_EQ("(&(description=alice)(!(CN=\\01*)))", level.schema->filters[0]);
    EXPECT_EQ(std::string("CN=auto_home,CN=NisMaps,") + ZONE, level.schema->bases[0]);
}

TEST_F(AutomountLookup, NothingFoundOrUnreachableIsAnEmptyObject)
{
    const std::time_t before = std::time(nullptr);
    ADObject none = entries.findEntries("auto_home", "carol", 7);
    ASSERT_TRUE(none) << "never a null handle";
    EXPECT_TRUE(none.attributes().empty());
    EXPECT_GE(none.getAcquired(), before);
    level.schema->failure = [] { throw LDAPException(__FILE__, __LINE__, "Can't contact LDAP server", -1); };
    ADObject down = entries.findEntries("auto_home", "alice", 7);
    ASSERT_TRUE(down);
    EXPECT_TRUE(down.attributes().empty());
    level.schema->failure = [] { throw BadDataException(__FILE__, __LINE__, "broken", 1); };
    EXPECT_THROW(entries.findEntries("auto_home", "alice", 7), BadDataException) << "other failures pass";
}

TEST_F(AutomountLookup, FindMapByNameWithoutAnAgentIsAnEmptyObject)
{
    ADObject map = AutoMapObjectHelper::instance().findMapByName("auto_home", 7);
    ASSERT_TRUE(map);
    EXPECT_TRUE(map.attributes().empty());
    EXPECT_TRUE(level.schema->filters.empty());
}

TEST_F(AutomountLookup, FindMapByNameWithAnAgentWithoutBindingIsAnEmptyObject)
{
    TestHelperAgent agent(nullptr);
    ADObject map = AutoMapObjectHelper::instance().findMapByName("auto_home", 7);
    ASSERT_TRUE(map);
    EXPECT_TRUE(map.attributes().empty());
}

}  // namespace
}  // namespace vexo::test
