// A computer account of the lab's domain controller: the salt the DC names
// for it (a computer's salt is not made from its account name), and a
// keytab written with it that stock kinit and kvno accept. The account is
// made with samba-tool under an administrator cache the test fills itself,
// gets a random password through kpasswd, and is deleted at the end.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5ext/krb5ext.h"
#include "krb5/krb5keytab.h"
#include "runtime/ulkexcept.h"
#include "tests/krb5/peer/dc_accounts.h"
#include "tests/krb5/unit/keytab_fixture.h"
#include "tests/support/child.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"

namespace {

using vexo::test::AdminCache;
using vexo::test::Lab;
using vexo::test::randomText;
using vexo::test::setPasswordAsAdmin;
using vexo::test::shell;
using vexo::test::runInChild;

class Computer {
public:
    Computer(const AdminCache& admin, const std::string& realm)
        : m_admin(admin), name("vx" + randomText(8, "abcdefghijklmnopqrstuvwxyz0123456789")),
          principal(name + "$@" + realm),
          password(randomText(24, "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789") + "-9aZ")
    {
        std::string out;
        EXPECT_EQ(samba("computer create " + name, &out), 0) << out;
        EXPECT_EQ(samba("spn add host/" + name + ".vexolab.test " + name + "$", &out), 0) << out;
        setPasswordAsAdmin(m_admin, principal, password);
        // samba-tool makes computer accounts disabled.
        EXPECT_EQ(samba("user enable '" + name + "$'", &out), 0) << out;
    }
    ~Computer()
    {
        std::string out;
        EXPECT_EQ(samba("computer delete " + name, &out), 0) << out;
    }
    Computer(const Computer&) = delete;
    Computer& operator=(const Computer&) = delete;

    int samba(const std::string& args, std::string* out) const
    {
        return shell("KRB5CCNAME=" + m_admin.name + " samba-tool " + args +
                         " -H ldap://dc1.vexolab.test --use-kerberos=required",
                     out);
    }

    // The service's current key version, as the DC's ticket names it.
    unsigned int kvno() const
    {
        std::string out;
        EXPECT_EQ(shell("KRB5CCNAME=" + m_admin.name + " kvno host/" + name + ".vexolab.test", &out), 0) << out;
        const auto at = out.find("kvno = ");
        return at == std::string::npos ? 0 : static_cast<unsigned int>(std::stoul(out.substr(at + 7)));
    }

private:
    const AdminCache& m_admin;

public:
    const std::string name;
    const std::string principal;
    const std::string password;
};

std::string keyHex(krb5_context context, int type, const std::string& password, const std::string& salt)
{
    krb5_data s{};
    s.data = const_cast<char*>(salt.data());
    s.length = static_cast<unsigned int>(salt.size());
    vexo::KerberosKeyblock key(context, type, password, &s);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < key.key.length; ++i) {
        std::snprintf(two, sizeof two, "%02x", key.key.contents[i]);
        hex += two;
    }
    return hex;
}

