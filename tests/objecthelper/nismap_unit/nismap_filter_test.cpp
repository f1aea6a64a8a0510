// Name-service filters answered by the domain helper through the real map
// finders, over entries of the standard zone's schema at level 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objecthelper/ad_object_helper.h"
#include "tests/objecthelper/nismap_unit/nismap_support.h"

namespace vexo::test {
namespace {

std::vector<ADObject> labEntries()
{
    using S = RecordingKivSchema;
    return {S::entry("ipHost", "h-gw", "10.0.0.1", "10.0.0.1 gw gateway # router"),
            S::entry("ipHost", "h-web01", "10.0.0.5", "10.0.0.5 web01 www"),
            S::entry("ipHost", "h-ll1", "fe80:0:0:0:0:0:0:1", "fe80:0:0:0:0:0:0:1 ll1"),
            S::entry("ipHost", "h-bad", "10.0.0.2", "10.0.0.1 gw2"),
            S::entry("ieee802Device", "e-hosta", "hosta", "0:1a:2b:3c:4d:5e hosta"),
            S::entry("ieee802Device", "e-hostb", "hostb", "00:1a:2b:3c:4d:0e hostb"),
            S::entry("ipService", "s-domain-tcp", "domain", "domain 53/tcp"),
            S::entry("ipService", "s-domain-udp", "domain", "domain 53/udp"),
            S::entry("ipService", "s-smtp", "smtp", "smtp 25/tcp mail"),
            S::entry("IpProtocol", "p-tcp", "tcp", "tcp 6 TCP"),
            S::entry("oncRpc", "r-nfs", "nfs", "nfs 100003"),
            S::entry("ipNetwork", "n-lan", "lan", "lan 10.1"),
            S::entry("IpNetmask", "m-a", "10.0.0.0", "255.0.0.0 # class A")};
}

struct FilterRow {
    DSObjectType type;
    const char* filter;
    std::vector<std::string> cns;
};

TEST(NisSearchThroughFilters, AnswersFromZoneEntries)
{
    const FilterRow rows[] = {
        {DS_HOST, "(_hostName=web01)", {"h-web01"}},
        {DS_HOST, "(_hostName=www)", {"h-web01"}},
        {DS_HOST, "(_hostIpaddr=FE80::0001)", {"h-ll1"}},
        {DS_HOST, "(_hostIpaddr=10.0.0.2)", {}},
        {DS_HOST, "(_hostName=gw2)", {}},
        {DS_ETHER, "(_etherAddr=0:1a:2b:3c:4d:e)", {"e-hostb"}},
        {DS_ETHER, "(_etherName=hosta)", {"e-hosta"}},
        {DS_SERVICE, "(&(_servicePort=53)(_serviceProto=udp))", {"s-domain-udp"}},
        {DS_SERVICE, "(&(_serviceName=mail)(_serviceProto=tcp))", {"s-smtp"}},
        {DS_PROTOCOL, "(_protoNumber=6)", {"p-tcp"}},
        {DS_PROTOCOL, "(_protoName=tcp)", {"p-tcp"}},
        {DS_RPC, "(_rpcNumber=100003)", {"r-nfs"}},
        {DS_NETWORK, "(_netNet=10.1)", {"n-lan"}},
        {DS_NETWORK, "(_netName=lan)", {"n-lan"}},
        {DS_NETMASK, "(_netmaskName=10.0.0.0)", {"m-a"}},
    };
    SchemaAtLevelOne level;
    for (const FilterRow& row : rows) {
        SCOPED_TRACE(row.filter);
        // Each map's searches see that map's entries only.
        level.schema->entries.clear();
        for (ADObject& entry : labEntries()) {
            if (getDSObjectType(entry.getCategory()) == row.type)
                level.schema->entries.push_back(entry);
        }
        ADObjectList answer = ADObjectHelper::findByFilter(row.type, "", row.filter);
        ASSERT_TRUE(answer);
        std::vector<std::string> cns;
        for (ADObject entry : *answer)
            cns.push_back(attr(entry, "cn"));
        EXPECT_EQ(row.cns, cns);
    }
}

TEST(NisSearchThroughFilters, NoZoneSchemaAnswersEmpty)
{
    ADObjectList answer = ADObjectHelper::findByFilter(DS_HOST, "", "(_hostName=web01)");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->empty());
}

}  // namespace
}  // namespace vexo::test
