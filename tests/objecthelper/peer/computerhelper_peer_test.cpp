// The computer, extension and zone helpers against the lab's dc1: the
// computer vx-comp1, the zone vx-zone7 with vx-comp1's extension object in
// its computers container, and the extension vx-stray outside any zone, read
// through the agent's caching binding over the self-healing binding (the
// agent's machine cache a copy of the administrator's, its cache file in the
// test's own directory). Values are checked against what ldbsearch reads
// from the DC's own database; with dc1's LDAP ports rejected the binding
// turns unhealthy and a cached copy stays fresh. Each body runs in a child
// on a /var of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "agent/adagent.h"
#include "cache/adcachebind.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/computeroh.h"
#include "objecthelper/extschema.h"
#include "schema/kivschema.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "tests/cache/support/bdb_tools.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/objecthelper/support/agent_session.h"
#include "tests/objecthelper/support/index_files.h"
#include "tests/objecthelper/support/lab_client.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/ldap_reject.h"
#include "tests/support/netenv.h"
#include "wire/dn.h"
#include "wire/guid.h"

namespace vexo::test {
namespace {

// The first value of each attribute ldbsearch reads for one object (scope
// "sub" or "base").
std::map<std::string, std::string> stored(const Lab& lab, const std::string& base, const std::string& filter,
                                          const std::string& scope = "sub")
{
    const ToolResult result = runTool({"ldbsearch", "-H", lab.dir() + "/dc/private/sam.ldb", "-s", scope, "-b", base,
                                       filter,
                                       "objectGUID", "objectSid", "sAMAccountName", "distinguishedName"},
                                      "", false);
    EXPECT_NE(result.output.find("# 1 entries\n"), std::string::npos) << filter << "\n" << result.output;
    return firstValues(result.output);
}

std::string zoneDN(const Lab& lab) { return "CN=vx-zone7,CN=Zones," + domainToDN(lab.domain()); }
std::string extensionDN(const Lab& lab) { return "CN=vx-comp1,CN=Computers," + zoneDN(lab); }
std::string strayDN(const Lab& lab) { return "CN=vx-stray,OU=vexo," + domainToDN(lab.domain()); }

std::string dnsOf(const ADObjectList& list)
{
    std::string dns;
    for (ADObject entry : *list)
        dns += entryValue(entry, "_dn") + ";";
    return dns;
}

TEST(ComputerHelperPeer, ComputersByNameAndSid)
{
    const Lab lab = Lab::fromEnvironment();
    const std::string base = domainToDN(lab.domain());
    auto comp = stored(lab, base, "(sAMAccountName=vx-comp1$)");
    auto user = stored(lab, base, "(sAMAccountName=labuser)");
    ASSERT_FALSE(comp["objectSid"].empty());
    ASSERT_FALSE(user["objectSid"].empty());
    const std::string compDN = "CN=vx-comp1,OU=vexo," + base;

    clientSandbox().run([&] {
        freshNetworkState();
        AgentSession session(lab);
        // Only SIDs name computers: labuser's SID matches no computer and
        // the DN text is skipped.
        const ADObjectList found = ComputerObjectHelper::getComputerObjects(
            {comp["objectSid"], user["objectSid"], compDN}, *session.binding);
        ASSERT_TRUE(found);
        EXPECT_EQ(compDN + ";", dnsOf(found));
        ADObject computer = found->front();
        EXPECT_EQ(guidToString(computer.getGuid().bytes()), comp["objectGUID"]);
        EXPECT_EQ("vx-comp1$", entryValue(computer, "sAMAccountName"));

        CacheOps ops = 0x3;
        ADObject byName = ComputerObjectHelper::instance().findComputerByName("vx-comp1$", ops);
        ASSERT_TRUE(byName);
        EXPECT_EQ(compDN, entryValue(byName, "_dn"));
        EXPECT_EQ(guidToString(byName.getGuid().bytes()), comp["objectGUID"]);

        // An unknown name: a negative entry, kept in the cache file.
        ADObject none = ComputerObjectHelper::instance().findComputerByName("vx-nosuch$", ops);
        ASSERT_TRUE(none);
        const std::string negativeDN = entryValue(none, "_dn");
        EXPECT_EQ(0u, negativeDN.find("CN=VORANTIS NEGATIVE RESPONSE")) << negativeDN;
        EXPECT_EQ("vx-nosuch$", entryValue(none, "sAMAccountName"));
        ADObject reread = session.cache.fetch(none.getGuid());
        ASSERT_TRUE(reread);
        EXPECT_EQ(negativeDN, entryValue(reread, "_dn"));
        std::string seen;
        for (const auto& record : bdbDump(session.cacheFile()).records) {
            if (record.second.find(hexOf("CN=VORANTIS NEGATIVE RESPONSE")) != std::string::npos &&
                record.second.find(hexOf("vx-nosuch$")) != std::string::npos)
                seen = record.first;
        }
        EXPECT_FALSE(seen.empty()) << "no negative entry for vx-nosuch$ in " << session.cacheFile();
    });
}

TEST(ComputerHelperPeer, ZoneContainerOfExtensions)
{
    const Lab lab = Lab::fromEnvironment();
    auto zone = stored(lab, zoneDN(lab), "(objectClass=container)", "base");
    const std::string zoneGuid = zone["objectGUID"];
    ASSERT_FALSE(zoneGuid.empty());

    clientSandbox().run([&] {
        freshNetworkState();
        AgentSession session(lab);
        ADObject extension = session.binding->fetch(extensionDN(lab), getExtensionObjectAttrs(), "(objectclass=*)", false);
        ASSERT_TRUE(extension);
        ADObject found = ComputerObjectHelper::getZoneContainer(extension, *session.binding);
        ASSERT_TRUE(found);
        EXPECT_EQ(zoneDN(lab), entryValue(found, "_dn"));
        EXPECT_EQ("$VexoZoneVersion7", entryValue(found, "displayName"));
        // The GUID's bytes in the order the directory stores them.
        EXPECT_EQ(guidToHex(guidFromString(zoneGuid)), entryValue(found, "_ZoneGuid"));
        EXPECT_EQ(32u, entryValue(found, "_ZoneGuid").size());
        EXPECT_FALSE(found.attributeExists("_ExtensionsFilter", true));

        ADObject stray = session.binding->fetch(strayDN(lab), getExtensionObjectAttrs(), "(objectclass=*)", false);
        ASSERT_TRUE(stray);
        try {
            ComputerObjectHelper::getZoneContainer(stray, *session.binding);
            ADD_FAILURE() << "a zone above " << strayDN(lab);
        } catch (const ZoneNotFoundException& e) {
            EXPECT_STREQ(("Cannot find Felstrand zone for extension object " + strayDN(lab) + ".").c_str(), e.what());
        }
    });
}

TEST(ComputerHelperPeer, CachedUserFreshWhileTheBindingIsUnhealthy)
{
    const Lab lab = Lab::fromEnvironment();
    const std::string userDN = "CN=labuser,CN=Users," + domainToDN(lab.domain());
    clientSandbox().run([&] {
        freshNetworkState();
        AgentSession session(lab);
        ADObject user = session.binding->fetch(userDN, UserObjectHelper::attrList(), "(objectclass=*)", false);
        ASSERT_TRUE(user);
        ASSERT_TRUE(session.binding->isHealthy());
        const std::string server = session.binding->getServer();
        ASSERT_FALSE(server.empty());
        EXPECT_EQ(server, entryValue(user, "_server"));
        const CacheOps ops = 0x007;
        EXPECT_FALSE(ADObjectHelper::instance().expired(user, ops));
        // Another server's copy is fetched again.
        ADObject other = user.clone();
        other["_server"] = "dc9." + lab.domain();
        EXPECT_TRUE(ADObjectHelper::instance().expired(other, ops));
        // Old copies expire by age while the binding is healthy.
        ADObject old = user.clone();
        old.setAcquired(1);
        EXPECT_TRUE(ADObjectHelper::instance().expired(old, ops));

        LdapPortsRejected rejected(lab.dcIp());
        waitUntilUnhealthy(*session.binding, lab);
        ASSERT_FALSE(session.binding->isHealthy());
        EXPECT_FALSE(ADObjectHelper::instance().expired(user, ops));
        EXPECT_FALSE(ADObjectHelper::instance().expired(old, ops)) << "any age";
        EXPECT_FALSE(ADObjectHelper::instance().expired(other, ops));
    });
}

}  // namespace
}  // namespace vexo::test
