// The cache name the agent chooses for a user's fresh credentials (the
// process's own /tmp, empty at its start): the uid's default cache while it
// is missing or holds nothing, a unique one once it holds credentials or
// without the compatibility key, a given name unchanged.
#include <gtest/gtest.h>

#include <krb5/krb5.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "agent/adagent.h"
#include "krb5/kerb_wrap.h"
#include "krb5/krb5cache.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/support/agent_fixture.h"
#include "tests/agent/support/crafted_ccache.h"

namespace vexo::test {
namespace {

class UserCCacheNaming : public AgentFixture {
protected:
    void SetUp() override
    {
        AgentFixture::SetUp();
        property("agentrix.krb5.ccache.dir", "");
        property("krb5.cache.file.name.compat", "");
        property("krb5.unique.cache.files", "");
        defaultName = "FILE:/tmp/krb5cc_" + std::to_string(::getuid());
        std::remove(defaultName.substr(5).c_str());
        // The one credential of a crafted cache.
        const std::string source = writeCraftedCCache(scratch() + "/source", "alice@VEXO.TEST", 3600);
        krb5_context context = agent().krbContext.get();
        krb5_ccache cache = nullptr;
        ASSERT_EQ(krb5_cc_resolve(context, source.c_str(), &cache), 0);
        krb5_cc_cursor cursor = nullptr;
        ASSERT_EQ(krb5_cc_start_seq_get(context, cache, &cursor), 0);
        ASSERT_EQ(krb5_cc_next_cred(context, cache, &cursor, &creds), 0);
        krb5_cc_end_seq_get(context, cache, &cursor);
        krb5_cc_close(context, cache);
    }
    void TearDown() override
    {
        krb5_free_cred_contents(agent().krbContext.get(), &creds);
        std::remove(defaultName.substr(5).c_str());
        AgentFixture::TearDown();
    }
    std::string store(std::string name = "")
    {
        agent().updateUserCCache("alice@VEXO.TEST", &creds, ::getuid(), ::getgid(), name);
        EXPECT_TRUE(ccacheHasCreds(agent().krbContext.get(), name)) << name;
        return name;
    }
    std::string defaultName;
    krb5_creds creds{};
};

bool isUnique(const std::string& name, const std::string& uid)
{
    return name.rfind("FILE:/tmp/krb5cc_kiv" + uid + "_", 0) == 0;
}

TEST_F(UserCCacheNaming, DefaultUntilItHoldsCredentials)
{
    const std::string uid = std::to_string(::getuid());
    EXPECT_EQ(store(), defaultName) << "missing";
    std::remove(defaultName.substr(5).c_str());
    // Initialised without a credential.
    {
        krb5_context context = agent().krbContext.get();
        krb5_ccache cache = nullptr;
        krb5_principal principal = nullptr;
        ASSERT_EQ(krb5_cc_resolve(context, defaultName.c_str(), &cache), 0);
        ASSERT_EQ(krb5_parse_name(context, "alice@VEXO.TEST", &principal), 0);
        ASSERT_EQ(krb5_cc_initialize(context, cache, principal), 0);
        krb5_free_principal(context, principal);
        krb5_cc_close(context, cache);
    }
    EXPECT_EQ(store(), defaultName) << "empty";
    const std::string unique = store();
    EXPECT_TRUE(isUnique(unique, uid)) << unique;
    std::remove(unique.substr(5).c_str());
}

TEST_F(UserCCacheNaming, UniqueWithoutCompatibilityAndGivenNamesKept)
{
    const std::string uid = std::to_string(::getuid());
    property("krb5.cache.file.name.compat", "false");
    const std::string unique = store();
    EXPECT_TRUE(isUnique(unique, uid)) << unique;
    std::remove(unique.substr(5).c_str());
    const std::string given = "FILE:" + scratch() + "/given";
    EXPECT_EQ(store(given), given);
    property("krb5.cache.file.name.compat", "true");
    EXPECT_EQ(store(given), given) << "holding credentials already";
}

TEST_F(UserCCacheNaming, AnUnresolvableCacheSaysSoInTheLabelledForm)
{
    std::string name = "NOSUCHTYPE:" + scratch() + "/never";
    try {
        agent().updateUserCCache("alice@VEXO.TEST", &creds, ::getuid(), ::getgid(), name);
        ADD_FAILURE() << "no exception";
    } catch (const KerberosException& e) {
        EXPECT_EQ(e.rc(), KRB5_CC_UNKNOWN_TYPE);
        EXPECT_EQ(std::string(e.what()),
                  "resolve creds:" + krb5ContextErrorText(agent().krbContext.get(), e.rc()));
    }
}

}  // namespace
}  // namespace vexo::test
