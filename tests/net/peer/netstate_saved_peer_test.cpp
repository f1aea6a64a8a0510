// What a selection against the lab's domain controller leaves behind: the
// saved controller lists and sites of the joined domain, nothing at all for
// an unprobed call, one ping per cache miss, and controller records that the
// connectionless binding uses to reach a controller by name.
#include "binding/udpbind.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/support/lab.h"
#include "tests/support/sandbox.h"
#include "tests/support/tshark.h"
#include "tests/runtime/unit/file_probe.h"
#include "discovery/netstate.h"
#include "runtime/string_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

namespace netstate_saved_peer {

using namespace vexo;
using vexo::test::LabFacts;
using vexo::test::Sandbox;
using vexo::test::labFacts;
using vexo::test::labSandbox;

namespace {

const char* const kSavedNames[] = {"dc.vexolab.test", "domaincontroller", "site", "subnetsite"};

std::string savedText(const std::string& name)
{
    return vexo::test::slurp("/var/tolvenor/kset." + name);
}

struct timespec modified(const std::string& name)
{
    struct stat st {};
    ::stat(("/var/tolvenor/kset." + name).c_str(), &st);
    return st.st_mtim;
}

// The joined machine's sandbox: "kset.domain" names the lab's domain.
Sandbox joinedSandbox(const LabFacts& lab)
{
    Sandbox sb = labSandbox(lab);
    sb.seedDir("/var/tolvenor", 0755).seed("/var/tolvenor/kset.domain", lab.domain);
    return sb;
}

TEST(NetstateSavedPeer, SelectionSavesTheListsAndSitesOnce)
{
    const LabFacts lab = labFacts();
    ASSERT_EQ(lab.domain, "vexolab.test");
    joinedSandbox(lab).run([&] {
        vexo::test::freshNetworkState();
        SrvEntryList ldap;
        NetworkState::getDCsForDomain(toUpper(lab.domain), SERVICE_LDAP, ldap, 0, false);
        ASSERT_EQ(ldap.size(), 1u);
        EXPECT_EQ(ldap.front().host, lab.dcName);
        EXPECT_EQ(ldap.front().port, 389);

        const DCInfoPtr dc = NetworkState::getDCInfo(lab.dcName, false);
        ASSERT_TRUE(dc);
        // The Samba controller offers every service; the ping test checks
        // these bits against python3-samba's decoding of the same answer.
        const uint32_t all = DCInfo::FLAG_GC | DCInfo::FLAG_LDAP | DCInfo::FLAG_KDC | DCInfo::FLAG_TIMESERV |
                             DCInfo::FLAG_WRITABLE;
        ASSERT_EQ(dc->flags & all, all) << std::hex << dc->flags;
        std::string expected;
        for (const char* type : {"LDAP", "GC", "KDC", "KPASSWD", "SMB", "NTP"})
            expected += std::string(expected.empty() ? "" : "\n") + type + ":" + lab.dcName + "," + lab.dcName;
        EXPECT_EQ(savedText("dc.vexolab.test"), expected);
        EXPECT_EQ(savedText("domaincontroller"), lab.dcName);
        EXPECT_EQ(savedText("site"), dc->clientSite);
        EXPECT_EQ(savedText("subnetsite"), dc->clientSite);
        EXPECT_EQ(dc->clientSite, "Default-First-Site-Name");

        std::vector<struct timespec> before;
        for (const char* name : kSavedNames)
            before.push_back(modified(name));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SrvEntryList again;
        NetworkState::getDCsForDomain(toUpper(lab.domain), SERVICE_LDAP, again, 0, false);
        ASSERT_EQ(again.size(), 1u);
        for (std::size_t i = 0; i < before.size(); ++i) {
            const struct timespec after = modified(kSavedNames[i]);
            EXPECT_TRUE(after.tv_sec == before[i].tv_sec && after.tv_nsec == before[i].tv_nsec)
                << kSavedNames[i] << " was written again";
        }
    });
}

TEST(NetstateSavedPeer, UnprobedSelectionRecordsNothing)
{
    const LabFacts lab = labFacts();
    joinedSandbox(lab).run([&] {
        vexo::test::freshNetworkState();
        SrvEntryList ldap;
        NetworkState::getDCsForDomain(lab.domain, SERVICE_LDAP, ldap, 0x004, false);
        ASSERT_EQ(ldap.size(), 1u);
        EXPECT_EQ(ldap.front().host, lab.dcName);
        EXPECT_TRUE(NetworkState::getDomainMap().empty());
        // Nothing of the selection is saved. (Finding the site to ask DNS
        // for still records the joined domain's sites.)
        for (const char* name : {"dc.vexolab.test", "domaincontroller", "globalcatalog"})
            EXPECT_FALSE(std::filesystem::exists(std::string("/var/tolvenor/kset.") + name)) << name;
        EXPECT_EQ(NetworkState::getPreferredSite(lab.domain), "Default-First-Site-Name");
    });
}

TEST(NetstateSavedPeer, FlushedControllerIsPingedOnceAgain)
{
    const LabFacts lab = labFacts();
    labSandbox(lab).run([&] {
        vexo::test::freshNetworkState();
        ASSERT_TRUE(NetworkState::getDCInfo(lab.dcName, true));
        NetworkState::flush();
        vexo::test::TsharkCapture capture("udp port 389 and host " + lab.dcIp, "lab0");
        ASSERT_TRUE(NetworkState::getDCInfo(toUpper(lab.dcName), true));
        ASSERT_TRUE(NetworkState::getDCInfo(lab.dcName, true));
        // One ping is one exchange from one socket (its requests share the
        // source port); the second call is answered from the cache.
        const auto requests = capture.fields({"udp.srcport"}, "udp.dstport == 389");
        std::set<std::string> exchanges;
        for (const auto& row : requests)
            exchanges.insert(row.at(0));
        EXPECT_FALSE(requests.empty());
        EXPECT_EQ(exchanges.size(), 1u) << "one ping for the miss, none for the hit";
    });
}

TEST(NetstateSavedPeer, ConnectionlessBindingUsesTheRecordedAddress)
{
    const LabFacts lab = labFacts();
    labSandbox(lab).run([&] {
        vexo::test::freshNetworkState();
        const std::string alias = "unresolvable-alias.invalid";
        auto record = std::make_shared<DCInfo>();
        record->name = alias;
        record->address = lab.dcIp;
        record->up = true;
        record->domain = lab.domain;
        {
            Lock guard(NetworkState::stateLock);
            UpdateDCInfo(record);
        }
        UDPBinding binding(alias);
        const char* const attrs[] = {"dnsHostName", nullptr};
        ADObject root = binding.fetch("", attrs, "(objectClass=*)");
        ASSERT_TRUE(root);
        EXPECT_EQ(toLower(std::string(root["dnsHostName"])), lab.dcName);

        // A record without an address: the binding uses the name, lower-cased.
        auto named = std::make_shared<DCInfo>();
        named->name = lab.dcName;
        named->up = true;
        named->domain = lab.domain;
        {
            Lock guard(NetworkState::stateLock);
            UpdateDCInfo(named);
        }
        UDPBinding byName(toUpper(lab.dcName));
        const char* const contextAttrs[] = {"defaultNamingContext", nullptr};
        ADObjectList list = byName.search("(objectClass=*)", "", contextAttrs);
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ(std::string(list->front()["defaultNamingContext"]), "DC=vexolab,DC=test");
    });
}

}  // namespace

}  // namespace netstate_saved_peer
