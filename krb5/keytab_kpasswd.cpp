// Password change through kpasswd and the mapping of its answer.
#include "krb5/krb5_channels.h"
#include "krb5/krb5keytab.h"
#include "runtime/log.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

// The kpasswd soft error: the server's policy refused the new password.
const int KPASSWD_SOFTERROR = 4;

std::string dataText(const krb5_data& data)
{
    return data.data != nullptr ? std::string(data.data, data.length) : std::string();
}

struct ResultStrings {
    krb5_context context;
    krb5_data code{};
    krb5_data text{};
    ~ResultStrings()
    {
        krb5_free_data_contents(context, &code);
        krb5_free_data_contents(context, &text);
    }
};

}  // namespace

void checkKpasswdResult(krb5_error_code returnCode, int resultCode, const krb5_data& resultCodeString,
                        const krb5_data& resultString)
{
    if (returnCode == KRB5KRB_AP_ERR_MODIFIED) {
        throw BaseException(__FILE__, __LINE__, "password change rejected", 1014);
    }
    if (returnCode != 0) {
        throw KerberosException(static_cast<int>(returnCode), error_message(returnCode), __FILE__, __LINE__);
    }
    if (resultCode == 0) {
        return;
    }
    const std::string detail = dataText(resultString);
    const std::string text = dataText(resultCodeString) + (detail.empty() ? "" : ": ") + detail;
    if (resultCode == KPASSWD_SOFTERROR) {
        throw BaseException(__FILE__, __LINE__, "password policy not matched", 1013);
    }
    throw KerberosException(resultCode, text, __FILE__, __LINE__);
}

void changeKrb5Password(krb5_context context, krb5_creds* credentials, const std::string& newPassword)
{
    int resultCode = -1;
    ResultStrings strings{context};
    const krb5_error_code rc = krb5_change_password(context, credentials, newPassword.c_str(), &resultCode,
                                                    &strings.code, &strings.text);
    const std::string text = dataText(strings.text);
    const std::string codeText = dataText(strings.code);
    VEXO_LOG(getLogger(KEYTAB_CHANNEL), Logger::DEBUG,
             "Change password result: return code = %d %s, result code = %d %s", static_cast<int>(rc),
             rc != 0 && !text.empty() ? text.c_str() : "", resultCode,
             resultCode != 0 && !codeText.empty() ? codeText.c_str() : "");
    checkKpasswdResult(rc, resultCode, strings.code, strings.text);
}

}  // namespace vexo
