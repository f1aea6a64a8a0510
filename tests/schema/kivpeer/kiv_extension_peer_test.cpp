// The standard zone's extension objects against the lab's dc1: a user's
// extension found one level below vx-zone6's Users and applied, a version 2
// zone's user found through managedBy, a computer's extension in the child
// zone found by the subtree search and placed in its zone, a stray one in
// none; lookups by Unix name and id, the target of an extension whose uid a
// nearer zone level holds, the NIS probe over the levels, the extension
// objects of several users in one search, the foreign users' domains and
// the NIS-map value search. Expected values are read with python3-samba
// from the DC's own database. Each body runs in a child on a /var of its
// own.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "objecthelper/computeroh.h"
#include "objecthelper/user_object_helper.h"
#include "schema/kivschema.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/objecthelper/support/lab_client.h"
#include "tests/runtime/record_capture.h"
#include "tests/schema/support/kiv_lab.h"
#include "tests/support/lab.h"
#include "wire/dn.h"
#include "wire/guid.h"

namespace vexo::test {
namespace {

const char* const ANY = "(objectclass=*)";

std::shared_ptr<KIVSchema> zoneSchema(const std::map<std::string, std::string>& data, const std::string& zone,
                                      int version, int level)
{
    std::unique_ptr<ExtSchema> made = createSchema("Dynamic_Schema_2_0:" + std::to_string(version), "", level);
    std::shared_ptr<KIVSchema> schema(dynamic_cast<KIVSchema*>(made.release()));
    if (!schema)
        throw std::runtime_error("the factory made no standard zone");
    schema->setZoneGuid(data.at("guid:" + zone), true);
    return schema;
}

std::string guidOf(ADObject& object) { return guidToHex(object.getGuid().bytes()); }

TEST(KivExtensionPeer, UserAndComputerExtensionsFoundAndApplied)
{
    const Lab lab = Lab::fromEnvironment();
    const auto data = labZoneData(lab);
    const std::string domain = domainToDN(lab.domain());
    const std::string zone6 = data.at("zonedn:vx-zone6");
    clientSandbox().run([&] {
        freshNetworkState();
        KivLabSession s(lab);
        ADCacheBinding& dc = *s.session.binding;
        ADObject alice = dc.fetch("CN=vx-alice,OU=vexo," + domain, UserObjectHelper::attrList(), ANY, false);
        ADObject zc2 = dc.fetch("CN=vx-zc2,OU=vexo," + domain, ComputerObjectHelper::attrList(), ANY, false);
        ASSERT_TRUE(alice && zc2);
        auto schema = zoneSchema(data, "vx-zone6", 6, 1);
        KivLabSession::setLevels({schema});
        (void)s.reads->take();

        CacheOps ops = 0;
        ADObject alice6 = schema->fetchExtension(alice, dc, ops);
        ASSERT_FALSE(isEmptyObject(alice6));
        EXPECT_EQ(entryValue(alice6, "_dn"), data.at("dn:alice6"));
        const std::string byLink = "search (&(objectCategory=ServiceConnectionPoint)(keywords=parentLink:" +
                                   data.at("sid:vx-alice") + ")) @ CN=Users," + zone6 + " s1";
        EXPECT_EQ(readsStarting(s.reads->take(), "search "), std::vector<std::string>{byLink});

        RecordCapture trace("base.schema.kiv", Logger::TRACE);
        schema->applyExtension(alice6, alice);
        EXPECT_EQ(entryValue(alice, "_Uid"), "61001");
        EXPECT_EQ(entryValue(alice, "_Gid"), "61000");
        EXPECT_EQ(entryValue(alice, "_UnixName"), "alice6");
        EXPECT_EQ(entryValue(alice, "_LoginShell"), "/bin/sh");
        EXPECT_EQ(entryValue(alice, "_HomeDirectory"), "/home/alice6");
        EXPECT_EQ(entryValue(alice, "_GECOS"), "Alice Six");
        EXPECT_EQ(entryValue(alice, ("_extendedObjUSN" + guidOf(alice6)).c_str()), data.at("usn:alice6"));
        // The hash reaches the object, never a log line.
        EXPECT_EQ(entryValue(alice, "_AltPasswordHash"), "vx-not-a-real-hash");
        EXPECT_GT(RecordCapture::count(" Cram map attr:  _Uid - 61001 , uid"), 0U);
        EXPECT_EQ(RecordCapture::count("vx-not-a-real-hash"), 0U);

        // vx-zc2's extension lives in the child zone: the subtree search
        // finds it and its zone is the child's.
        ADObject zc2ext = schema->fetchExtension(zc2, dc, ops);
        ASSERT_FALSE(isEmptyObject(zc2ext));
        EXPECT_EQ(entryValue(zc2ext, "_dn"), data.at("dn:vx-zc2.vexolab.test"));
        const std::string bySubtree = "search (&(objectCategory=ServiceConnectionPoint)(|(managedBy=CN=vx-zc2,OU=vexo," +
                                      domain + ")(keywords=parentLink:" + data.at("sid:vx-zc2$") + "))) @  s2";
        EXPECT_EQ(readsStarting(s.reads->take(), "search "), std::vector<std::string>{bySubtree});
        schema->applyExtension(zc2ext, zc2);
        EXPECT_EQ(toLower(entryValue(zc2, "_ZoneGuid")), data.at("guid:vx-zone6c"));

        // An extension object outside every zone gets this zone's GUID: the
        // walk up reaches the domain's parent, which no server holds.
        ADObject stray = dc.fetch("CN=vx-stray,OU=vexo," + domain, getExtensionObjectAttrs(), ANY, false);
        ASSERT_TRUE(stray);
        RecordCapture warn("base.schema.kiv", Logger::WARN);
        EXPECT_EQ(schema->getZoneGuid(stray), data.at("guid:vx-zone6"));
        EXPECT_EQ(RecordCapture::take(),
                  std::vector<std::string>{"WARN  base.schema.kiv Unable to find the zone container object using the "
                                           "current GC and DC. Returning the Default Zone GUID."});
    });
}

TEST(KivExtensionPeer, VersionTwoZoneFindsItsUserThroughManagedBy)
{
    const Lab lab = Lab::fromEnvironment();
    const auto data = labZoneData(lab);
    const std::string domain = domainToDN(lab.domain());
    clientSandbox().run([&] {
        freshNetworkState();
        KivLabSession s(lab);
        ADCacheBinding& dc = *s.session.binding;
        ADObject alice = dc.fetch("CN=vx-alice,OU=vexo," + domain, UserObjectHelper::attrList(), ANY, false);
        ASSERT_TRUE(alice);
        auto schema = zoneSchema(data, "vexozone", 2, 1);
        KivLabSession::setLevels({schema});
        CacheOps ops = 0;
        ADObject alice2 = schema->fetchExtension(alice, dc, ops);
        ASSERT_FALSE(isEmptyObject(alice2));
        EXPECT_EQ(entryValue(alice2, "cn"), "alice2");
        schema->applyExtension(alice2, alice);
        EXPECT_EQ(entryValue(alice, "_UnixName"), "alice2");
        EXPECT_EQ(entryValue(alice, "_Uid"), "60001");
        EXPECT_EQ(entryValue(alice, "_HomeDirectory"), "/home/alice2");
    });
}

TEST(KivExtensionPeer, LookupsTargetsAndSearchesOverTheZoneLevels)
{
    const Lab lab = Lab::fromEnvironment();
    const auto data = labZoneData(lab);
    const std::string domain = domainToDN(lab.domain());
    const std::string zone6 = data.at("zonedn:vx-zone6");
    clientSandbox().run([&] {
        freshNetworkState();
        KivLabSession s(lab);
        ADCacheBinding& dc = *s.session.binding;
        ADObject aliceAccount = dc.fetch("CN=vx-alice,OU=vexo," + domain, UserObjectHelper::attrList(), ANY, false);
        ASSERT_TRUE(aliceAccount);
        const std::string aliceGuid = guidOf(aliceAccount);

        // vx-zone6 alone, at level 1.
        auto joined = zoneSchema(data, "vx-zone6", 6, 1);
        KivLabSession::setLevels({joined});
        CacheOps ops = 0;
        ADObject byName = joined->findByUnixName("alice6", "Person", ops);
        ASSERT_FALSE(isEmptyObject(byName));
        EXPECT_EQ(guidOf(byName), aliceGuid);
        EXPECT_EQ(entryValue(byName, "_Uid"), "61001");
        EXPECT_EQ(entryValue(byName, "_LoginShell"), "/bin/sh");
        ADObject byId = joined->findByUnixID(61001, "Person", ops);
        ASSERT_FALSE(isEmptyObject(byId));
        EXPECT_EQ(guidOf(byId), aliceGuid);
        EXPECT_EQ(entryValue(byId, "_UnixName"), "alice6");

        // Several users' extension objects in one search.
        (void)s.reads->take();
        ADObjectList both =
            joined->getExtensionObjects({data.at("sid:vx-alice"), data.at("sid:vx-u1")}, &dc, ops, 1);
        std::set<std::string> cns;
        for (ADObject extension : *both)
            cns.insert(entryValue(extension, "cn"));
        EXPECT_EQ(cns, (std::set<std::string>{"alice6", "u1six"}));
        const auto searches = readsStarting(s.reads->take(), "search ");
        ASSERT_EQ(searches.size(), 1U);
        EXPECT_NE(searches[0].find("(keywords=parentLink:" + data.at("sid:vx-alice") + ")"), std::string::npos);
        EXPECT_NE(searches[0].find("(keywords=parentLink:" + data.at("sid:vx-u1") + ")"), std::string::npos);

        std::set<std::string> foreign;
        joined->getDomainsOfForeignUsers(foreign);
        EXPECT_EQ(foreign, std::set<std::string>{"Other.Example"});
        {
            // A zone without a users container has no foreign users.
            auto organizational = zoneSchema(data, "vx-zone4", 6, 1);
            RecordCapture debug("base.schema.kiv", Logger::DEBUG);
            organizational->getDomainsOfForeignUsers(foreign);
            EXPECT_EQ(foreign, std::set<std::string>{"Other.Example"});
            EXPECT_EQ(RecordCapture::count("Checking for foreign user in current zone: none found"), 1U);
        }

        // The child zone vx-zone6c at level 1, vx-zone6 its parent at level 2.
        auto child = zoneSchema(data, "vx-zone6c", 6, 1);
        auto parent = zoneSchema(data, "vx-zone6", 6, 2);
        KivLabSession::setLevels({child, parent});
        ADObject alice6 = dc.fetch(data.at("dn:alice6"), getExtensionObjectAttrs(), ANY, false);
        ASSERT_TRUE(alice6);
        RecordCapture debug("base.schema", Logger::DEBUG);
        // alice6 carries no altGuid: the target is the account as the
        // agent reads it, without this schema's conflict check; the agent's
        // own extension through the levels refuses it all the same, since
        // the nearer level's bob6c holds uid 61001.
        ADObject target = parent->fetchTarget(alice6, "Person", 0);
        EXPECT_TRUE(isEmptyObject(target));
        // With one, uid 61001 of the nearer level's bob6c wins.
        ADObject alternate = alice6.clone();
        alternate["keywords"].add("altGuid:" + aliceGuid);
        EXPECT_TRUE(isEmptyObject(parent->fetchTarget(alternate, "Person", 0)));
        EXPECT_EQ(RecordCapture::count("Rejecting alice6 there is a uid or unixname conflict, with the extension "
                                       "object CN=vx-bob,OU=vexo," + domain + ", depth 1"),
                  1U);

        // The child zone has no NIS maps: the hosts map is vx-zone6's.
        EXPECT_EQ(parent->containerName("ipHost", ""), "CN=hosts,CN=NisMaps," + zone6);
        EXPECT_EQ(child->containerName("ipHost", ""), "CN=hosts,CN=NisMaps," + zone6);
    });
}

TEST(KivExtensionPeer, NisMapValueSearchFindsItsEntryAndNoPattern)
{
    const Lab lab = Lab::fromEnvironment();
    const auto data = labZoneData(lab);
    clientSandbox().run([&] {
        freshNetworkState();
        KivLabSession s(lab);
        auto schema = zoneSchema(data, "vexozone", 2, 1);
        KivLabSession::setLevels({schema});
        CacheOps ops = 7;
        ADObject gateway = schema->findByNssValue("_hostIpaddr", "10.0.0.1", "ipHost", ops, false);
        ASSERT_FALSE(isEmptyObject(gateway));
        EXPECT_EQ(entryValue(gateway, "cn"), "h-gw");
        ops = 7;
        EXPECT_TRUE(isEmptyObject(schema->findByNssValue("_hostIpaddr", "*)(cn=*", "ipHost", ops, false)));
    });
}

}  // namespace
}  // namespace vexo::test
