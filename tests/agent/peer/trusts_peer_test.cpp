// Trust discovery against the lab's dc1 alone: the command-line agent's
// creation ends with the joined domain's Domain-DNS entry and the "trusts"
// setting of one line; a second process handed that setting answers from
// it without a packet to LDAP or the global catalog. Then against a second forest (the lab's forest2):
// trust objects written into dc1's directory for the test bring its domain
// into the map, the forced one-way key turns it outbound, and with forest2
// stopped a discovery that finds no more than the map keeps the map.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/adagent.h"
#include "agent/agent_kerberos_ops.h"
#include "binding/adbinding.h"
#include "discovery/directory_access.h"
#include "msrpc/ntlmdomainmap.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/support/lab_cli_agent.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "tests/support/cleanup.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/sandbox.h"
#include "tests/support/source_dir.h"
#include "tests/support/tshark.h"

namespace vexo::test {
namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

class AgentTrustsPeer : public ::testing::Test {
protected:
    void SetUp() override { kinitLabAdministrator(lab, admin); }

    const Lab lab = Lab::fromEnvironment();
    ScratchDir dir{"agent-trusts"};
    const std::string admin = "FILE:" + dir.path() + "/admin.ccache";
};

TEST_F(AgentTrustsPeer, JoinedDomainAloneThenFromTheCache)
{
    const std::string realm = toUpper(lab.domain());
    const std::string saved = dir.path() + "/trusts";
    runInChild([&] {
        shortDirectoryWaits();
        chgDataDir(dir.path() + "/");
        Props().put("kset.prew2k.host", "");
        RecordCapture capture("base.adagent.domaininfo");
        std::unique_ptr<ADAgent> agent = labCliAgent(lab, admin);
        ASSERT_NE(agent, nullptr);
        const ADObjectList map = agent->getDomainInfoList();
        ASSERT_EQ(map->size(), 1u) << agent->dumpDomainInfo("");
        ADObject joined = map->front();
        EXPECT_EQ(joined.getCategory(), "Domain-DNS");
        EXPECT_EQ(std::string(joined["cn"]), realm);
        EXPECT_EQ(std::string(joined["trustDirection"]), "3");
        EXPECT_EQ(std::string(joined["trustAttributes"]), "32");
        EXPECT_EQ(std::string(joined["trustType"]), "2");
        EXPECT_EQ(std::string(joined["nETBIOSName"]), "VEXOLAB");
        EXPECT_TRUE(joined.attributeExists("_SITE", true)) << "the site of the joined domain";
        EXPECT_EQ(agent->ntlmDomainMap->getADDomain("VEXOLAB"), realm);
        EXPECT_EQ(RecordCapture::count("Refreshing domain info map"), 1u);
        const std::string line = Props().get("kset.trusts", "");
        std::ofstream(saved) << line;
        agent.reset();
    });
    const std::string line = trim(readFile(saved));
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 0) << "one line: " << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 8) << "nine fields: " << line;
    EXPECT_EQ(line.rfind("DC=vexolab,DC=test|" + realm + "|S-1-5-21-", 0), 0u) << line;

    // A second process with that setting: no search of the trusts.
    runInChild([&] {
        shortDirectoryWaits();
        chgDataDir(dir.path() + "/");
        Props().put("kset.prew2k.host", "");
        Props().put("kset.trusts", line);
        RecordCapture capture("base.adagent.domaininfo");
        std::unique_ptr<ADAgent> agent = labCliAgent(lab, admin);
        ASSERT_NE(agent, nullptr);
        EXPECT_EQ(RecordCapture::count("Using domainInfoMap from cache"), 1u);
        EXPECT_EQ(RecordCapture::count("Refreshing domain info map"), 0u);
        const ADObjectList map = agent->getDomainInfoList();
        ASSERT_EQ(map->size(), 1u);
        EXPECT_EQ(std::string(map->front()["cn"]), realm);
        // Once more as a process's first discovery, watched on the wire:
        // nothing goes to a controller or a global catalog. The refresh of
        // the local forest's alternate UPN suffixes that the cached answer
        // includes reads the Partitions container (its own request), so it
        // is switched off for this count.
        Props().put("agentrix.local.forest.altupn.lookup", "no");
        agent->domainInfo = ADObjectList();
        TsharkCapture wire("tcp port 389 or tcp port 3268", "lab0");
        EXPECT_FALSE(agent->updateDomainInfoMap());
        wire.stop();
        // Requests: data sent to either port (a late acknowledgement of an
        // earlier exchange carries none).
        const std::string requests = "(tcp.dstport == 389 || tcp.dstport == 3268) && tcp.len > 0";
        EXPECT_EQ(wire.fields({"frame.number"}, requests).size(), 0u) << "LDAP requests during the discovery";
        EXPECT_EQ(agent->getDomainInfoList()->size(), 1u);
        // The same capture sees the suffixes' read once it is on again.
        Props().put("agentrix.local.forest.altupn.lookup", "");
        agent->domainInfo = ADObjectList();
        TsharkCapture control("tcp port 389 or tcp port 3268", "lab0");
        EXPECT_FALSE(agent->updateDomainInfoMap());
        control.stop();
        EXPECT_GE(control.fields({"frame.number"}, requests).size(), 1u);
        agent.reset();
    });
}

