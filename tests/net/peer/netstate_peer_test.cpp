// Controller probing against the lab's Samba domain controller: a Sandbox
// holds the configuration ("dns.servers" names the DC), and the probe goes
// through the process resolver, the LDAP ping and the service probe.
#include "tests/net/peer/peer_lab.h"
#include "tests/support/lab.h"
#include "tests/support/sandbox.h"
#include "discovery/netstate.h"
#include "runtime/string_util.h"

#include <gtest/gtest.h>

#include <fstream>

namespace netstate_peer {

using namespace vexo;
using vexo::test::Lab;
using vexo::test::LabFacts;
using vexo::test::Sandbox;
using vexo::test::labFacts;
using vexo::test::labSandbox;

namespace {


TEST(NetstatePeer, SniffDCFillsTheRecordFromThePing)
{
    const LabFacts lab = labFacts();
    labSandbox(lab).run([&] {
        vexo::test::freshNetworkState();
        const DCInfoPtr dc = NetworkState::SniffDC(lab.dcName, lab.domain, 2.0);
        ASSERT_TRUE(dc->up);
        EXPECT_EQ(dc->name, lab.dcName);
        EXPECT_EQ(dc->address, lab.dcIp);
        EXPECT_EQ(dc->domain, lab.domain);
        EXPECT_EQ(dc->forest, lab.domain);
        EXPECT_EQ(dc->nbHost + "." + lab.domain, lab.dcName);
        const uint32_t needed = DCInfo::FLAG_GC | DCInfo::FLAG_LDAP | DCInfo::FLAG_KDC | DCInfo::FLAG_WRITABLE;
        EXPECT_EQ(dc->flags & needed, needed);
        EXPECT_EQ(dc->site, "Default-First-Site-Name");
        EXPECT_EQ(dc->clientSite, "Default-First-Site-Name");
        EXPECT_GT(dc->pingTime, 0.0);
        EXPECT_EQ(NetworkState::getDCInfo(toUpper(lab.dcName), false), dc) << "stored under the lower-case name";
    });
}

TEST(NetstatePeer, SniffListKeepsTheControllerThatAnswers)
{
    const LabFacts lab = labFacts();
    labSandbox(lab).run([&] {
        vexo::test::freshNetworkState();
        SrvEntryList list;
        for (const std::string& host : {"nosuch." + lab.domain, lab.dcName}) {
            SrvEntry e;
            e.host = host;
            e.port = 389;
            list.push_back(e);
        }
        NetworkState::SniffList(list, 0, SERVICE_LDAP, lab.domain);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list.front().host, lab.dcName);
        EXPECT_EQ(NetworkState::getSite(lab.domain, false), "Default-First-Site-Name");
        EXPECT_EQ(NetworkState::getSiteForDomain(lab.domain), "Default-First-Site-Name");
    });
}

TEST(NetstatePeer, SynchronousLookupProbesAnUnknownController)
{
    const LabFacts lab = labFacts();
    labSandbox(lab).run([&] {
        vexo::test::freshNetworkState();
        EXPECT_FALSE(NetworkState::getDCInfo(lab.dcName, false));
        const DCInfoPtr dc = NetworkState::getDCInfo(lab.dcName, true);
        ASSERT_TRUE(dc);
        EXPECT_TRUE(dc->up);
        EXPECT_EQ(NetworkState::getDCInfo(lab.dcName, false), dc);
    });
}

TEST(NetstatePeer, SelectionThroughTheDomainsServiceRecords)
{
    const LabFacts lab = labFacts();
    Sandbox sb = labSandbox(lab);
    sb.seedDir("/var/tolvenor", 0755);
    sb.run([&] {
        vexo::test::freshNetworkState();
        SrvEntryList ldap;
        NetworkState::getDCsForDomain(toUpper(lab.domain), SERVICE_LDAP, ldap, 0, false);
        ASSERT_EQ(ldap.size(), 1u);
        EXPECT_EQ(ldap.front().host, lab.dcName);
        EXPECT_EQ(ldap.front().port, 389);
        EXPECT_EQ(NetworkState::getDCForDomain(lab.domain, SERVICE_KDC, true, "none", false), lab.dcName);
        EXPECT_EQ(NetworkState::getPreferredSite(lab.domain), "Default-First-Site-Name");
        const std::string saved = "LDAP:" + lab.dcName + "," + lab.dcName + "\n";
        std::ifstream in("/var/tolvenor/kset.dc." + lab.domain);
        std::string first;
        std::getline(in, first);
        EXPECT_EQ(first + "\n", saved);
    });
}

}  // namespace

}  // namespace netstate_peer
