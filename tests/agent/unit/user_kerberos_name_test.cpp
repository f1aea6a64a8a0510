// Users' Kerberos principal names from their objects, with the process's
// agent splitting names (its joined domain VEXO.TEST, a trusted TRUST.TEST,
// a realm MIT.REALM and the alternate suffix alt.test), with a name parser
// that raises, and without any agent.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "adobject/entry_value.h"
#include "agent/user_kerberos_name.h"
#include "objecthelper/helper_agent.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/support/domain_entries.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

using NameAttributes = std::vector<std::pair<std::string, ADValues>>;

ADObject nameUser(const NameAttributes& attributes)
{
    ADObject user;
    user["_dn"] = "CN=Ann Smith,CN=Users,DC=vexo,DC=test";
    user["sAMAccountName"] = "ann";
    for (const auto& [name, values] : attributes)
        user[name] = values;
    return user;
}

class KerberosNames : public JoinedAgent {
protected:
    void SetUp() override
    {
        JoinedAgent::SetUp();
        addJoinedAndTrust();
        add(domainEntry("CN=mit.realm,CN=System,DC=vexo,DC=test", "Trusted-Domain", "MIT.REALM",
                        MIT_REALM_PLACEHOLDER_SID, 0, 3, 3));
        agent().altUpnSuffixes["vexo.test"] = {"alt.test"};
        property("agentrix.krb5.principal", "");
        property("agentrix.krb5.principal.lower", "");
        property("krb5.support.alt.identities", "");
    }
};

TEST_F(KerberosNames, FormsByConfigurationAndObject)
{
    struct Row {
        const char* what;
        const char* principalSetting;
        const char* lowerSetting;
        const char* altSetting;
        NameAttributes attributes;
        const char* expected;
    };
    const std::vector<Row> rows = {
        {"SAM by default", "", "", "", {{"userPrincipalName", {"Ann.Smith@vexo.test"}}}, "ann@VEXO.TEST"},
        {"other value: SAM", "whatever", "", "", {{"userPrincipalName", {"Ann.Smith@vexo.test"}}}, "ann@VEXO.TEST"},
        {"UPN in capitals asks for the UPN", "UPN", "", "", {{"userPrincipalName", {"Ann.Smith@vexo.test"}}},
         "Ann.Smith@VEXO.TEST"},
        {"UPN of another domain: SAM", "upn", "", "", {{"userPrincipalName", {"Ann.Smith@trust.test"}}},
         "ann@VEXO.TEST"},
        {"alternate suffix: SAM", "upn", "", "", {{"userPrincipalName", {"Ann.Smith@alt.test"}}}, "ann@VEXO.TEST"},
        {"no UPN: SAM", "upn", "", "", {}, "ann@VEXO.TEST"},
        {"Kerberos mapping after an X509 one, SAM configured", "sam", "", "",
         {{"altSecurityIdentities", {"X509:<I>CN=ca<S>CN=ann", "Kerberos:alice@Mit.Realm"}}}, "alice@Mit.Realm"},
        {"Kerberos mapping in other letters", "", "", "", {{"altSecurityIdentities", {"KERBEROS:bob@MIT.REALM"}}},
         "bob@MIT.REALM"},
        {"mappings ignored when not supported", "", "", "false",
         {{"altSecurityIdentities", {"Kerberos:alice@Mit.Realm"}}}, "ann@VEXO.TEST"},
        {"bare prefix is no mapping", "upn", "", "",
         {{"altSecurityIdentities", {"Kerberos:"}}, {"userPrincipalName", {"Ann.Smith@vexo.test"}}},
         "Ann.Smith@VEXO.TEST"},
        {"only the first mapping counts", "", "", "",
         {{"altSecurityIdentities", {"kerberos:first@MIT.REALM", "Kerberos:second@MIT.REALM"}}},
         "first@MIT.REALM"},
        {"escaped components", "", "", "", {{"sAMAccountName", {"a/b@c\\d"}}}, "a\\/b\\@c\\\\d@VEXO.TEST"},
        {"lower-cased user part only", "", "true", "", {{"sAMAccountName", {"MixedCase"}}}, "mixedcase@VEXO.TEST"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        property("agentrix.krb5.principal", row.principalSetting);
        property("agentrix.krb5.principal.lower", row.lowerSetting);
        property("krb5.support.alt.identities", row.altSetting);
        ADObject user = nameUser(row.attributes);
        EXPECT_EQ(getKerberosName("ann", user), row.expected);
        EXPECT_EQ(entryValue(user, "_KerberosName"), row.expected);
    }
}

TEST_F(KerberosNames, OnlyGetKerberosNameWritesTheAttributeAndLogsTheOldValue)
{
    ADObject user = nameUser({});
    EXPECT_EQ(getKerberosNameByNameType("ann", user, true), "ann@VEXO.TEST");
    EXPECT_FALSE(user.attributeExists("_KerberosName", false));
    user["_KerberosName"] = "old@VEXO.TEST";
    RecordCapture capture("base.aduser");
    EXPECT_EQ(getKerberosName("ann", user), "ann@VEXO.TEST");
    EXPECT_EQ(RecordCapture::count("getKerberosName: User ann (origKERBEROS_NAME: old@VEXO.TEST) new KERBEROS_NAME: "
                                   "ann@VEXO.TEST "),
              1u);
    EXPECT_EQ(RecordCapture::count("User ann (AD_UPN: ) new KERBEROS_NAME: ann@VEXO.TEST, useSAM=1"), 1u);
}

TEST_F(KerberosNames, MissingNameAndObjectIsRefused)
{
    ADObject none(static_cast<ADObjectImpl*>(nullptr));
    try {
        getKerberosNameByNameType("", none, true);
        FAIL() << "no exception";
    } catch (const BaseException& error) {
        EXPECT_STREQ(error.what(), "No username nor object is provided.");
        EXPECT_EQ(error.rc(), 1008);
    }
}

// A parser that refuses every name.
class RaisingParser : public TestHelperAgent {
public:
    RaisingParser() : TestHelperAgent(nullptr) {}
    void parseName(std::string&, std::string&) override
    {
        throw BadDataException(__FILE__, __LINE__, "unparsable name", 0);
    }
};

TEST(KerberosNamesParser, ARaisingParserGivesTheSamForm)
{
    ASSERT_EQ(helperAgent(), nullptr);
    RaisingParser parser;
    Props().put("agentrix.krb5.principal", "upn");
    ADObject user = nameUser({{"userPrincipalName", {"Ann.Smith@vexo.test"}}});
    RecordCapture capture("base.aduser");
    EXPECT_EQ(getKerberosNameByNameType("ann", user, false), "ann@VEXO.TEST");
    EXPECT_EQ(RecordCapture::count("uname Ann.Smith@vexo.test could be bogus(unparsable name), set useSAM to "
                                   "true(orig useSAM=0)!"),
              1u);
    Props().put("agentrix.krb5.principal", "");
}

TEST(KerberosNamesParser, WithoutAgentNoDomainIsRecognised)
{
    ASSERT_EQ(helperAgent(), nullptr);
    ADObject user = nameUser({{"userPrincipalName", {"Ann.Smith@vexo.test"}}});
    EXPECT_EQ(getKerberosNameByNameType("ann", user, false), "ann@VEXO.TEST");
}

}  // namespace
}  // namespace vexo::test