// The bindings discovery opens towards the second forest authenticate with
// that forest's administrator (no trust keys, so no cross-realm ticket);
// every other binding is the default one.
class PartnerDirectoryAccess : public DirectoryAccess {
public:
    PartnerDirectoryAccess(DirectoryAccess& next, std::string domain, std::string cache)
        : m_next(next), m_domain(std::move(domain)), m_cache(std::move(cache))
    {
    }
    std::unique_ptr<ConnectionlessReader> openConnectionless(const std::string& server, int64_t seconds,
                                                             int64_t microseconds) override
    {
        return m_next.openConnectionless(server, seconds, microseconds);
    }
    std::unique_ptr<DomainReader> openDomain(const std::string& domain, const std::string& cacheName, bool gc,
                                             const std::string& site) override
    {
        return m_next.openDomain(domain, ours(domain) ? m_cache : cacheName, gc, site);
    }
    std::string parentDN(const std::string& dn) override { return m_next.parentDN(dn); }
    std::string machineCCacheName() override { return m_next.machineCCacheName(); }
    bool ours(const std::string& domain) const { return toLower(domain) == m_domain; }
    ~PartnerDirectoryAccess() = default;

private:
    DirectoryAccess& m_next;
    std::string m_domain;
    std::string m_cache;
};

class PartnerBindings : public AgentKerberosOps {
public:
    PartnerBindings(std::string domain, std::string cache) : m_domain(std::move(domain)), m_cache(std::move(cache)) {}
    std::unique_ptr<ADBinding> makeBinding(const std::string& domain, const std::string& cacheName,
                                           KerberosContext* context, bool gc, const std::string& server,
                                           const std::string& site) override
    {
        if (toLower(domain) == m_domain)
            opened.push_back(domain);
        return AgentKerberosOps::makeBinding(domain, toLower(domain) == m_domain ? m_cache : cacheName, context, gc,
                                             server, site);
    }
    std::vector<std::string> opened;

private:
    std::string m_domain;
    std::string m_cache;
};

class AgentForestTrustPeer : public AgentTrustsPeer {
protected:
    // tests/lab/trusted_domain.py with python3-samba on a DC's smb.conf.
    std::string trustTool(const std::string& conf, std::vector<std::string> args)
    {
        std::vector<std::string> argv{"/usr/bin/python3", sourceDir() + "/tests/lab/trusted_domain.py", conf};
        argv.insert(argv.end(), args.begin(), args.end());
        const ToolResult result = runTool(argv);
        if (result.exitCode != 0)
            throw std::runtime_error("trusted_domain.py: " + result.output);
        return trim(result.output);
    }
    std::string dc1Conf() const { return lab.dir() + "/dc/etc/smb.conf"; }
    // dns2's records: the lab's domain as dc1 serves it, the second forest's
    // controller, and a DNS entry for the external domain.
    std::string records() const
    {
        const std::string f2 = lab.forest2Domain(), f2dc = lab.forest2DcName();
        std::string text;
        for (const auto& [service, port] : {std::pair<std::string, int>{"_ldap._tcp.", 389},
                                            {"_kerberos._tcp.", 88},
                                            {"_kerberos._tcp.dc._msdcs.", 88},
                                            {"_ldap._tcp.dc._msdcs.", 389},
                                            {"_gc._tcp.", 3268}}) {
            text += "srv-host=" + service + lab.domain() + "," + lab.dcName() + "," + std::to_string(port) + ",0,100\n";
            text += "srv-host=" + service + f2 + "," + f2dc + "," + std::to_string(port) + ",0,100\n";
        }
        text += "srv-host=_kerberos._tcp.external.test," + f2dc + ",88,0,100\n";
        text += "host-record=" + lab.dcName() + "," + lab.dcIp() + "\n";
        text += "host-record=" + f2dc + "," + lab.forest2Ip() + "\n";
        return text;
    }
};

