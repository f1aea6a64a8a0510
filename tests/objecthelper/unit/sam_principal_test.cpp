// The key under which the authorization store records a principal, and the
// store's questions without an installed store.
#include <gtest/gtest.h>

#include "adobject/adobject.h"
#include "objecthelper/sam_access.h"
#include "objecthelper/sam_hooks.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"

namespace vexo {
namespace {

using test::TestHelperAgent;

const char* const kForeign = "S-1-5-21-7-8-9-1105";

ADObject principal(const char* sid)
{
    ADObject object;
    object["_dn"] = std::string("CN=Ann Lee,OU=People,DC=Vexo,DC=Test");
    object.setSID(sid);
    return object;
}

TEST(SamPrincipalKey, ForeignSidOrLowerCasedDN)
{
    ADObject ann = principal(kForeign);
    EXPECT_EQ(sam::GetPrincipalDN(ann), "cn=ann lee,ou=people,dc=vexo,dc=test") << "no agent";
    TestHelperAgent agent(nullptr);
    EXPECT_EQ(sam::GetPrincipalDN(ann), "cn=ann lee,ou=people,dc=vexo,dc=test") << "not foreign";
    agent.foreignSids.insert(kForeign);
    EXPECT_EQ(sam::GetPrincipalDN(ann), "cn=s-1-5-21-7-8-9-1105");
}

TEST(SamPrincipalKey, NotEnabledWithoutAnInstalledStore)
{
    ADObject ann = principal(kForeign);
    uint32_t rights = 3;
    bool visible = true;
    EXPECT_FALSE(sam::Enabled());
    EXPECT_FALSE(sam::IsSandBoxed(ann, true));
    EXPECT_EQ(sam::NextCutoff(ann, false), 0);
    EXPECT_FALSE(sam::GetSysRights(ann, rights, visible, false));
    EXPECT_EQ(rights, 3u);
    std::set<std::string> groups{"g"}, users, everyone;
    bool anyUser = true;
    sam::GetAssignments(groups, users, everyone, anyUser, true);
    EXPECT_EQ(groups.size(), 1u) << "nothing touched";
    int opt = 0;
    sam::ReloadAll(true, true, &opt);
    EXPECT_EQ(opt, 0);
}

}  // namespace
}  // namespace vexo
