// A modification that gets no answer: after the binding's time-out it is
// abandoned and fails with the library's time-out code.
#include "binding/ldapbind.h"

#include "tests/support/lab.h"

#include <gtest/gtest.h>

#include <ldap.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using vexo::test::Lab;

// The message id of an LDAP message whose id fits one byte (30 len 02 01 id).
int messageId(const std::vector<uint8_t>& bytes, std::size_t& next)
{
    if (bytes.size() < 5 || bytes[0] != 0x30)
        return -1;
    std::size_t i = 2;
    if (bytes[1] & 0x80)
        i += bytes[1] & 0x7f;
    if (i + 3 > bytes.size() || bytes[i] != 0x02 || bytes[i + 1] != 1)
        return -1;
    next = i + 3;
    return bytes[i + 2];
}

TEST(LdapBindTimeout, UnansweredAddIsAbandoned)
{
    const Lab lab = Lab::fromEnvironment();
    const std::string ip = lab.replyIps().at(0);
    Lab::Service hang(lab, "reply", {"--id", "ldaphang", "--address", ip, "--port", "389", "ldap-hang"});

    LDAPBinding binding;
    binding.connectToServer(ip);
    binding.setTimeout(2, 0);
    const std::string dn = "cn=x,dc=ldaplab,dc=test";
    vexo::ADObject entry(dn);
    entry["objectClass"] = vexo::ADValues{"organizationalRole"};
    entry["cn"] = "x";
    try {
        binding.add(entry);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), LDAP_TIMEOUT);
        EXPECT_EQ(std::string(e.what()).rfind("ldap_add_ext " + dn + " : Timed out", 0), 0u) << e.what();
    }
    EXPECT_TRUE(entry["cn"].m_dirty);
    binding.unBind();
    hang.stop();

    // The add (application 8), then an abandon (application 16) naming it.
    int addId = -1;
    bool abandoned = false;
    for (const auto& request : lab.requests("ldaphang")) {
        std::size_t op = 0;
        const int id = messageId(request.bytes, op);
        if (id < 0 || op >= request.bytes.size())
            continue;
        if (request.bytes[op] == 0x68)
            addId = id;
        if (request.bytes[op] == 0x50 && op + 2 < request.bytes.size() && request.bytes[op + 1] == 1)
            abandoned = abandoned || (addId >= 0 && request.bytes[op + 2] == addId);
    }
    EXPECT_GE(addId, 0);
    EXPECT_TRUE(abandoned);
}

TEST(LdapBindTimeout, NoLimitWaitsUntilTheServerCloses)
{
    const Lab lab = Lab::fromEnvironment();
    const std::string ip = lab.replyIps().at(0);
    // The server never answers and ends the connection after 7 s, beyond
    // the 5 s API time-out the library would apply to a null time-out.
    Lab::Service hang(lab, "reply", {"--id", "ldapclose", "--address", ip, "--port", "389", "ldap-hang-close"});

    LDAPBinding binding;
    binding.connectToServer(ip);
    binding.setTimeout(-1, 0);  // not the library's 5 s API time-out
    vexo::ADObject entry(std::string("cn=y,dc=ldaplab,dc=test"));
    entry["cn"] = "y";
    try {
        binding.add(entry);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), LDAP_SERVER_DOWN) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind("ldap_result ldap_add_ext cn=y,dc=ldaplab,dc=test : ", 0), 0u)
            << e.what();
    }
    EXPECT_FALSE(binding.isConnected());
}

}  // namespace
