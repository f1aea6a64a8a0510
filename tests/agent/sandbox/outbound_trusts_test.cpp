// Outbound trusts held back unless a zone has users of their domain, and
// the made-up outbound entry of a zoned domain without a trust, whose GUID
// the marker index keeps between discoveries (the real index, in this
// program's own sandbox).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "agent/adagent.h"
#include "runtime/log.h"
#include "schema/kivschema.h"
#include "tests/agent/support/trust_fixture.h"
#include "tests/agent/support/unix_names_schema.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

// A zone whose foreign users come from the domains the test names.
class ForeignUsersSchema : public KIVSchema {
public:
    explicit ForeignUsersSchema(std::set<std::string> domains)
        : KIVSchema(7, "FOREIGN", "", 1), m_domains(std::move(domains))
    {
    }
    void getDomainsOfForeignUsers(std::set<std::string>& domains) override
    {
        domains.insert(m_domains.begin(), m_domains.end());
    }

private:
    std::set<std::string> m_domains;
};

class AgentOutboundTrusts : public TrustDiscoveryAgent {};

// With "agentrix.skip.unused.outbound.trusts" an outbound trust stays out
// of the map unless a zone has users of its domain; a zoned domain without
// any trust gets a made-up outbound entry whose GUID is kept between
// discoveries.
TEST_F(AgentOutboundTrusts, UnusedOutboundTrustsSkipped)
{
    ADAgent& made = agent();
    property("agentrix.skip.unused.outbound.trusts", "true");
    for (const char* domainName : {"out.test", "zoned.test"})
        property(std::string("dns.dc.") + domainName, "10.9.9.9");
    ZoneInstalled installed(
        std::make_shared<ForeignUsersSchema>(std::set<std::string>{"out.test", "zoned.test", "gone.test"}));
    joinedDomainDns();
    tdo("3", "OUT.TEST", 0x4, 2, 2);
    tdo("4", "HELD.TEST", 0x4, 2, 2);

    Guid first;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        fresh(run == 2);
        RecordCapture capture("base.adagent.domaininfo");
        EXPECT_TRUE(made.updateDomainInfoMap());
        std::map<std::string, ADObject> map = published();
        EXPECT_EQ(map.size(), 3u);
        ASSERT_EQ(map.count("OUT.TEST"), 1u) << "the held trust taken back";
        EXPECT_EQ(std::string(map["OUT.TEST"]["_dn"]), "CN=out.test,CN=System,DC=vexo,DC=test");
        EXPECT_EQ(text(map["OUT.TEST"], "_Foreign"), "TRUE");
        EXPECT_EQ(map.count("HELD.TEST"), 0u) << "no zone has its users";
        ASSERT_EQ(map.count("ZONED.TEST"), 1u);
        ADObject zoned = map["ZONED.TEST"];
        EXPECT_EQ(std::string(zoned["_dn"]), "CN=outboundTrust,DC=zoned,DC=test");
        EXPECT_EQ(text(zoned, "trustDirection"), "2");
        EXPECT_EQ(text(zoned, "trustAttributes"), "8");
        EXPECT_EQ(text(zoned, "_Foreign"), "TRUE");
        EXPECT_FALSE(zoned.getGuid().isNull());
        if (run == 1)
            first = zoned.getGuid();
        else
            EXPECT_EQ(zoned.getGuid(), first) << "the same GUID in the second discovery";
        EXPECT_EQ(RecordCapture::count("Foreign domain not in DNS: GONE.TEST"), 1u);
    }
}

}  // namespace
}  // namespace vexo::test