TEST_F(AgentForestTrustPeer, SecondForestThroughItsTrustObjects)
{
    const std::string realm = toUpper(lab.domain());
    const std::string partner = toUpper(lab.forest2Domain());
    Lab::Service forest2(lab, "forest2");
    const std::string partnerSid = trustTool(lab.dir() + "/forest2/etc/smb.conf", {"sid"});
    ASSERT_EQ(partnerSid.rfind("S-1-5-21-", 0), 0u) << partnerSid;
    const std::string recordsFile = dir.path() + "/records.conf";
    std::ofstream(recordsFile) << records();
    Lab::Service dns2(lab, "dns2", {"--records", recordsFile});

    // The trust objects exist for this test only.
    const std::vector<std::string> trusts{lab.forest2Domain(), "external.test"};
    const Cleanup removeTrusts([&] {
        for (const std::string& name : trusts) {
            try {
                trustTool(dc1Conf(), {"remove", name});
            } catch (const std::exception&) {
                // A later run removes it before it adds it again.
            }
        }
    });
    for (const std::string& name : trusts)
        trustTool(dc1Conf(), {"remove", name});
    trustTool(dc1Conf(), {"add", lab.forest2Domain(), "PARTNER", "3", "2", "8", partnerSid});
    trustTool(dc1Conf(), {"add", "external.test", "EXTERNAL", "2", "2", "4", "S-1-5-21-4242-4343-4444"});

    runInChild([&] {
        shortDirectoryWaits();
        chgDataDir(dir.path() + "/");
        Props().put("kset.prew2k.host", "");
        Props().put("dns.servers", lab.dns2Ip());
        PartnerDirectoryAccess access(directoryAccess(), lab.forest2Domain(), lab.forest2AdminCCache());
        DirectoryAccess* previousAccess = &directoryAccess();
        setDirectoryAccess(&access);
        PartnerBindings bindings(lab.forest2Domain(), lab.forest2AdminCCache());
        AgentKerberosOps* previousOps = setAgentKerberosOps(&bindings);
        const Cleanup restore([&] {
            setAgentKerberosOps(previousOps);
            setDirectoryAccess(previousAccess);
        });

        std::unique_ptr<ADAgent> agent = labCliAgent(lab, admin);
        ASSERT_NE(agent, nullptr);
        RecordCapture capture("base.adagent.domaininfo");
        EXPECT_TRUE(agent->updateDomainInfoMap()) << agent->dumpDomainInfo("");
        std::map<std::string, ADObject> map;
        const ADObjectList found = agent->getDomainInfoList();
        for (ADObject entry : *found)
            map[std::string(entry["cn"])] = entry;
        ASSERT_EQ(map.count(partner), 1u) << agent->dumpDomainInfo("");
        EXPECT_EQ(std::string(map[partner]["_Foreign"]), "TRUE");
        EXPECT_EQ(std::string(map[partner]["trustDirection"]), "3");
        EXPECT_EQ(map[partner].getSID().toString(), partnerSid);
        EXPECT_EQ(agent->ntlmDomainMap->getADDomain("PARTNER"), partner);
        EXPECT_FALSE(bindings.opened.empty()) << "the forest's NetBIOS names read from forest2";
        ASSERT_EQ(map.count("EXTERNAL.TEST"), 1u);
        EXPECT_EQ(std::string(map["EXTERNAL.TEST"]["trustDirection"]), "2");
        EXPECT_EQ(std::string(map["EXTERNAL.TEST"]["_Foreign"]), "TRUE");
        EXPECT_EQ(map.count(realm), 1u);
        const std::size_t entries = map.size();

        // The forced one-way key: outbound, no walk into the forest.
        Props().put("agentrix.one-way.x-forest.trust.force", lab.forest2Domain());
        bindings.opened.clear();
        EXPECT_TRUE(agent->updateDomainInfoMap());
        const ADObjectList forced = agent->getDomainInfoList();
        for (ADObject entry : *forced) {
            if (std::string(entry["cn"]) == partner) {
                EXPECT_EQ(std::string(entry["trustDirection"]), "2");
            }
        }
        EXPECT_TRUE(bindings.opened.empty());
        Props().put("agentrix.one-way.x-forest.trust.force", "");

        // forest2 stopped: the walk into it fails and the new list is not
        // longer than the map.
        forest2.stop();
        try {
            agent->updateDomainInfoMap();
            ADD_FAILURE() << "published without forest2";
        } catch (const TryAgainException& error) {
            EXPECT_EQ(std::string(error.what()), "New trusted domain info discarded due to failures");
        }
        EXPECT_EQ(agent->getDomainInfoList()->size(), entries);
        agent.reset();
    });
}

}  // namespace
}  // namespace vexo::test
