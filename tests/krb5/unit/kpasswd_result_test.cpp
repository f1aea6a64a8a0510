// What a password change makes of kpasswd's answer.
#include <gtest/gtest.h>

#include <string>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5keytab.h"
#include "runtime/ulkexcept.h"
#include "tests/krb5/unit/keytab_fixture.h"
#include "tests/krb5/unit/krb5_test_env.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace {

using vexo::test::RecordCapture;

krb5_data text(const char* s)
{
    krb5_data d{};
    d.data = const_cast<char*>(s);
    d.length = static_cast<unsigned int>(std::string(s).size());
    return d;
}

TEST(KpasswdResult, AnswerTable)
{
    enum Kind { NONE, BASE, KERBEROS };
    struct Case {
        krb5_error_code rc;
        int result;
        const char* codeString;
        const char* resultString;
        Kind kind;
        int code;
        std::string message;
    } cases[] = {
        {0, 0, "", "", NONE, 0, ""},
        {0, 0, "Success", "all fine", NONE, 0, ""},
        {KRB5KRB_AP_ERR_MODIFIED, 0, "", "", BASE, 1014, "password change rejected"},
        {KRB5KRB_AP_ERR_MODIFIED, 5, "Access denied", "x", BASE, 1014, "password change rejected"},
        {KRB5_KDC_UNREACH, -1, "", "", KERBEROS, static_cast<int>(KRB5_KDC_UNREACH),
         error_message(KRB5_KDC_UNREACH)},
        {0, 4, "Password change rejected", "too short", BASE, 1013, "password policy not matched"},
        {0, 4, "", "", BASE, 1013, "password policy not matched"},
        {0, 5, "Access denied", "not allowed", KERBEROS, 5, "Access denied: not allowed"},
        {0, 5, "Access denied", "", KERBEROS, 5, "Access denied"},
        {0, 2, "", "hard error", KERBEROS, 2, ": hard error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rc) + "/" + std::to_string(c.result));
        Kind kind = NONE;
        int code = 0;
        std::string message;
        try {
            vexo::checkKpasswdResult(c.rc, c.result, text(c.codeString), text(c.resultString));
        } catch (const BaseException& e) {
            kind = BASE;
            code = e.rc();
            message = e.what();
        } catch (const KerberosException& e) {
            kind = KERBEROS;
            code = e.rc();
            message = e.what();
        }
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(message, c.message);
    }
}

TEST(KpasswdResult, LibraryFailureRaisesItsCode)
{
    vexo::test::runInChild([] {
        vexo::test::Krb5Conf conf(vexo::test::CLOSED_KDC_CONF);
        vexo::KerberosContext ctx;
        krb5_creds creds{};
        ASSERT_EQ(krb5_parse_name(ctx.get(), "user@VEXOLAB.TEST", &creds.client), 0);
        ASSERT_EQ(krb5_parse_name(ctx.get(), "kadmin/changepw@VEXOLAB.TEST", &creds.server), 0);
        // No ticket at all: the request cannot be built.
        RecordCapture capture("base.kerberos.keytab");
        int code = 0;
        try {
            vexo::changeKrb5Password(ctx.get(), &creds, "N3w-Secret!");
            ADD_FAILURE() << "no exception";
        } catch (const KerberosException& e) {
            code = e.rc();
            EXPECT_EQ(std::string(e.what()), error_message(code));
        }
        EXPECT_NE(code, 0);
        EXPECT_EQ(RecordCapture::count("Change password result: return code = " + std::to_string(code)), 1u);
        krb5_free_cred_contents(ctx.get(), &creds);
    });
}

}  // namespace
