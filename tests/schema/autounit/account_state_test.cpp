// What a user object itself says about its account: disabled (unless a
// system right overrides it) and its plain Windows Kerberos name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krb5/aduser.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

ADObject account(const std::vector<std::pair<std::string, std::string>>& attrs,
                 const std::string& dn = "CN=jdoe,OU=vexo,DC=vexolab,DC=test")
{
    ADObject user(dn);
    for (const auto& [name, value] : attrs)
        user[name] = value;
    return user;
}

TEST(AccountDisabled, BitTwoUnlessTheSystemRightOverridesIt)
{
    struct Row {
        std::vector<std::pair<std::string, std::string>> attrs;
        bool disabled;
    };
    const Row rows[] = {
        {{}, false},
        {{{"userAccountControl", "512"}}, false},
        {{{"userAccountControl", "514"}}, true},
        {{{"userAccountControl", "66050"}}, true},
        {{{"userAccountControl", "514"}, {"_SysRights", "4"}}, false},
        {{{"userAccountControl", "514"}, {"_SysRights", "3"}}, true},
        {{{"userAccountControl", "512"}, {"_SysRights", "4"}}, false},
    };
    for (const Row& row : rows) {
        ADObject user = account(row.attrs);
        EXPECT_EQ(accountDisabled(user), row.disabled) << (row.attrs.empty() ? "none" : row.attrs[0].second);
    }
}

TEST(WinKerberosName, AccountNameElseCnElseSidTextAtTheDnDomain)
{
    RecordCapture capture("base.aduser");
    ADObject sam = account({{"sAMAccountName", "jdoe"}, {"cn", "John Doe"}});
    EXPECT_EQ(getWinKerberosName(sam), "jdoe@VEXOLAB.TEST");
    EXPECT_EQ(RecordCapture::count("Windows Kerberos name for CN=jdoe,OU=vexo,DC=vexolab,DC=test: jdoe@VEXOLAB.TEST"),
              1U);

    ADObject cn = account({{"cn", "John Doe"}});
    EXPECT_EQ(getWinKerberosName(cn), "John Doe@VEXOLAB.TEST");
    EXPECT_EQ(RecordCapture::count("No sAMAccountName for CN=jdoe,OU=vexo,DC=vexolab,DC=test"), 1U);

    ADObject bare = account({});
    bare.setSID("S-1-5-21-1-2-3-1105");
    EXPECT_EQ(getWinKerberosName(bare), "S-1-5-21-1-2-3-1105@VEXOLAB.TEST");

    // Nothing is escaped.
    ADObject odd = account({{"sAMAccountName", "a/b@c"}});
    EXPECT_EQ(getWinKerberosName(odd), "a/b@c@VEXOLAB.TEST");
}

TEST(WinKerberosName, ADnWithoutDomainComponentsRaises)
{
    ADObject user = account({{"sAMAccountName", "jdoe"}}, "CN=jdoe,OU=vexo");
    EXPECT_THROW(getWinKerberosName(user), VEXOException);
}

}  // namespace
}  // namespace vexo::test
