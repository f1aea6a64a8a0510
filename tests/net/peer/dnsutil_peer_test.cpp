// The DNS client against the lab's Samba domain controller: the site
// key turns the SRV question into the site-qualified name, which the DC's
// own DNS answers with itself.
#include "net/dnsutil.h"

#include "tests/net/dns_scoped_list.h"
#include "tests/support/lab.h"
#include "runtime/string_util.h"

#include <gtest/gtest.h>

namespace vexo {
namespace {

using test::Lab;
using test::ScopedList;

TEST(NSLookerPeer, SiteQualifiedLdapRecordOfTheLabDomain)
{
    const Lab lab = Lab::fromEnvironment();
    const std::string domain = toLower(lab.domain());
    ScopedList sites("agentrix.lookup.sites." + domain, {"Default-First-Site-Name"});
    const std::string name = "_ldap._tcp." + domain;
    ASSERT_EQ(SrvQueryNames(name), std::list<std::string>{"_ldap._tcp.Default-First-Site-Name._sites." + domain});
    for (const bool tcp : {false, true}) {
        NSLooker looker(lab.dcIp(), std::vector<std::string>{"2", "4"}, tcp);
        SrvRecordList records;
        looker.lookupSrv(name, true, records);
        EXPECT_EQ(looker.status, 0) << tcp;
        ASSERT_FALSE(records.empty()) << tcp;
        bool foundDc = false;
        for (const SrvRecordPtr& record : records) {
            EXPECT_EQ(toLower(record->name), toLower("_ldap._tcp.Default-First-Site-Name._sites." + domain));
            if (toLower(record->target) == toLower(lab.dcName())) {
                foundDc = true;
                EXPECT_EQ(record->port, 389);
            }
        }
        EXPECT_TRUE(foundDc) << lab.dcName();
    }
}

TEST(NSLookerPeer, TheDcsAddress)
{
    const Lab lab = Lab::fromEnvironment();
    NSLooker looker(lab.dcIp(), 2, false);
    const HostentPtr forward = looker.lookup(lab.dcName(), true);
    ASSERT_NE(forward, nullptr);
    EXPECT_EQ(forward->addresses, std::vector<std::string>{lab.dcIp()});
}

}  // namespace
}  // namespace vexo
