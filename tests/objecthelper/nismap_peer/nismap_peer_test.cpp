// The NIS-map finders against the lab's dc1: the zone "vexozone" of the
// directory data set, a standard-zone schema of it at level 1, its maps
// searched one level below each map container through the agent's caching
// binding over the self-healing binding (the agent's machine cache a copy of
// the administrator's), each entry prepared by its map's helper as the cache
// stores it. What the finders answer is checked against what ldbsearch
// reads from the DC's own database; with dc1's LDAP ports rejected every
// finder answers nothing. Each body runs in a child on a /var of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/adagent.h"
#include "cache/adcachebind.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/etherobjecthelper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/hostobjecthelper.h"
#include "objecthelper/netmaskobjecthelper.h"
#include "objecthelper/netobjecthelper.h"
#include "objecthelper/protocolobjecthelper.h"
#include "objecthelper/rpcobjecthelper.h"
#include "objecthelper/serviceobjecthelper.h"
#include "objecthelper/zonehier.h"
#include "schema/kivschema.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/objecthelper/doubles/counting_ad_binding.h"
#include "tests/objecthelper/support/lab_client.h"
#include "tests/objecthelper/support/nis_zone_session.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/ldap_reject.h"
#include "tests/support/netenv.h"
#include "wire/dn.h"

namespace vexo::test {
namespace {

// The keys ldbsearch finds with the enumeration filter below a map.
std::string storedKeys(const Lab& lab, const std::string& map)
{
    const ToolResult result = runTool({"ldbsearch", "-H", lab.dir() + "/dc/private/sam.ldb", "-s", "one", "-b",
                                       "CN=" + map + ",CN=NisMaps,CN=vexozone,CN=Zones," + domainToDN(lab.domain()),
                                       "(&(objectClass=classStore)(!(CN=\\01*)))", "description"},
                                      "", false);
    std::string keys;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("description: ", 0) == 0)
            keys += line.substr(13) + " ";
    }
    return keys;
}

TEST(NisMapHelperPeer, FindersAnswerFromTheLabZone)
{
    const Lab lab = Lab::fromEnvironment();
    ASSERT_NE(std::string::npos, storedKeys(lab, "hosts").find("10.0.0.2 ")) << "the data set's invalid entry";
    ASSERT_NE(std::string::npos, storedKeys(lab, "services").find("ssh2 ")) << "the data set's invalid entry";
    clientSandbox().run([&] {
        freshNetworkState();
        ZoneSession session(lab);
        const CacheOps ops = 0x007;
        HostObjectHelper& hosts = HostObjectHelper::instance();
        EXPECT_EQ("h-web01", cnOf(hosts.findHostByName("web01", ops)));
        // The searches went to the lab zone's hosts map, one level down.
        const auto searches = session.reads->take();
        ASSERT_FALSE(searches.empty());
        for (const auto& [filter, base] : searches) {
            EXPECT_NE(std::string::npos, toLower(filter).find("(!(cn=\\01*))")) << filter;
            EXPECT_EQ("CN=hosts,CN=NisMaps," + zoneDN(lab), base);
        }
        // The repeat is the cache's answer.
        EXPECT_EQ("h-web01", cnOf(hosts.findHostByName("web01", ops)));
        EXPECT_TRUE(session.reads->take().empty());
        EXPECT_EQ("h-web01", cnOf(hosts.findHostByName("www", ops)));
        EXPECT_EQ("h-ll1", cnOf(hosts.findHostByAddr("FE80::0001", ops)));
        EXPECT_EQ("h-gw", cnOf(hosts.findHostByAddr("10.0.0.1", ops)));
        EXPECT_EQ("<none>", cnOf(hosts.findHostByAddr("10.0.0.2", ops)));
        EXPECT_EQ("<none>", cnOf(hosts.findHostByName("gw2", ops)));

        EtherObjectHelper& ethers = EtherObjectHelper::instance();
        EXPECT_EQ("e-hostb", cnOf(ethers.findEtherByAddr("0:1a:2b:3c:4d:e", ops)));
        EXPECT_EQ("<none>", cnOf(ethers.findEtherByAddr("00:1a:2b:3c:4d:5e", ops)));
        EXPECT_EQ("e-hosta", cnOf(ethers.findEtherByName("hosta", ops)));

        ServiceObjectHelper& services = ServiceObjectHelper::instance();
        EXPECT_EQ("s-domain-tcp", cnOf(services.findServiceByPort(53, "tcp", ops)));
        EXPECT_EQ("s-domain-udp", cnOf(services.findServiceByPort(53, "udp", ops)));
        EXPECT_NE("<none>", cnOf(services.findServiceByPort(53, "", ops)));
        EXPECT_EQ("s-domain-tcp", cnOf(services.findServiceByName("domain", "", ops)));
        EXPECT_EQ("s-smtp", cnOf(services.findServiceByName("mail", "tcp", ops)));
        EXPECT_EQ("<none>", cnOf(services.findServiceByName("ssh2", "", ops)));

        EXPECT_EQ("p-tcp", cnOf(ProtocolObjectHelper::instance().findProtocolByNumber(6, ops)));
        EXPECT_EQ("p-tcp", cnOf(ProtocolObjectHelper::instance().findNSSObjectByName("tcp", ops)));
        EXPECT_EQ("<none>", cnOf(ProtocolObjectHelper::instance().findNSSObjectByName("icmp", ops)));
        EXPECT_EQ("r-nfs", cnOf(RpcObjectHelper::instance().findRpcByNumber(100003, ops)));
        EXPECT_EQ("n-lan", cnOf(NetObjectHelper::instance().findNetByNumber("10.1", ops)));
        EXPECT_EQ("n-lan", cnOf(NetObjectHelper::instance().findNSSObjectByName("lan", ops)));
        // The same through the name-service filters.
        const auto byFilter = [](DSObjectType type, const std::string& filter) {
            std::string cns;
            const ADObjectList answer = ADObjectHelper::findByFilter(type, "", filter);
            for (ADObject entry : *answer)
                cns += cnOf(entry) + " ";
            return cns;
        };
        EXPECT_EQ("h-web01 ", byFilter(DS_HOST, "(_hostName=www)"));
        EXPECT_EQ("h-ll1 ", byFilter(DS_HOST, "(_hostIpaddr=FE80::0001)"));
        EXPECT_EQ("", byFilter(DS_HOST, "(_hostIpaddr=10.0.0.2)"));
        EXPECT_EQ("e-hostb ", byFilter(DS_ETHER, "(_etherAddr=0:1a:2b:3c:4d:e)"));
        EXPECT_EQ("s-domain-tcp ", byFilter(DS_SERVICE, "(&(_servicePort=53)(_serviceProto=tcp))"));
        EXPECT_EQ("s-smtp ", byFilter(DS_SERVICE, "(&(_serviceName=mail)(_serviceProto=tcp))"));
        EXPECT_EQ("p-tcp ", byFilter(DS_PROTOCOL, "(_protoNumber=6)"));
        EXPECT_EQ("r-nfs ", byFilter(DS_RPC, "(_rpcNumber=100003)"));
        EXPECT_EQ("n-lan ", byFilter(DS_NETWORK, "(_netNet=10.1)"));
        EXPECT_EQ("m-10 ", byFilter(DS_NETMASK, "(_netmaskName=10.0.0.0)"));
        ADObject mask = NetmaskObjectHelper::instance().findNSSObjectByName("10.0.0.0", ops);
        ASSERT_TRUE(mask);
        EXPECT_EQ("255.0.0.0 # class A", mask["_netmaskMask"].m_values.front());
    });
}

