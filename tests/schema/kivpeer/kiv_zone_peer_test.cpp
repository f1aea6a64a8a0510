// The standard zone's zone objects against the lab's dc1: the zones of the
// directory over the controller and over its global catalog, a zone found
// by GUID through the global catalog once (and through the controller while
// port 3268 is rejected), its object, parent, computer zone and domain-id
// map. Expected values are read with python3-samba from the DC's own
// database. Each body runs in a child on a /var of its own.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "runtime/setting.h"
#include "schema/kivschema.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/objecthelper/support/lab_client.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/schema/support/kiv_lab.h"
#include "tests/support/lab.h"
#include "tests/support/nft_output_table.h"
#include "wire/guid.h"

namespace vexo::test {
namespace {

const std::set<std::string> STANDARD_MARKERS{"$VexoZoneVersion2", "$VexoZoneVersion4", "$VexoZoneVersion6"};

// name -> hex GUID of the zones a listing should give: the standard
// markers' zones without a NIS domain, or every zone.
std::map<std::string, std::string> expectedZones(const std::map<std::string, std::string>& data, bool every)
{
    std::map<std::string, std::string> zones;
    for (const auto& [key, value] : data) {
        if (key.rfind("zone:", 0) != 0)
            continue;
        const std::string name = key.substr(5);
        if (every || (STANDARD_MARKERS.count(data.at("marker:" + name)) != 0 && data.at("nis:" + name) == "no"))
            zones[name] = value;
    }
    return zones;
}

// name -> "_ZoneGuid" of a listing.
std::map<std::string, std::string> listed(const ADObjectList& list)
{
    std::map<std::string, std::string> zones;
    for (ADObject zone : *list)
        zones[entryValue(zone, "name")] = entryValue(zone, "_ZoneGuid");
    return zones;
}

std::unique_ptr<KIVSchema> version6ZoneSchema(const std::map<std::string, std::string>& data,
                                              const std::string& zone, int level)
{
    std::unique_ptr<ExtSchema> made = createSchema("Dynamic_Schema_2_0:6", "", level);
    std::unique_ptr<KIVSchema> schema(dynamic_cast<KIVSchema*>(made.release()));
    if (!schema)
        throw std::runtime_error("the factory made no standard zone");
    schema->setZoneGuid(data.at("guid:" + zone), true);
    return schema;
}

TEST(KivZonePeer, ZoneListsOverTheControllerAndTheGlobalCatalog)
{
    const Lab lab = Lab::fromEnvironment();
    const auto data = labZoneData(lab);
    const auto standard = expectedZones(data, false);
    for (const char* zone : {"vexozone", "vx-zone6", "vx-zone6c", "vx-zone4"})
        ASSERT_EQ(standard.count(zone), 1U) << zone;
    ASSERT_EQ(standard.count("vx-zone7"), 0U);
    const auto every = expectedZones(data, true);
    ASSERT_EQ(every.count("vx-zone7"), 1U);

    clientSandbox().run([&] {
        freshNetworkState();
        KivLabSession lab6(lab);
        KIVSchema schema(6, "Dynamic_Schema_2_0", "", 1);
        EXPECT_EQ(listed(schema.getZoneList(*lab6.session.binding, "")), standard);
        EXPECT_EQ(listed(schema.getZoneList(*lab6.gc, "")), standard);
        // The global catalog was asked for the category only.
        EXPECT_EQ(readsStarting(lab6.gcReads->take(), "paged ").size(), 1U);

        const auto one = listed(schema.getZoneList(*lab6.session.binding, "vx-zone6"));
        EXPECT_EQ(one, (std::map<std::string, std::string>{{"vx-zone6", standard.at("vx-zone6")}}));
        // A name is a name, not a pattern.
        EXPECT_TRUE(schema.getZoneList(*lab6.session.binding, "vx*")->empty());
        EXPECT_TRUE(schema.getZoneList(*lab6.gc, "vx*")->empty());

        KIVSchemaGeneric generic;
        EXPECT_EQ(listed(generic.getZoneList(*lab6.session.binding, "")), every);
    });
}

TEST(KivZonePeer, ZoneFoundOnceThroughTheGlobalCatalogWithItsObjectParentAndComputerZone)
{
    const Lab lab = Lab::fromEnvironment();
    const auto data = labZoneData(lab);
    const std::string zone6 = data.at("zonedn:vx-zone6");
    clientSandbox().run([&] {
        freshNetworkState();
        KivLabSession lab6(lab);
        auto schema = version6ZoneSchema(data, "vx-zone6", 1);
        EXPECT_EQ(schema->getZoneContainer(lab6.session.binding, false), zone6);
        EXPECT_EQ(lab6.gcReads->take(),
                  std::vector<std::string>{"fetch <GUID=" + data.at("zone:vx-zone6") + "> 1.1,objectCategory"});
        EXPECT_EQ(schema->getZoneContainer(lab6.session.binding, false), zone6);
        EXPECT_TRUE(lab6.gcReads->take().empty());

        CacheOps ops = 0;
        ADObject zone = schema->getZoneObject(lab6.session.binding, ops);
        ASSERT_FALSE(isEmptyObject(zone));
        EXPECT_EQ(entryValue(zone, "_Schema"), "Dynamic_Schema_2_0");
        EXPECT_EQ(schema->getZoneDomainIdMap(zone), "vexolab.test=5,other.test=6");

        // The child zone names vx-zone6 as its parent.
        auto child = version6ZoneSchema(data, "vx-zone6c", 1);
        ADObject zone6c = child->getZoneObject(lab6.session.binding, ops);
        EXPECT_EQ(entryValue(zone6c, "_ParentLink"), data.at("guid:vx-zone6") + "@vexolab.test");
        ADObject parent = child->getParentZoneObject(*lab6.session.binding, zone6c, ops);
        ASSERT_FALSE(isEmptyObject(parent));
        EXPECT_EQ(guidToHex(parent.getGuid().bytes()), data.at("zone:vx-zone6"));
        EXPECT_TRUE(isEmptyObject(schema->getParentZoneObject(*lab6.session.binding, zone, ops)))
            << "vx-zone6's parentLink-free description has no parent";

        // The host's computer zone, by the "host" setting.
        (void)lab6.reads->take();
        {
            ScopedKey host("kset.host", "vx-zc1.vexolab.test");
            ADObject computerZone = schema->fetchComputerZoneObject(*lab6.session.binding, zone);
            EXPECT_EQ(entryValue(computerZone, "_dn"), "CN=vx-zc1.vexolab.test:zone,CN=Computers," + zone6);
            EXPECT_EQ(entryValue(computerZone, "displayName"), "$VexoComputerZoneVersion1");
        }
        {
            ScopedKey host("kset.host", "nohost.vexolab.test");
            EXPECT_FALSE(schema->fetchComputerZoneObject(*lab6.session.binding, zone));
        }
        EXPECT_EQ(readsStarting(lab6.reads->take(), "fetch CN=").size(), 2U);
        writeSettingFile("host", "", 1, "");
        EXPECT_FALSE(schema->fetchComputerZoneObject(*lab6.session.binding, zone));
        EXPECT_TRUE(lab6.reads->take().empty());
    });
}

TEST(KivZonePeer, ZoneFoundThroughTheControllerWhileTheGlobalCatalogIsRejected)
{
    const Lab lab = Lab::fromEnvironment();
    const auto data = labZoneData(lab);
    clientSandbox().run([&] {
        freshNetworkState();
        KivLabSession lab6(lab);
        NftOutputTable rejected("vexo_gcreject", {"ip daddr " + lab.dcIp() + " tcp dport 3268 reject with tcp reset"});
        RecordCapture diag("diag.base.schema.kiv", Logger::DIAG);
        auto schema = version6ZoneSchema(data, "vx-zone6", 1);
        EXPECT_EQ(schema->getZoneContainer(lab6.session.binding, false), data.at("zonedn:vx-zone6"));
        EXPECT_EQ(RecordCapture::count("GC unavailable (exception type="), 1U);
        EXPECT_EQ(RecordCapture::count("Retrieving zone container from DC."), 1U);
        EXPECT_EQ(readsStarting(lab6.reads->take(), "fetch <GUID=" + data.at("zone:vx-zone6") + ">").size(), 1U);
    });
}

}  // namespace
}  // namespace vexo::test
