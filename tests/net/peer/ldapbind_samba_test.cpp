// LDAPBinding against the lab's Samba domain controller: the anonymous
// root DSE as ldapsearch sees it, and a simple bind that the controller
// refuses without transport encryption.
#include "binding/ldapbind.h"

#include "tests/net/peer/ldap_tools.h"
#include "tests/support/lab.h"
#include "runtime/string_util.h"

#include <gtest/gtest.h>

#include <ldap.h>

#include <string>

namespace {

using vexo::test::Lab;

TEST(SambaBinding, AnonymousRootDSEMatchesLdapsearch)
{
    const Lab lab = Lab::fromEnvironment();
    const vexo::test::LdifEntries expected =
        vexo::test::ldapsearchTool("ldap://" + lab.dcName(), {}, "", "base", "(objectclass=*)");
    ASSERT_EQ(expected.size(), 1u);

    LDAPBinding binding;
    binding.setServer(lab.dcName());
    binding.connectToServer(lab.dcName());
    vexo::ADObject root = binding.fetch("", nullptr, "(objectclass=*)", false);
    ASSERT_TRUE(root);
    // The object model spells the names it knows its own way
    // ("dNSHostName"): names compare without case, values exactly.
    vexo::test::LdifEntry got;
    for (const auto& [name, attribute] : root.attributes()) {
        if (!name.empty() && name[0] != '_')
            got[vexo::toLower(name)] = {attribute.m_values.begin(), attribute.m_values.end()};
    }
    vexo::test::LdifEntry want;
    for (const auto& [name, values] : expected.begin()->second)
        want[vexo::toLower(name)] = values;
    // The clock moves between the two reads.
    got.erase("currenttime");
    want.erase("currenttime");
    EXPECT_EQ(got, want);
}

TEST(SambaBinding, SimpleBindNeedsTransportEncryption)
{
    const Lab lab = Lab::fromEnvironment();
    LDAPBinding binding;
    binding.connectToServer(lab.dcName());
    const vexo::Shredder password = Lab::readSecret(lab.adminPasswordFile());
    const std::string user = "administrator@" + lab.domain();
    try {
        binding.simpleBind(user.c_str(), password.c_str());
        ADD_FAILURE() << "no exception";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), LDAP_STRONG_AUTH_REQUIRED);
        EXPECT_EQ(std::string(e.what()), "simple_bind user:" + user
                                             + " : Strong(er) authentication required : BindSimple: Transport "
                                               "encryption required.");
    }
}

}  // namespace
