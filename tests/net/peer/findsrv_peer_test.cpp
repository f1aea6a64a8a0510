// Service locations against the lab's Samba domain controller and its DNS.
// A Sandbox keeps the configuration and settings files private; its overlay
// hides the lab's resolv.conf, so "dns.servers" names the DC.
#include "../dnslist_env.h"

#include "net/findsrv.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/support/lab.h"
#include "tests/runtime/record_capture.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

#include <gtest/gtest.h>

namespace findsrv_peer {

using namespace vexo;
using namespace vexo::test::dnslist;
using vexo::test::Lab;
using vexo::test::RecordCapture;
using vexo::test::LabFacts;
using vexo::test::Sandbox;
using vexo::test::labFacts;
using vexo::test::labSandbox;


TEST(PropLookupPeer, ServicesOfTheDomain)
{
    const LabFacts lab = labFacts();
    labSandbox(lab).run([&] {
        vexo::test::freshNetworkState();
        struct Service {
            std::string prefix;
            int port;
        };
        for (const Service& service : {Service{"_ldap._tcp.", 389}, Service{"_kerberos._tcp.", 88},
                                       Service{"_kpasswd._tcp.", 464}, Service{"_gc._tcp.", 3268}}) {
            SrvEntryList entries;
            EXPECT_EQ(PropLookup(service.prefix + lab.domain, entries), 1) << service.prefix;
            ASSERT_FALSE(entries.empty()) << service.prefix;
            bool found = false;
            for (const SrvEntry& entry : entries) {
                EXPECT_EQ(entry.port, service.port) << service.prefix;
                found = found || entry.host == lab.dcName;
            }
            EXPECT_TRUE(found) << service.prefix;
        }

        // The same question again is answered from the cache.
        Capture capture("port 53", "lab0");
        SrvEntryList again;
        EXPECT_EQ(PropLookup("_ldap._tcp." + lab.domain, again), 1);
        EXPECT_EQ(packetsSeen(capture), 0u);
    });
}

TEST(PropLookupPeer, ConfiguredServersReplaceDns)
{
    const LabFacts lab = labFacts();
    labSandbox(lab, "dns.dc." + lab.domain + ": nosuch." + lab.domain + " " + lab.dcName + "\n").run([&] {
        vexo::test::freshNetworkState();
        Props();  // loaded first: loading resets the log levels
        RecordCapture records("dns.findsrv");
        SrvEntryList entries;
        EXPECT_EQ(PropLookup("_ldap._tcp." + lab.domain, entries), 0);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries.front().host, lab.dcName);
        EXPECT_EQ(entries.front().port, 389);
        EXPECT_EQ(entries.front().priority, 0);
        EXPECT_EQ(entries.front().weight, 0);
        EXPECT_EQ(RecordCapture::count("Return lookup " + lab.dcName + ":389  from prop file"), 1u);
    });
}

TEST(PropLookupPeer, BlockListDropsEveryAnswer)
{
    const LabFacts lab = labFacts();
    labSandbox(lab, "dns.block: *\n").run([&] {
        vexo::test::freshNetworkState();
        SrvEntryList entries;
        EXPECT_EQ(PropLookup("_ldap._tcp." + lab.domain, entries), -1);
        EXPECT_TRUE(entries.empty());
    });
}

}  // namespace findsrv_peer
