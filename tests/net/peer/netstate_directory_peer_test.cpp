// The network state's directory reads through the real AD binding against
// the lab's dc1: the global catalogs listed in the forest's configuration
// partition when DNS has no "_gc" records, the trust listing of the joined
// domain and the agent's trust search that asks the global catalog first.
// Trust objects are planted in dc1's own database with python3-samba and
// removed afterwards; the binds use the machine account's cache (kinit from
// its keytab) named by "agentrix.krb5.ccache.file".
#include "agent/adagent.h"
#include "discovery/netstate.h"
#include "discovery/netstate_locate.h"
#include "discovery/netstate_model.h"
#include "runtime/properties.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexo {
namespace {

using test::Lab;
using test::RecordCapture;

constexpr const char* kMachineCache = "/tmp/netstate-machine.ccache";

// A sandbox that sees the lab client's Kerberos and name configuration; the
// product's DNS goes to dnsServer and the machine cache is kMachineCache;
// extra configuration lines after those.
test::Sandbox directorySandbox(const std::string& dnsServer, const std::string& extra = "")
{
    test::Sandbox sb;
    sb.seedNetworkFiles();
    sb.seed("/etc/tolvenor/tolvenor.conf", "kset.domain: vexolab.test\ndns.servers: " + dnsServer +
                                               "\nagentrix.krb5.ccache.file: " + kMachineCache + "\n" + extra);
    sb.seedDir("/var/tolvenor", 0755);
    return sb;
}

// In the body: the machine account's TGT in kMachineCache (the account and
// keytab of the lab's Kerberos fixture).
void machineCache(const Lab& kerberos)
{
    const test::ToolResult kinit =
        test::runTool({"env", std::string("KRB5CCNAME=FILE:") + kMachineCache, "kinit", "-k", "-t",
                       kerberos.clientKeytab(), kerberos.clientPrincipal()});
    ASSERT_EQ(kinit.exitCode, 0) << kinit.output;
}

std::string entriesOf(const SrvEntryList& list)
{
    std::string text;
    for (const SrvEntry& e : list)
        text += (text.empty() ? "" : " ") + e.host + ":" + std::to_string(e.port);
    return text;
}

// The global catalogs dc1's configuration partition names ("host:3268",
// in sorted order): dc1, and dc2 once the lab has joined it, whether it
// runs or not. Read from dc1's own database.
std::string catalogsOfTheForest(const Lab& lab)
{
    const test::ToolResult found = test::runTool({"/usr/bin/python3", "-c", R"PY(
import sys
from samba.samdb import SamDB
from samba.auth import system_session
from samba.param import LoadParm
import ldb
dc = sys.argv[1]
lp = LoadParm()
lp.load(dc + "/etc/smb.conf")
db = SamDB(url=dc + "/private/sam.ldb", session_info=system_session(), lp=lp)
names = []
for dsa in db.search(base="CN=Sites," + str(db.get_config_basedn()), scope=ldb.SCOPE_SUBTREE,
                     expression="(objectClass=nTDSDSA)", attrs=["options"]):
    if int(dsa.get("options", [0])[0]) & 1:
        server = db.search(base=dsa.dn.parent(), scope=ldb.SCOPE_BASE, attrs=["dNSHostName"])[0]
        names.append(str(server["dNSHostName"][0]).lower() + ":3268")
print(" ".join(sorted(names)))
)PY", lab.dir() + "/dc"}, "", false);
    if (found.exitCode != 0)
        throw std::runtime_error("reading the catalogs: " + found.output);
    std::string text = found.output;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The same entries in sorted order.
std::string sortedEntriesOf(const SrvEntryList& list)
{
    std::vector<std::string> names;
    for (const SrvEntry& e : list)
        names.push_back(e.host + ":" + std::to_string(e.port));
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text;
}

// Trust objects written into dc1's sam.ldb under CN=System for the
// object's life (name, type, attributes, direction).
class PlantedTrusts {
public:
    struct Trust {
        std::string name;
        int type;
        int attributes;
        int direction;
    };

    PlantedTrusts(const Lab& lab, std::vector<Trust> trusts) : m_dc(lab.dir() + "/dc"), m_trusts(std::move(trusts))
    {
        std::string lines;
        for (const Trust& t : m_trusts)
            lines += "add " + t.name + " " + std::to_string(t.type) + " " + std::to_string(t.attributes) + " " +
                     std::to_string(t.direction) + "\n";
        run(lines);
    }
    ~PlantedTrusts()
    {
        std::string lines;
        for (const Trust& t : m_trusts)
            lines += "delete " + t.name + "\n";
        try {
            run(lines);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    PlantedTrusts(const PlantedTrusts&) = delete;
    PlantedTrusts& operator=(const PlantedTrusts&) = delete;

private:
    // The database opened as the directory's system user, as samba-tool
    // does on the controller; a SID per trust from its position.
    void run(const std::string& lines) const
    {
        static const char* const kScript = R"PY(
import sys
from samba.samdb import SamDB
from samba.auth import system_session
from samba.param import LoadParm
from samba.dcerpc import security
from samba.ndr import ndr_pack
import ldb
dc = sys.argv[1]
lp = LoadParm()
lp.load(dc + "/etc/smb.conf")
db = SamDB(url=dc + "/private/sam.ldb", session_info=system_session(), lp=lp)
for n, line in enumerate(sys.stdin.read().split("\n")):
    words = line.split()
    if not words:
        continue
    dn = "CN=%s,CN=System,%s" % (words[1], db.domain_dn())
    if words[0] == "delete":
        try:
            db.delete(dn)
        except ldb.LdbError as e:
            if e.args[0] != ldb.ERR_NO_SUCH_OBJECT:
                raise
        continue
    db.add({"dn": dn, "objectClass": "trustedDomain", "cn": words[1], "trustPartner": words[1],
            "flatName": words[1].split(".")[0].upper(), "trustType": words[2], "trustAttributes": words[3],
            "trustDirection": words[4],
            "securityIdentifier": ndr_pack(security.dom_sid("S-1-5-21-7-7-%d" % (n + 1)))})
)PY";
        const test::ToolResult result = test::runTool({"/usr/bin/python3", "-c", kScript, m_dc}, lines);
        if (result.exitCode != 0)
            throw std::runtime_error("python3-samba on dc1: " + result.output);
    }

    std::string m_dc;
    std::vector<Trust> m_trusts;
};

// A rule of the client namespace that answers every TCP connection to
// address:port with a reset, in a table of its own.
class RejectedPort {
public:
    RejectedPort(const std::string& address, int port) : m_table("vexo_netstate_" + std::to_string(getpid()))
    {
        const std::string script = "add table inet " + m_table + "\n" + "add chain inet " + m_table +
                                   " out { type filter hook output priority 0; }\n" + "add rule inet " + m_table +
                                   " out ip daddr " + address + " tcp dport " + std::to_string(port) +
                                   " reject with tcp reset\n";
        const test::ToolResult result = test::runTool({"nft", "-f", "-"}, script);
        if (result.exitCode != 0)
            throw std::runtime_error("nft: " + result.output);
    }
    ~RejectedPort() { test::runTool({"nft", "delete", "table", "inet", m_table}); }
    RejectedPort(const RejectedPort&) = delete;
    RejectedPort& operator=(const RejectedPort&) = delete;

private:
    std::string m_table;
};

void makeAgent()
{
    ADAgent* agent = ADAgent::instance(true);
    agent->domain = "VEXOLAB.TEST";
    agent->started = true;
}

std::vector<std::string> listingLines()
{
    std::vector<std::string> lines;
    for (const std::string& record : RecordCapture::take()) {
        for (const char* prefix : {"First level -> ", "remote -> "}) {
            const std::size_t at = record.find(prefix);
            if (at != std::string::npos) {
                lines.push_back(record.substr(at));
                break;
            }
        }
    }
    return lines;
}

std::vector<std::string> namesOf(const ADObjectList& list)
{
    std::vector<std::string> names;
    for (ADObject e : *list)
        names.push_back(static_cast<std::string>(e["cn"]) + " " + static_cast<std::string>(e["trustAttributes"]));
    std::sort(names.begin(), names.end());
    return names;
}

class NetstateDirectoryPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root (dc1's database, nft)";
    }
    const Lab lab = Lab::fromEnvironment();
    const Lab kerberos = lab.kerberosFixture();
};

// A DNS server without "_gc" records: the catalogs come from the
// configuration partition of dc1, read with the machine's credentials.
TEST_F(NetstateDirectoryPeer, CatalogsFromTheConfigurationPartition)
{
    // The controller's LDAP and Kerberos records and its address; no "_gc".
    const std::string records = "srv-host=_ldap._tcp.vexolab.test," + lab.dcName() + ",389,0,100\n" +
                                "srv-host=_kerberos._tcp.vexolab.test," + lab.dcName() + ",88,0,100\n" +
                                "host-record=" + lab.dcName() + "," + lab.dcIp() + "\n";
    // Without probing, every catalog of the forest is listed (dc2 too once
    // joined: it stays in the configuration partition when stopped).
    const std::string catalogs = catalogsOfTheForest(lab);
    ASSERT_NE(catalogs.find(lab.dcName() + ":3268"), std::string::npos) << catalogs;
    char dir[] = "/tmp/netstate-dns2-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/records.conf";
    std::ofstream(path) << records;
    {
        Lab::Service dns2(lab, "dns2", {"--records", path});
        directorySandbox(lab.dns2Ip(), "kset.dc.vexolab.test: fav.vexolab.test\n").run([&] {
            machineCache(kerberos);
            test::freshNetworkState();
            RecordCapture capture("network.state", Logger::TRACE);
            // Unprobed: the saved favourite heads the list until the
            // catalogs replace it.
            SrvEntryList list;
            EXPECT_FALSE(GetDomainControllersFromDNS("vexolab.test", SERVICE_GC, 0x005, list, false));
            EXPECT_EQ(sortedEntriesOf(list), catalogs);
            // Once for the catalogs, once when the binding looks for the
            // domain's LDAP controllers (the favourite names every service).
            EXPECT_EQ(RecordCapture::count("trying kset for domain->fav.vexolab.test"), 2u);
            EXPECT_EQ(RecordCapture::count(std::string("NST:LocateGCFromConfiguration: domain=vexolab.test site= ") +
                                           "server= cache=FILE:" + kMachineCache),
                      1u);
            // Every catalog in the list's order: dc2 heads it too once joined.
            std::list<std::string> hosts;
            for (const SrvEntry& e : list)
                hosts.push_back(e.host);
            EXPECT_EQ(RecordCapture::count("O:NST:GetDCsFromDNS: GCFromConfig (sniffed=0) " + joinList(hosts)), 1u);

            SrvEntryList selected;
            NetworkState::getDCsForDomain("VexoLab.Test", SERVICE_GC, selected, 0x005 | 0x010, false);
            EXPECT_EQ(sortedEntriesOf(selected), catalogs);

            // Probed, without the favourite: dc1's ping confirms the role (a
            // stopped dc2 answers none).
            SrvEntryList probed;
            EXPECT_TRUE(GetDomainControllersFromDNS("vexolab.test", SERVICE_GC, 0x010, probed, false));
            EXPECT_EQ(entriesOf(probed), lab.dcName() + ":3268");
            EXPECT_EQ(RecordCapture::count("O:NST:GetDCsFromDNS: GCFromConfig (sniffed=1) " + lab.dcName()), 1u);
        });
    }
    ::unlink(path.c_str());
    ::rmdir(dir);
}

TEST_F(NetstateDirectoryPeer, FirstLevelTrustsOfTheJoinedDomain)
{
    const PlantedTrusts planted(lab, {{"forest.test", 2, 0x8, 3}, {"ext.test", 2, 0x4, 1}});
    directorySandbox(lab.dcIp()).run([&] {
        machineCache(kerberos);
        test::freshNetworkState();
        makeAgent();
        RecordCapture capture("network.state");
        NetworkState::getDomains();
        std::vector<std::string> lines = listingLines();
        std::sort(lines.begin(), lines.end());
        // The trusted forest has no controller to ask: nothing below it.
        EXPECT_EQ(lines, (std::vector<std::string>{"First level -> EXT.TEST 2 4 1",
                                                    "First level -> FOREST.TEST 2 8 3"}));
    });
}

struct TrustSearchRow {
    const char* name;
    bool catalogRejected;
    std::vector<const char*> lines;  // expected in the agent's records
    bool triedDC;
};

TEST_F(NetstateDirectoryPeer, TrustSearchAsksTheGlobalCatalogFirst)
{
    const PlantedTrusts planted(lab, {{"a.test", 2, 0x8, 3}, {"b.test", 2, 0, 3}});
    const std::vector<TrustSearchRow> rows = {
        {"global catalog answers", false, {"Searching vexolab.test site:Default-First-Site-Name for trust objects"},
         false},
        {"global catalog rejected, controllers answer", true,
         {"Can't contact domain vexolab.test GC, trying DC",
          "vexolab.test GC unavailable. Some forest and domain trust relationships may be unavailable"},
         true},
    };
    for (const TrustSearchRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<RejectedPort> rejected;
        if (row.catalogRejected)
            rejected = std::make_unique<RejectedPort>(lab.dcIp(), 3268);
        directorySandbox(lab.dcIp()).run([&] {
            machineCache(kerberos);
            test::freshNetworkState();
            makeAgent();
            RecordCapture capture("base.adagent.domaininfo");
            ADObjectList out;
            EXPECT_TRUE(ADAgent::instance()->getDomainTrusts("vexolab.test", "Default-First-Site-Name",
                                                             TRUST_SEARCH_FILTER, TRUST_SEARCH_ATTRIBUTES, out));
            ASSERT_TRUE(out);
            EXPECT_EQ(namesOf(out), (std::vector<std::string>{"a.test 8", "b.test 0"}));
            for (const char* line : row.lines)
                EXPECT_EQ(RecordCapture::count(line), 1u) << line;
            EXPECT_EQ(RecordCapture::count("trying DC"), row.triedDC ? 1u : 0u);
        });
    }
}

}  // namespace
}  // namespace vexo