TEST(KeytabDcPeer, ComputerAccountSaltAndKeytab)
{
    const Lab lab = Lab::fromEnvironment();
    AdminCache admin(lab);
    Computer computer(admin, lab.realm());
    const unsigned int kvno = computer.kvno();
    ASSERT_GT(kvno, 0u);
    runInChild([&] {
        ::setenv("KRB5_CONFIG", (lab.dir() + "/client/krb5.conf").c_str(), 1);
        const std::string keytab = admin.dir() + "/vx.keytab";
        vexo::KerberosContext ctx;
        krb5_principal account = nullptr;
        ASSERT_EQ(krb5_parse_name(ctx.get(), computer.principal.c_str(), &account), 0);

        vexo::KerberosData salt;
        ASSERT_EQ(vexo::GetSaltFromKDC(ctx.get(), account, salt), 0);
        const std::string kdcSalt(salt.data.data, salt.data.length);
        EXPECT_EQ(kdcSalt, lab.realm() + "host" + computer.name + ".vexolab.test");
        krb5_data nameSalt{};
        ASSERT_EQ(krb5_principal2salt(ctx.get(), account, &nameSalt), 0);
        EXPECT_NE(kdcSalt, std::string(nameSalt.data, nameSalt.length));
        krb5_free_data_contents(ctx.get(), &nameSalt);

        // ktutil asks the KDC for the salt itself (-f): the same key.
        const std::string reference = admin.dir() + "/reference.keytab";
        std::string out;
        ASSERT_EQ(shell("printf '%s\\n' 'addent -password -p " + computer.principal + " -k " + std::to_string(kvno) +
                            " -e aes256-cts -f' '" + computer.password + "' 'wkt " + reference + "' q | ktutil",
                        &out),
                  0)
            << out;
        EXPECT_NE(vexo::test::klistListing(reference).find(
                      keyHex(ctx.get(), ENCTYPE_AES256_CTS_HMAC_SHA1_96, computer.password, kdcSalt)),
                  std::string::npos)
            << vexo::test::klistListing(reference);

        // The keytab, then stock kinit and kvno with it, one type at a time.
        krb5_data password{};
        password.data = const_cast<char*>(computer.password.c_str());
        password.length = static_cast<unsigned int>(computer.password.size());
        vexo::writeKrb5Keytab(ctx.get(), &password, account, {"host/" + computer.name + ".vexolab.test"},
                              computer.name + "$", kvno, {}, false, keytab, "agentrix", 0);
        krb5_free_principal(ctx.get(), account);
        for (const char* type : {"aes256-cts-hmac-sha1-96", "aes128-cts-hmac-sha1-96", "arcfour-hmac"}) {
            SCOPED_TRACE(type);
            const std::string conf = admin.dir() + "/krb5-" + type + ".conf";
            std::ofstream(conf) << "include " << lab.dir() << "/client/krb5.conf\n"
                                << "[libdefaults]\n allow_weak_crypto = true\n default_tkt_enctypes = " << type
                                << "\n";
            const std::string env = "KRB5_CONFIG=" + conf + " KRB5CCNAME=FILE:" + admin.dir() + "/vx.ccache ";
            EXPECT_EQ(shell(env + "kinit -k -t " + keytab + " '" + computer.principal + "'", &out), 0) << out;
            EXPECT_EQ(shell(env + "kvno -k " + keytab + " host/" + computer.name + ".vexolab.test", &out), 0) << out;
        }
    });
}

// A user that must change its password at the next log-on, with a random
// password set through kpasswd; deleted at the end.
class MustChangeUser {
public:
    MustChangeUser(const AdminCache& admin, const std::string& realm)
        : m_admin(admin), name("vxu" + randomText(8, "abcdefghijklmnopqrstuvwxyz0123456789")),
          principal(name + "@" + realm),
          password(randomText(24, "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789") + "-5cR")
    {
        std::string out;
        EXPECT_EQ(shell("KRB5CCNAME=" + admin.name + " samba-tool user add " + name +
                            " --random-password -H ldap://dc1.vexolab.test --use-kerberos=required",
                        &out),
                  0)
            << out;
        setPasswordAsAdmin(admin, principal, password);
        // No password set time: must change, and old enough to be changed.
        const std::string dn = "CN=" + name + ",CN=Users,DC=vexolab,DC=test";
        EXPECT_EQ(shell("printf 'dn: %s\\nchangetype: modify\\nreplace: pwdLastSet\\npwdLastSet: 0\\n' '" + dn +
                            "' | KRB5CCNAME=" + admin.name + " ldapmodify -Q -Y GSSAPI -H ldap://dc1.vexolab.test",
                        &out),
                  0)
            << out;
    }
    ~MustChangeUser()
    {
        std::string out;
        EXPECT_EQ(shell("KRB5CCNAME=" + m_admin.name + " samba-tool user delete " + name +
                            " -H ldap://dc1.vexolab.test --use-kerberos=required",
                        &out),
                  0)
            << out;
    }
    MustChangeUser(const MustChangeUser&) = delete;
    MustChangeUser& operator=(const MustChangeUser&) = delete;

private:
    const AdminCache& m_admin;

public:
    const std::string name;
    const std::string principal;
    const std::string password;
};

