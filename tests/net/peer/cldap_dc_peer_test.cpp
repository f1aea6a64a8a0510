// The LDAP ping and a root-DSE read over connectionless LDAP against the
// lab's Samba domain controller, checked against python3-samba's decoding of
// the same bytes, ldapsearch, and a capture of what went over the wire.
#include "binding/udpbind.h"
#include "discovery/siteinfo.h"

#include "tests/net/cldap_samba.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "tests/support/tshark.h"
#include "runtime/string_util.h"

#include <gtest/gtest.h>


namespace {

using vexo::test::Lab;
using vexo::test::cldap::expectSambaAgrees;
using vexo::test::cldap::paddedForSamba;

TEST(CldapDcPeer, PingDecodesWhatSambaDecodes)
{
    const Lab lab = Lab::fromEnvironment();
    vexo::test::TsharkCapture capture("host " + lab.dcIp(), "lab0");
    NetLogonResponse r;
    ASSERT_TRUE(querySiteInfo("", lab.dcIp(), r, 5.0f));

    // The raw value of the same request, read through the connectionless
    // binding, for the independent decoder.
    vexo::UDPBinding binding(lab.dcIp());
    binding.setTimeout(5, 0);
    binding.setSearchTimeout(5, 0);
    std::string filter;
    SiteInfo{}.buildFilter(SiteInfo::DEFAULT_NTVER, filter);
    const char* const attrs[] = {"netlogon", nullptr};
    vexo::ADObjectList list = binding.search(filter, "", attrs);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    const std::string raw = list->front()["netlogon"];
    ASSERT_GT(raw.size(), 8u);

    NetLogonResponse fromRaw;
    fromRaw.requestedNtVer = 6;
    SiteInfo::decodeNetLogonBytes(raw, fromRaw);
    EXPECT_EQ(fromRaw.hostName, r.hostName);
    EXPECT_EQ(fromRaw.flags, r.flags);
    expectSambaAgrees(paddedForSamba(raw), r, static_cast<int>(r.opCode));

    EXPECT_EQ(r.opCode, 23u);
    EXPECT_EQ(r.domain, lab.domain());
    EXPECT_EQ(r.forest, lab.domain());
    EXPECT_EQ(r.hostName, lab.dcName());
    EXPECT_EQ(r.nbDomain, "VEXOLAB");
    EXPECT_FALSE(r.siteName1.empty());
    EXPECT_EQ(r.flags & 0x12C, 0x12Cu) << std::hex << r.flags;  // GC, LDAP, KDC, writable
    EXPECT_EQ(r.requestedNtVer, 6u);

    const auto tcp = capture.fields({"tcp.dstport"}, "tcp.port == 389");
    EXPECT_TRUE(tcp.empty()) << tcp.size() << " TCP segments on port 389";
    const auto udp = capture.fields({"udp.dstport"}, "udp.port == 389");
    EXPECT_GE(udp.size(), 4u);  // two requests and two replies at least
}

TEST(CldapDcPeer, RootDseOverUdpMatchesLdapsearch)
{
    const Lab lab = Lab::fromEnvironment();
    vexo::UDPBinding binding(lab.dcName());
    const char* const attrs[] = {"defaultNamingContext", nullptr};
    vexo::ADObjectList list = binding.search("(objectClass=*)", "", attrs);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    const std::string context = list->front()["defaultNamingContext"];
    EXPECT_EQ(context, "DC=vexolab,DC=test");
    EXPECT_EQ(std::string(list->front()["_server"]), lab.dcName());

    const auto tool = vexo::test::runTool(
        {"ldapsearch", "-LLL", "-x", "-H", "ldap://" + lab.dcName(), "-b", "", "-s", "base", "defaultNamingContext"});
    ASSERT_EQ(tool.exitCode, 0) << tool.output;
    EXPECT_NE(tool.output.find("defaultNamingContext: " + context), std::string::npos) << tool.output;
}

TEST(CldapDcPeer, FetchOfTheRootEntry)
{
    const Lab lab = Lab::fromEnvironment();
    vexo::UDPBinding binding(lab.dcIp());
    const char* const attrs[] = {"dnsHostName", "domainFunctionality", nullptr};
    vexo::ADObject root = binding.fetch("", attrs, "(objectClass=*)");
    ASSERT_TRUE(root);
    EXPECT_EQ(vexo::toLower(std::string(root["dnsHostName"])), lab.dcName());
    EXPECT_FALSE(std::string(root["domainFunctionality"]).empty());
}

}  // namespace
