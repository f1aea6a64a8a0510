// Salts against the lab's dc1 with a command-line tool's agent on the
// administrator's cache: the KDC's salt of a user of the lab data equals
// the salt calculated from its object, a computer's calculated salt is the
// form the KDC gives computers (vx-comp1 is disabled, so the KDC names no
// salt for it; the Kerberos fixture's client$ is enabled and the KDC's salt
// for it is compared), and with the KDC refused (port 88 rejected) the
// look-up calculates it and still says it was forced.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent/adagent.h"
#include "agent/user_salt.h"
#include "krb5/aduser.h"
#include "krb5/kerb_wrap.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "tests/agent/support/lab_cli_agent.h"
#include "tests/support/child.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/netenv.h"
#include "tests/support/nft_output_table.h"

namespace vexo::test {
namespace {

struct SaltOutcome {
    bool forced = false;
    std::string salt;
};

SaltOutcome lookUp(ADAgent& agent, const std::string& principalName)
{
    krb5_context context = agent.krbContext.get();
    krb5_principal principal = nullptr;
    EXPECT_EQ(krb5_parse_name(context, principalName.c_str(), &principal), 0);
    KerberosData salt;
    SaltOutcome outcome;
    outcome.forced = getSalt(context, principal, salt);
    outcome.salt.assign(salt.data.data != nullptr ? salt.data.data : "", salt.data.length);
    krb5_free_principal(context, principal);
    return outcome;
}

class SaltPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)lab.kerberosFixture();  // client$ joined
        kinitLabAdministrator(lab, admin);
    }

    const Lab lab = Lab::fromEnvironment();
    ScratchDir dir{"agent-salt"};
    const std::string admin = "FILE:" + dir.path() + "/admin.ccache";
};

TEST_F(SaltPeer, KdcSaltEqualsTheCalculatedOne)
{
    runInChild([&] {
        shortDirectoryWaits();
        chgDataDir(dir.path() + "/");
        Props().put("kset.prew2k.host", "");
        std::unique_ptr<ADAgent> agent = labCliAgent(lab, admin);
        ASSERT_NE(agent, nullptr);
        const std::string realm = toUpper(lab.domain());
        CacheOps ops = 0x2;
        ADObject user = agent->findObject("vx-u3", "user", false, ops);
        ASSERT_FALSE(isEmptyObject(user));
        const SaltOutcome fromKdc = lookUp(*agent, "vx-u3@" + realm);
        EXPECT_TRUE(fromKdc.forced);
        EXPECT_EQ(fromKdc.salt, realm + "vx-u3");
        EXPECT_EQ(calculateSalt(user), fromKdc.salt);

        ops = 0x2;
        ADObject computer = agent->findObject("vx-comp1$", "user", false, ops);
        ASSERT_FALSE(isEmptyObject(computer));
        EXPECT_EQ(calculateSalt(computer), realm + "hostvx-comp1." + lab.domain());

        ops = 0x2;
        ADObject client = agent->findObject("client$", "user", false, ops);
        ASSERT_FALSE(isEmptyObject(client));
        const SaltOutcome clientFromKdc = lookUp(*agent, "client$@" + realm);
        EXPECT_TRUE(clientFromKdc.forced);
        EXPECT_EQ(clientFromKdc.salt, realm + "hostclient." + lab.domain());
        EXPECT_EQ(calculateSalt(client), clientFromKdc.salt);

        // The KDC refused: the salt is calculated from the user's object.
        NftOutputTable noKdc("vexo_nokdc", {"ip daddr " + lab.dcIp() + " tcp dport 88 reject with tcp reset",
                                            "ip daddr " + lab.dcIp() + " udp dport 88 reject"});
        const SaltOutcome calculatedOnly = lookUp(*agent, "vx-u3@" + realm);
        EXPECT_TRUE(calculatedOnly.forced);
        EXPECT_EQ(calculatedOnly.salt, realm + "vx-u3");
    });
}

}  // namespace
}  // namespace vexo::test