// A changepw ticket for the principal, obtained with its password.
krb5_error_code changepwTicket(krb5_context context, const std::string& principal, const std::string& password,
                               krb5_creds& creds)
{
    krb5_principal client = nullptr;
    EXPECT_EQ(krb5_parse_name(context, principal.c_str(), &client), 0);
    krb5_get_init_creds_opt options;
    krb5_get_init_creds_opt_init(&options);
    krb5_get_init_creds_opt_set_tkt_life(&options, 300);
    krb5_get_init_creds_opt_set_forwardable(&options, 0);
    krb5_get_init_creds_opt_set_proxiable(&options, 0);
    const krb5_error_code code = vx_krb5_get_init_creds_password(context, &creds, client, password.c_str(), nullptr,
                                                                 nullptr, 0, "kadmin/changepw", &options);
    krb5_free_principal(context, client);
    return code;
}

TEST(KeytabDcPeer, PasswordChangeThroughKpasswd)
{
    const Lab lab = Lab::fromEnvironment();
    AdminCache admin(lab);
    // Computer accounts are exempt from the password policy; a user whose
    // password must change may change it at once (no minimum age).
    MustChangeUser user(admin, lab.realm());
    const std::string newPassword =
        randomText(24, "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789") + "-7bQ";
    runInChild([&] {
        ::setenv("KRB5_CONFIG", (lab.dir() + "/client/krb5.conf").c_str(), 1);
        vexo::KerberosContext ctx;
        krb5_creds creds;
        std::memset(&creds, 0, sizeof(creds));
        ASSERT_EQ(changepwTicket(ctx.get(), user.principal, user.password, creds), 0);
        try {
            vexo::changeKrb5Password(ctx.get(), &creds, "abc");
            ADD_FAILURE() << "no exception";
        } catch (const BaseException& e) {
            EXPECT_EQ(e.rc(), 1013);
            EXPECT_EQ(std::string(e.what()), "password policy not matched");
        }
        krb5_free_cred_contents(ctx.get(), &creds);
        std::memset(&creds, 0, sizeof(creds));
        ASSERT_EQ(changepwTicket(ctx.get(), user.principal, user.password, creds), 0);
        vexo::changeKrb5Password(ctx.get(), &creds, newPassword);
        krb5_free_cred_contents(ctx.get(), &creds);
        const std::string kinit =
            "KRB5CCNAME=MEMORY:x kinit '" + user.principal + "' >/dev/null 2>&1 <<'EOF'\n";
        std::string out;
        EXPECT_EQ(shell(kinit + newPassword + "\nEOF", &out), 0) << out;
        EXPECT_NE(shell(kinit + user.password + "\nEOF", &out), 0) << out;
    });
}

TEST(KeytabDcPeer, KeyThatMustChangeGivesKeyExpired)
{
    const Lab lab = Lab::fromEnvironment();
    AdminCache admin(lab);
    MustChangeUser user(admin, lab.realm());
    runInChild([&] {
        ::setenv("KRB5_CONFIG", (lab.dir() + "/client/krb5.conf").c_str(), 1);
        vexo::KerberosContext ctx;
        krb5_principal client = nullptr;
        ASSERT_EQ(krb5_parse_name(ctx.get(), user.principal.c_str(), &client), 0);
        krb5_creds creds;
        std::memset(&creds, 0, sizeof(creds));
        EXPECT_EQ(vx_krb5_get_init_creds_password(ctx.get(), &creds, client, user.password.c_str(), nullptr, nullptr,
                                                  0, nullptr, nullptr),
                  KRB5KDC_ERR_KEY_EXP);
        krb5_free_principal(ctx.get(), client);
    });
}

}  // namespace
