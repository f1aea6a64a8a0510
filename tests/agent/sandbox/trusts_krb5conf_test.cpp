// krb5.conf after start-up, written into the sandbox's /etc: the realm of
// every trusted domain with its KDCs, the alternate UPN suffixes mapped to
// their domain's realm, the joined realm the default.
#include <gtest/gtest.h>
// The message-table declarations at the end of profile.h have no C linkage
// block of their own.
extern "C" {
#include <profile.h>
}

#include <string>
#include <vector>

#include "agent/adagent.h"
#include "discovery/dcinfo.h"
#include "tests/agent/support/trust_fixture.h"
#include "tests/krb5/unit/table_dc_lookup.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

class AgentTrusts : public TrustDiscoveryAgent {};

TEST_F(AgentTrusts, Krb5ConfNamesTheTrustedRealms)
{
    ADAgent& made = agent();
    addJoinedAndTrust();
    made.altUpnSuffixes["VEXO.TEST"] = {"alt.example"};
    property("agentrix.krb5.autoedit", "true");
    property("agentrix.krb5.conf.file", "/etc/krb5.conf");
    property("gp.mappers.domain_realm.file", "/etc/tolvenor/no-mapping");
    property("kset.host", "client.vexo.test");
    Sandbox().run([&] {
        TableDcLookup kdcs;
        kdcs.add("VEXO.TEST", SERVICE_KDC, "dc1.vexo.test", 88);
        kdcs.add("TRUST.TEST", SERVICE_KDC, "dc1.trust.test", 88);
        made.updateKrb5ConfWithDomains();
        profile_t profile = nullptr;
        ASSERT_EQ(profile_init_path("/etc/krb5.conf", &profile), 0);
        const auto values = [&](std::vector<const char*> path) {
            path.push_back(nullptr);
            char** found = nullptr;
            std::vector<std::string> out;
            if (profile_get_values(profile, path.data(), &found) == 0) {
                for (char** value = found; *value != nullptr; ++value)
                    out.emplace_back(*value);
                profile_free_list(found);
            }
            return out;
        };
        EXPECT_EQ(values({"realms", "TRUST.TEST", "kdc"}), (std::vector<std::string>{"dc1.trust.test:88"}));
        EXPECT_EQ(values({"realms", "VEXO.TEST", "kdc"}), (std::vector<std::string>{"dc1.vexo.test:88"}));
        EXPECT_EQ(values({"domain_realm", "alt.example"}), (std::vector<std::string>{"VEXO.TEST"}));
        EXPECT_EQ(values({"libdefaults", "default_realm"}), (std::vector<std::string>{"VEXO.TEST"}));
        profile_release(profile);
    });
}

}  // namespace
}  // namespace vexo::test
