// The NIS-map finders against the lab's dc1: the zone "vexozone" of the
// directory data set, its maps searched one level below each map container
// over an ADBinding made from the administrator's cache, each entry loaded
// with its map's parser as the cache loads it. What the finders answer is
// checked against what ldbsearch reads from the DC's own database.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "binding/adbinding.h"
#include "cache/nocachemode.h"
#include "objecthelper/etherobjecthelper.h"
#include "objecthelper/hostobjecthelper.h"
#include "objecthelper/netmaskobjecthelper.h"
#include "objecthelper/netobjecthelper.h"
#include "objecthelper/protocolobjecthelper.h"
#include "objecthelper/rpcobjecthelper.h"
#include "objecthelper/serviceobjecthelper.h"
#include "objecthelper/zonehier.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/objecthelper/support/index_files.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "wire/dn.h"

namespace vexo::test {
namespace {

// The lab zone's schema, searching through a real binding.
class LabZoneSchema : public KIVSchema {
public:
    LabZoneSchema(ADBinding& binding, const std::string& domainDN)
        : KIVSchema(2, "KIV", "CN=vexozone,CN=Zones," + domainDN, 1), m_binding(binding)
    {
    }
    ADObjectList findListByFilter(const std::string& filter, const std::string& base, const char* const* attrs,
                                  CacheOps&) override
    {
        ADObjectList found = m_binding.search(filter, base, attrs, 1, 0, false, false);
        for (ADObject entry : *found)
            loadAttributes(entry, entry);
        return found;
    }

private:
    ADBinding& m_binding;
};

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

std::string cnOf(ADObject entry)
{
    return entry && entry.attributeExists("cn", true) ? entry["cn"].m_values.front() : "<none>";
}

Sandbox clientSandbox()
{
    Sandbox sandbox = tolvenor();
    for (const char* path : {"/etc/krb5.conf", "/etc/hosts", "/etc/resolv.conf"}) {
        std::ifstream in(path, std::ios::binary);
        sandbox.seed(path, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    return sandbox;
}

TEST(NisMapHelperPeer, FindersAnswerFromTheLabZone)
{
    const Lab lab = Lab::fromEnvironment();
    ASSERT_NE(std::string::npos, storedKeys(lab, "hosts").find("10.0.0.2 ")) << "the data set's invalid entry";
    clientSandbox().run([&] {
        freshNetworkState();
        NoCacheMode::reset();
        ScratchDir dir("nismap-admin");
        const std::string ccache = "FILE:" + dir.path() + "/admin.ccache";
        const ToolResult kinit = runTool({"sh", "-c", "KRB5CCNAME=" + ccache + " kinit administrator@" + lab.realm() +
                                                          " < " + lab.adminPasswordFile()});
        ASSERT_EQ(0, kinit.exitCode) << kinit.output;
        ADBinding binding(lab.domain().c_str(), ccache.c_str(), false, nullptr, "", nullptr);
        binding.connect(lab.dcName(), "", true);
        auto schema = std::make_shared<LabZoneSchema>(binding, domainToDN(lab.domain()));
        {
            Lock lock(ZoneHierarchy::instance().mutex);
            ZoneHierarchy::instance().levels = {ZoneLevel{ADObject(static_cast<ADObjectImpl*>(nullptr)), schema}};
        }
        HostObjectHelper& hosts = HostObjectHelper::instance();
        EXPECT_EQ("h-web01", cnOf(hosts.findHostByName("web01", 7)));
        EXPECT_EQ("h-web01", cnOf(hosts.findHostByName("www", 7)));
        EXPECT_EQ("h-ll1", cnOf(hosts.findHostByAddr("FE80::0001", 7)));
        EXPECT_EQ("h-gw", cnOf(hosts.findHostByAddr("10.0.0.1", 7)));
        EXPECT_EQ("<none>", cnOf(hosts.findHostByAddr("10.0.0.2", 7)));
        EXPECT_EQ("<none>", cnOf(hosts.findHostByName("gw2", 7)));

        EtherObjectHelper& ethers = EtherObjectHelper::instance();
        EXPECT_EQ("e-hostb", cnOf(ethers.findEtherByAddr("0:1a:2b:3c:4d:e", 7)));
        EXPECT_EQ("<none>", cnOf(ethers.findEtherByAddr("00:1a:2b:3c:4d:5e", 7)));
        EXPECT_EQ("e-hosta", cnOf(ethers.findEtherByName("hosta", 7)));

        ServiceObjectHelper& services = ServiceObjectHelper::instance();
        EXPECT_EQ("s-domain-tcp", cnOf(services.findServiceByPort(53, "tcp", 7)));
        EXPECT_EQ("s-domain-udp", cnOf(services.findServiceByPort(53, "udp", 7)));
        EXPECT_NE("<none>", cnOf(services.findServiceByPort(53, "", 7)));
        EXPECT_EQ("s-domain-tcp", cnOf(services.findServiceByName("domain", "", 7)));
        EXPECT_EQ("s-smtp", cnOf(services.findServiceByName("mail", "tcp", 7)));
        EXPECT_EQ("<none>", cnOf(services.findServiceByName("ssh2", "", 7)));

        EXPECT_EQ("p-tcp", cnOf(ProtocolObjectHelper::instance().findProtocolByNumber(6, 7)));
        EXPECT_EQ("p-tcp", cnOf(ProtocolObjectHelper::instance().findNSSObjectByName("tcp", 7)));
        EXPECT_EQ("<none>", cnOf(ProtocolObjectHelper::instance().findNSSObjectByName("icmp", 7)));
        EXPECT_EQ("r-nfs", cnOf(RpcObjectHelper::instance().findRpcByNumber(100003, 7)));
        EXPECT_EQ("n-lan", cnOf(NetObjectHelper::instance().findNetByNumber("10.1", 7)));
        EXPECT_EQ("n-lan", cnOf(NetObjectHelper::instance().findNSSObjectByName("lan", 7)));
        ADObject mask = NetmaskObjectHelper::instance().findNSSObjectByName("10.0.0.0", 7);
        ASSERT_TRUE(mask);
        EXPECT_EQ("255.0.0.0 # class A", mask["_netmaskMask"].m_values.front());
        Lock lock(ZoneHierarchy::instance().mutex);
        ZoneHierarchy::instance().levels.clear();
    });
}

}  // namespace
}  // namespace vexo::test
