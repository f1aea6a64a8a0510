// URL resolution on the lab controller's DNS: the site's SRV list, then the
// domain's, the one controller listed twice.
#include "binding/ldapext/urlresolve.h"

#include "tests/net/peer/peer_lab.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vexo::test::LabFacts;
using vexo::test::labFacts;

TEST(LdapextUrlResolvePeer, SiteListThenDomainListFromTheController)
{
    const LabFacts lab = labFacts();
    vexo::test::Sandbox sb;
    sb.seed("/etc/resolv.conf", "nameserver " + lab.dcIp + "\noptions attempts:1 timeout:2\n");
    sb.seed("/var/tolvenor/kset.domain", lab.domain);
    sb.seed("/var/tolvenor/kset.site", "Default-First-Site-Name");
    sb.run([&] {
        std::string out;
        ASSERT_EQ(lx::detail::tolvenor_url_parse("ldap://", &out), 0);
        EXPECT_EQ(out, "ldap://" + lab.dcName + ":389 ldap://" + lab.dcName + ":389");
        ASSERT_EQ(lx::detail::tolvenor_url_parse("gc://", &out), 5);  // no forest, no global catalog
    });
}

}  // namespace
