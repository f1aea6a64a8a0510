// The Kerberos name and the salt of an account given by name when the user
// lookups find nothing (their indexes under /var/tolvenor, in the
// program's own sandbox): without an agent, and with the agent joined to
// VEXO.TEST over a scripted directory that holds no such user.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agent/user_kerberos_name.h"
#include "agent/user_salt.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/support/domain_entries.h"

namespace vexo::test {
namespace {

void expectNotFound(const std::function<void()>& call, const std::string& message)
{
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const BaseException& error) {
        EXPECT_EQ(std::string(error.what()), message);
        EXPECT_EQ(error.rc(), 1008);
    }
}

TEST(UserNamesLookup, WithoutAgentNoUserIsFound)
{
    ASSERT_EQ(ADAgent::current(), nullptr);
    expectNotFound(
        [] {
            ADObject none(static_cast<ADObjectImpl*>(nullptr));
            getKerberosNameByNameType("nobody", none, true);
        },
        "User not found");
    EXPECT_EQ(calculateSaltByName("nobody@VEXO.TEST"), "");
}

class UserNamesLookupAgent : public JoinedAgent {};

TEST_F(UserNamesLookupAgent, AnAccountNobodyHasIsNotFound)
{
    agent();
    expectNotFound([] { calculateSaltByName("nobody@VEXO.TEST"); },
                   "Calculate Salt: Security Principal not found: nobody@VEXO.TEST");
    expectNotFound(
        [] {
            ADObject none(static_cast<ADObjectImpl*>(nullptr));
            getKerberosName("nobody", none);
        },
        "User not found");
}

}  // namespace
}  // namespace vexo::test
