// SASL GSSAPI binds through the built-in client against the lab's slapd
// with the MIT KDC, as labuser: the identity slapd sees (against stock
// ldapwhoami), and the layer each side's limits allow or refuse.
#include "binding/ldapext/ldapext.h"

#include "tests/net/peer/sasl_peer_support.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"

#include <gtest/gtest.h>

#include <ldap.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using vexo::test::Lab;

constexpr const char* SLAPD_HOST = "slapd.ldaplab.test";

using Handle = vexo::test::LdapHandle;
using vexo::test::shell;

class SaslSlapd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_lab = std::make_unique<Lab>(Lab::fromEnvironment());
        s_kdc = std::make_unique<Lab::Service>(*s_lab, "mitkdc");
        s_dir = std::make_unique<vexo::test::ScratchDir>("sasl-slapd");
        s_cache = "FILE:" + s_dir->path() + "/labuser.ccache";
        std::string out;
        ASSERT_EQ(shell("KRB5CCNAME=" + s_cache + " kinit labuser@" + s_lab->mitRealm() + " < "
                            + s_lab->mitUserPasswordFile(),
                        &out),
                  0)
            << out;
    }
    static void TearDownTestSuite()
    {
        s_slapd.reset();
        s_kdc.reset();
        s_dir.reset();
        s_lab.reset();
    }

    static void startSlapd(const std::string& secprops)
    {
        s_slapd.reset();
        s_slapd = std::make_unique<Lab::Service>(*s_lab, "slapd",
                                                 std::vector<std::string>{"--sasl-secprops", secprops});
    }

    // A bind as labuser at level; the target comes from the host name.
    static Handle bind(int level, int* rc)
    {
        Handle ld(lx::init(SLAPD_HOST, 389));
        EXPECT_TRUE(ld);
        if (!ld)
            return ld;
        const int version = LDAP_VERSION3;
        lx::setOption(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
        const std::string props = "GSSAPI_CRED_CACHE_NAME=" + s_cache;
        EXPECT_EQ(lx::setOption(ld.get(), lx::OPT_SASL_SECPROPS, props.c_str()), LDAP_OPT_SUCCESS);
        EXPECT_EQ(lx::setOption(ld.get(), lx::OPT_SASL_SSF_LEVEL, &level), LDAP_OPT_SUCCESS);
        *rc = lx::saslInteractiveBind(ld.get(), "GSSAPI", LDAP_SASL_QUIET);
        return ld;
    }

    static ber_len_t ssf(LDAP* ld)
    {
        ber_len_t value = 0;
        EXPECT_EQ(lx::getOption(ld, LDAP_OPT_X_SASL_SSF, &value), LDAP_OPT_SUCCESS);
        return value;
    }

    // "Who am I?" through the layer.
    static std::string whoAmI(LDAP* ld)
    {
        int msgid = 0;
        if (ldap_extended_operation(ld, LDAP_EXOP_WHO_AM_I, nullptr, nullptr, nullptr, &msgid) != LDAP_SUCCESS)
            return "(request failed)";
        LDAPMessage* res = nullptr;
        struct timeval limit {30, 0};
        if (lx::result(ld, msgid, LDAP_MSG_ALL, &limit, &res) <= 0)
            return "(no response)";
        struct berval* authzid = nullptr;
        const int rc = ldap_parse_whoami(ld, res, &authzid);
        ldap_msgfree(res);
        std::string out = rc == LDAP_SUCCESS && authzid != nullptr
                              ? std::string(authzid->bv_val, authzid->bv_len)
                              : "(error " + std::to_string(rc) + ")";
        ber_bvfree(authzid);
        return out;
    }

    static std::unique_ptr<Lab> s_lab;
    static std::unique_ptr<Lab::Service> s_kdc;
    static std::unique_ptr<Lab::Service> s_slapd;
    static std::unique_ptr<vexo::test::ScratchDir> s_dir;
    static std::string s_cache;
};

std::unique_ptr<Lab> SaslSlapd::s_lab;
std::unique_ptr<Lab::Service> SaslSlapd::s_kdc;
std::unique_ptr<Lab::Service> SaslSlapd::s_slapd;
std::unique_ptr<vexo::test::ScratchDir> SaslSlapd::s_dir;
std::string SaslSlapd::s_cache;

TEST_F(SaslSlapd, IntegrityOnlyServer)
{
    startSlapd("minssf=1,maxssf=1");
    int rc = 0;
    Handle ld = bind(1, &rc);
    ASSERT_EQ(rc, LDAP_SUCCESS);
    EXPECT_EQ(ssf(ld.get()), 1u);
    std::string expected;
    ASSERT_EQ(shell("KRB5CCNAME=" + s_cache + " ldapwhoami -Q -Y GSSAPI -N -H ldap://" + SLAPD_HOST, &expected), 0)
        << expected;
    EXPECT_EQ("dn:" + whoAmI(ld.get()).substr(3) + "\n", expected);

    // No layer wanted, integrity required: nothing fits.
    Handle refused = bind(0, &rc);
    EXPECT_EQ(rc, LDAP_LOCAL_ERROR);
}

TEST_F(SaslSlapd, PrivacyServer)
{
    startSlapd("minssf=56");
    int rc = 0;
    Handle ld = bind(1, &rc);
    ASSERT_EQ(rc, LDAP_SUCCESS);
    EXPECT_EQ(ssf(ld.get()), 56u);
    EXPECT_NE(whoAmI(ld.get()).find("labuser"), std::string::npos);

    // Integrity only against a server that insists on privacy.
    Handle refused = bind(3, &rc);
    EXPECT_EQ(rc, LDAP_LOCAL_ERROR);
}

}  // namespace
