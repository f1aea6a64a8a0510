// The agent's table of users' keys: when a key is kept, replaced, added
// and forgotten, RC4 without a salt, principal texts that differ in case,
// what the table holds in memory (neither the principal text nor the key
// nor its record in clear), and the TGT request's result code by which
// types had a key.
#include <gtest/gtest.h>

#include <krb5/krb5.h>

#include <algorithm>
#include <string>

#include "agent/adagent.h"
#include "krb5/kerb_wrap.h"
#include "runtime/properties.h"
#include "tests/agent/support/agent_fixture.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

const char* const NAME = "alice@VEXO.TEST";
const char* const PASSWORD = "Secret-Pa55";
const char* const SALT = "VEXO.TESTalice";
const int AES256 = ENCTYPE_AES256_CTS_HMAC_SHA1_96;
const int AES128 = ENCTYPE_AES128_CTS_HMAC_SHA1_96;
const int RC4 = ENCTYPE_ARCFOUR_HMAC;

class UserAuthKeys : public AgentFixture {
protected:
    void SetUp() override
    {
        AgentFixture::SetUp();
        property("krb5.cache.infinite.renewal", "");
        property("microsoft.pam.privilege.escalation.enabled", "");
        property("agentrix.krb5.tkt.encryption.types", "aes256-cts aes128-cts");
    }
    // The key a password and salt give, made here on the test's own.
    static std::string derived(int enctype, const std::string& password, const std::string& salt)
    {
        KerberosContext context;
        krb5_data saltData{KV5M_DATA, static_cast<unsigned int>(salt.size()), const_cast<char*>(salt.data())};
        KerberosKeyblock key(context.get(), enctype, password, salt.empty() ? nullptr : &saltData);
        return std::string(reinterpret_cast<const char*>(key.key.contents), key.key.length);
    }
    // The kept key's bytes; empty when none is kept.
    std::string kept(const std::string& name, int enctype)
    {
        krb5_keyblock key{};
        agent().getUserAuthInfo(name, enctype, key);
        if (key.contents == nullptr)
            return std::string();
        std::string bytes(reinterpret_cast<const char*>(key.contents), key.length);
        EXPECT_EQ(key.enctype, enctype);
        EXPECT_EQ(key.magic, KV5M_KEYBLOCK);
        krb5_free_keyblock_contents(agent().krbContext.get(), &key);
        return bytes;
    }
};

TEST_F(UserAuthKeys, KeptOnlyWhenForcedOrRequired)
{
    EXPECT_FALSE(agent().saveUserAuthInfoRequired());
    agent().saveUserAuthInfo(NAME, AES256, PASSWORD, SALT, false);
    EXPECT_EQ(kept(NAME, AES256), "");
    for (const char* value : {"Yes", "TRUE", "1"}) {
        property("krb5.cache.infinite.renewal", value);
        EXPECT_TRUE(agent().saveUserAuthInfoRequired()) << value;
    }
    property("krb5.cache.infinite.renewal", "on");
    EXPECT_FALSE(agent().saveUserAuthInfoRequired());
    property("krb5.cache.infinite.renewal", "Yes");
    agent().saveUserAuthInfo(NAME, AES256, PASSWORD, SALT, false);
    EXPECT_EQ(kept(NAME, AES256), derived(AES256, PASSWORD, SALT));
}

TEST_F(UserAuthKeys, ReplacedPerTypeAddedForAnotherAndCleared)
{
    agent().saveUserAuthInfo(NAME, AES256, PASSWORD, SALT, true);
    agent().saveUserAuthInfo(NAME, AES256, "Other-Pa55", SALT, true);
    agent().saveUserAuthInfo(NAME, AES128, PASSWORD, SALT, true);
    EXPECT_EQ(kept(NAME, AES256), derived(AES256, "Other-Pa55", SALT));
    EXPECT_EQ(kept(NAME, AES128), derived(AES128, PASSWORD, SALT));
    EXPECT_EQ(agent().userAuthInfo.size(), 2u);

    // RC4 takes no salt, and is not in the configured list.
    agent().saveUserAuthInfo(NAME, RC4, PASSWORD, "", true);
    EXPECT_EQ(kept(NAME, RC4), derived(RC4, PASSWORD, ""));

    agent().clearUserAuthInfo(NAME, AES128);
    EXPECT_EQ(kept(NAME, AES128), "");
    agent().saveUserAuthInfo(NAME, AES128, PASSWORD, SALT, true);
    agent().clearAllUserAuthInfo(NAME);
    EXPECT_EQ(kept(NAME, AES256), "");
    EXPECT_EQ(kept(NAME, AES128), "");
    EXPECT_EQ(kept(NAME, RC4), derived(RC4, PASSWORD, "")) << "a type dropped from the list stays";
}