TEST(NisMapHelperPeer, FindersAnswerNothingWhileTheControllerRejectsLdap)
{
    const Lab lab = Lab::fromEnvironment();
    clientSandbox().run([&] {
        freshNetworkState();
        ZoneSession session(lab);
        const CacheOps ops = 0x007;
        LdapPortsRejected rejected(lab.dcIp());
        HostObjectHelper& hosts = HostObjectHelper::instance();
        EXPECT_EQ("<none>", cnOf(hosts.findHostByName("web01", ops)));
        EXPECT_EQ("<none>", cnOf(hosts.findHostByAddr("FE80::0001", ops)));
        EXPECT_EQ("<none>", cnOf(hosts.findHostByAddr("10.0.0.1", ops)));
        EXPECT_EQ("<none>", cnOf(EtherObjectHelper::instance().findEtherByAddr("0:1a:2b:3c:4d:e", ops)));
        EXPECT_EQ("<none>", cnOf(EtherObjectHelper::instance().findEtherByName("hosta", ops)));
        EXPECT_EQ("<none>", cnOf(ServiceObjectHelper::instance().findServiceByPort(53, "", ops)));
        EXPECT_EQ("<none>", cnOf(ServiceObjectHelper::instance().findServiceByName("mail", "tcp", ops)));
        EXPECT_EQ("<none>", cnOf(ProtocolObjectHelper::instance().findProtocolByNumber(6, ops)));
        EXPECT_EQ("<none>", cnOf(RpcObjectHelper::instance().findRpcByNumber(100003, ops)));
        EXPECT_EQ("<none>", cnOf(NetObjectHelper::instance().findNetByNumber("10.1", ops)));
        EXPECT_EQ("<none>", cnOf(NetmaskObjectHelper::instance().findNSSObjectByName("10.0.0.0", ops)));
        EXPECT_TRUE(ADObjectHelper::findByFilter(DS_HOST, "", "(_hostName=web01)")->empty());
        EXPECT_TRUE(ADObjectHelper::findByFilter(DS_SERVICE, "", "(_servicePort=53)")->empty());
        ADObjectList all = ServiceObjectHelper::instance().findNSSObjectsByKeyValue("", {}, ops);
        ASSERT_TRUE(all) << "never a null list";
        EXPECT_TRUE(all->empty());
    });
}

}  // namespace
}  // namespace vexo::test
