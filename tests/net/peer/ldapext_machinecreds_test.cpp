// The machine-credential step of a SASL bind against the lab's controller,
// with the client$ keytab of the lab's kerberos fixture, in a sandbox whose
// settings files say the host is joined as CLIENT to the lab's domain.
#include "binding/ldapext/ldapext.h"

#include "tests/net/peer/sasl_peer_support.h"
#include "tests/support/lab.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <krb5/krb5.h>
#include <ldap.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

using vexo::test::Lab;

using Handle = vexo::test::LdapHandle;

constexpr const char* CACHE = "FILE:/tmp/machine.ccache";
constexpr const char* KEYTAB = "/tmp/machine.keytab";

int bindWithMachineCreds(const Lab& lab)
{
    Handle ld(lx::init(lab.dcName(), 389));
    if (!ld)
        return -999;
    const int version = LDAP_VERSION3;
    const int on = 1;
    lx::setOption(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
    lx::setOption(ld.get(), lx::OPT_SASL_USE_MACHINE_CREDS, &on);
    lx::setOption(ld.get(), lx::OPT_SASL_MACHINE_CCACHE, CACHE);
    lx::setOption(ld.get(), lx::OPT_SASL_MACHINE_KEYTAB, KEYTAB);
    return lx::saslInteractiveBind(ld.get(), "GSSAPI", LDAP_SASL_QUIET);
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The sandbox's /etc is the machine's: the lab client's krb5.conf, hosts
// and resolv.conf (bound over it by the lab) come along as seeds.
vexo::test::Sandbox labSandbox(const Lab& lab, const std::string& keytab)
{
    vexo::test::Sandbox sb;
    sb.seedNetworkFiles();
    sb.seed("/var/tolvenor/kset.domain", lab.domain());
    sb.seed(KEYTAB, keytab, 0600);
    return sb;
}

std::string cachePrincipal()
{
    krb5_context context = nullptr;
    if (krb5_init_context(&context) != 0)
        return "";
    krb5_ccache cache = nullptr;
    krb5_principal principal = nullptr;
    char* text = nullptr;
    std::string out;
    if (krb5_cc_resolve(context, CACHE, &cache) == 0 && krb5_cc_get_principal(context, cache, &principal) == 0
        && krb5_unparse_name(context, principal, &text) == 0)
        out = text;
    krb5_free_unparsed_name(context, text);
    krb5_free_principal(context, principal);
    if (cache != nullptr)
        krb5_cc_close(context, cache);
    krb5_free_context(context);
    return out;
}

TEST(LdapextMachineCreds, TicketFromTheKeytabThenFromTheCache)
{
    const Lab lab = Lab::fromEnvironment();
    const Lab fixture = lab.kerberosFixture();
    const std::string keytab = fileText(fixture.clientKeytab());
    ASSERT_FALSE(keytab.empty()) << fixture.clientKeytab();
    vexo::test::Sandbox sb = labSandbox(lab, keytab);
    sb.seed("/var/tolvenor/kset.prew2k.host", "CLIENT");
    sb.run([&] {
        ASSERT_EQ(bindWithMachineCreds(lab), LDAP_SUCCESS);
        EXPECT_EQ(cachePrincipal(), "CLIENT$@" + lab.realm());

        // A valid TGT in the cache: the keytab is not read again.
        std::ofstream(KEYTAB, std::ios::binary | std::ios::trunc) << "garbage";
        EXPECT_EQ(bindWithMachineCreds(lab), LDAP_SUCCESS);

        // No valid TGT, a broken keytab: a Kerberos failure.
        ASSERT_EQ(::unlink("/tmp/machine.ccache"), 0);
        EXPECT_EQ(bindWithMachineCreds(lab), lx::SASL_KRB5_FAILURE);
    });
}

TEST(LdapextMachineCreds, HostNameAndMissingDomain)
{
    const Lab lab = Lab::fromEnvironment();
    const Lab fixture = lab.kerberosFixture();
    vexo::test::Sandbox sb = labSandbox(lab, fileText(fixture.clientKeytab()));
    sb.seed("/var/tolvenor/kset.host", "client." + lab.domain());
    sb.run([&] {
        // The host's first label as it is: the cache is made for client$,
        // whose key the fixture's keytab (CLIENT$ names) does not hold.
        EXPECT_EQ(bindWithMachineCreds(lab), lx::SASL_KRB5_FAILURE);
        EXPECT_EQ(cachePrincipal(), "client$@" + lab.realm());

        ASSERT_EQ(::unlink("/tmp/machine.ccache"), 0);
        ASSERT_EQ(::unlink("/var/tolvenor/kset.domain"), 0);
        EXPECT_EQ(bindWithMachineCreds(lab), -2);
    });
}

}  // namespace