TEST_F(UserAuthKeys, CaseMakesAnotherEntry)
{
    agent().saveUserAuthInfo(NAME, AES256, PASSWORD, SALT, true);
    agent().saveUserAuthInfo("Alice@VEXO.TEST", AES256, "Other-Pa55", SALT, true);
    EXPECT_EQ(agent().userAuthInfo.size(), 2u);
    EXPECT_EQ(kept(NAME, AES256), derived(AES256, PASSWORD, SALT));
    EXPECT_EQ(kept("Alice@VEXO.TEST", AES256), derived(AES256, "Other-Pa55", SALT));
}

TEST_F(UserAuthKeys, NoSaltForASaltedTypeKeepsNothing)
{
    // The name's realm is nowhere to be asked and no directory object
    // gives the salt.
    RecordCapture capture("base.adagent.user");
    property("agentrix.force.salt.lookup", "false");
    agent().saveUserAuthInfo("bob@NOWHERE.INVALID", AES256, PASSWORD, "", true);
    EXPECT_EQ(kept("bob@NOWHERE.INVALID", AES256), "");
    EXPECT_EQ(RecordCapture::count("Unable to save user auth data due to lack of salt"), 1u);
}

TEST_F(UserAuthKeys, TheTableHoldsNothingInClear)
{
    agent().saveUserAuthInfo(NAME, AES256, PASSWORD, SALT, true);
    const std::string key = derived(AES256, PASSWORD, SALT);
    ASSERT_EQ(agent().userAuthInfo.size(), 1u);
    const auto& [entryKey, secret] = *agent().userAuthInfo.begin();
    EXPECT_EQ(entryKey.size(), std::string(NAME).size() + 2);
    EXPECT_EQ(entryKey.find("alice"), std::string::npos);
    EXPECT_EQ(entryKey.find(NAME), std::string::npos);
    EXPECT_TRUE(secret.encrypted());
    const std::string held(secret.bytes().data(), secret.bytes().size());
    EXPECT_EQ(held.find(key), std::string::npos);
    EXPECT_EQ(held.find(key.substr(0, 8)), std::string::npos);
    const uint32_t length = static_cast<uint32_t>(key.size());
    const std::string lengthBytes(reinterpret_cast<const char*>(&length), 4);
    EXPECT_EQ(held.find(lengthBytes + std::string(4, '\0') + key.substr(0, 4)), std::string::npos)
        << "the record";
    EXPECT_GE(held.size(), 16 + key.size());
}

TEST_F(UserAuthKeys, TgtRequestResultByTheKeysKept)
{
    krb5_context context = agent().krbContext.get();
    krb5_creds creds{};
    EXPECT_EQ(agent().getKrb5CredsWithUserAuthInfo(context, NAME, &creds), KRB5KRB_AP_ERR_NOKEY);

    // A key for the second type only: its failure is not reported.
    agent().saveUserAuthInfo(NAME, AES128, PASSWORD, SALT, true);
    {
        RecordCapture capture("base.adagent.user");
        EXPECT_EQ(agent().getKrb5CredsWithUserAuthInfo(context, NAME, &creds), KRB5KRB_AP_ERR_NOKEY);
        EXPECT_EQ(RecordCapture::count("alice@VEXO.TEST:No auth token stored with agent with key 18"), 1u);
        EXPECT_EQ(RecordCapture::count("Failed to obtain credential for alice@VEXO.TEST using user's skey : "), 1u);
    }
    // A key for the first type: its failure's code.
    agent().saveUserAuthInfo(NAME, AES256, PASSWORD, SALT, true);
    {
        RecordCapture capture("base.adagent.user");
        const int code = agent().getKrb5CredsWithUserAuthInfo(context, NAME, &creds);
        EXPECT_NE(code, 0);
        EXPECT_NE(code, KRB5KRB_AP_ERR_NOKEY);
        const std::vector<std::string> failures =
            RecordCapture::matching("Failed to obtain credential for alice@VEXO.TEST using user's skey : ");
        ASSERT_EQ(failures.size(), 2u);
        EXPECT_NE(failures[0].find(error_message(code)), std::string::npos) << failures[0];
    }
    krb5_free_cred_contents(context, &creds);
}

}  // namespace
}  // namespace vexo::test
