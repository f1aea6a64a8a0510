// The salts calculated from account objects and by account name with the
// process's agent (joined domain VEXO.TEST, trusted TRUST.TEST), and
// without one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/user_salt.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/support/domain_entries.h"
#include "tests/agent/support/mode_binding.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

using SaltAttributes = std::vector<std::pair<std::string, std::string>>;

ADObject saltAccount(const std::string& category, const std::string& dn, const SaltAttributes& attributes)
{
    ADObject object;
    object["_objectCategory"] = category;
    object["_dn"] = dn;
    for (const auto& [name, value] : attributes)
        object[name] = value;
    return object;
}

class Salts : public JoinedAgent {
protected:
    void SetUp() override
    {
        JoinedAgent::SetUp();
        addJoinedAndTrust();
        // TRUST.TEST's controllers are at the Windows 2000 level.
        agent().getBinding("TRUST.TEST")->setBinding(
            std::make_unique<ModeBinding>(directory, "TRUST.TEST", false, "dc1.trust.test", true, false));
    }
};

TEST_F(Salts, ByCategoryAndName)
{
    const char* const user = "CN=Ann Smith,CN=Users,DC=vexo,DC=test";
    const char* const trustUser = "CN=Tom,CN=Users,DC=trust,DC=test";
    const char* const computer = "CN=WS1,CN=Computers,DC=vexo,DC=test";
    const char* const trustComputer = "CN=WS2,CN=Computers,DC=trust,DC=test";
    struct Row {
        const char* what;
        ADObject object;
        const char* salt;
    };
    const std::vector<Row> rows = {
        {"user with UPN", saltAccount("Person", user, {{"userPrincipalName", "Ann.Smith@vexo.test"}}),
         "VEXO.TESTAnn.Smith"},
        {"the UPN's own domain is not used",
         saltAccount("Person", trustUser, {{"userPrincipalName", "tom@vexo.test"}}), "TRUST.TESTtom"},
        {"only _userPrincipalName", saltAccount("Person", user, {{"_userPrincipalName", "ann.s@vexo.test"}}),
         "VEXO.TESTann.s"},
        {"neither: the bare domain", saltAccount("Person", user, {}), "VEXO.TEST"},
        {"unknown suffix keeps the whole UPN",
         saltAccount("Person", user, {{"userPrincipalName", "ann@elsewhere.example"}}), "VEXO.TESTann@elsewhere.example"},
        {"computer", saltAccount("Computer", computer, {{"name", "WS1"}}), "VEXO.TESThostws1.vexo.test"},
        {"computer with UPN outside Windows 2000",
         saltAccount("Computer", computer, {{"name", "WS1"}, {"userPrincipalName", "host/ws1@vexo.test"}}),
         "VEXO.TESThostws1.vexo.test"},
        {"computer with UPN in a Windows 2000 domain",
         saltAccount("Computer", trustComputer, {{"name", "WS2"}, {"userPrincipalName", "host/ws2@trust.test"}}), ""},
        {"computer without UPN in a Windows 2000 domain", saltAccount("Computer", trustComputer, {{"name", "WS2"}}),
         "TRUST.TESThostws2.trust.test"},
        {"group: the bare domain", saltAccount("Group", "CN=staff,CN=Users,DC=vexo,DC=test",
                                           {{"userPrincipalName", "staff@vexo.test"}}),
         "VEXO.TEST"},
    };
    for (Row row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(calculateSalt(row.object), row.salt);
    }
    RecordCapture capture("base.aduser");
    ADObject ann = saltAccount("Person", user, {{"userPrincipalName", "Ann.Smith@vexo.test"}});
    calculateSalt(ann);
    EXPECT_EQ(RecordCapture::count("(upn:'Ann.Smith@vexo.test') calculated salt: VEXO.TESTAnn.Smith"), 1u);
}

TEST_F(Salts, FailuresOfTheCollaboratorsPass)
{
    ADObject noDn;
    noDn["_objectCategory"] = "Person";
    EXPECT_THROW(calculateSalt(noDn), VEXOException);
    ADObject noName = saltAccount("Computer", "CN=WS1,CN=Computers,DC=vexo,DC=test", {{"userPrincipalName", "x@y"}});
    EXPECT_THROW(calculateSalt(noName), VEXOException);
    ADObject unknownDomain = saltAccount("Computer", "CN=WS9,DC=nowhere,DC=example", {{"userPrincipalName", "h@x"}});
    EXPECT_THROW(calculateSalt(unknownDomain), KerberosException);
}

TEST(SaltsWithoutAgent, EmptyText)
{
    ASSERT_EQ(ADAgent::current(), nullptr);
    ADObject ann = saltAccount("Person", "CN=Ann,CN=Users,DC=vexo,DC=test", {{"userPrincipalName", "ann@vexo.test"}});
    EXPECT_EQ(calculateSalt(ann), "");
    EXPECT_EQ(calculateSaltByName("ann"), "");
}

}  // namespace
}  // namespace vexo::test
