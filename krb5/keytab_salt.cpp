// The salt the KDC uses for an account, learnt without proving knowledge
// of the password: keys derived with any other salt would not match the
// KDC's.
#include <string>
#include <vector>

#include "krb5/krb5_channels.h"
#include "krb5/krb5_defaults.h"
#include "krb5/krb5ext/krb5ext.h"
#include "krb5/krb5keytab.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"

namespace vexo {

namespace {

struct UnparsedName {
    krb5_context context;
    char* text = nullptr;
    ~UnparsedName()
    {
        if (text != nullptr) {
            krb5_free_unparsed_name(context, text);
        }
    }
};

}  // namespace

std::vector<krb5_enctype> saltRequestTypes()
{
    const auto names = Props().getValueList(PN::AGENTRIX_KRB5_TKT_ENCRYPTION_TYPES, DEFAULT_ENCTYPES);
    std::vector<krb5_enctype> types;
    const size_t limit = static_cast<size_t>(krb5_max_enctypes()) + 1;
    for (const std::string& name : *names) {
        int type = 0;
        if (!EncStrToEncType(name, type)) {
            continue;
        }
        if (type == ENCTYPE_AES256_CTS_HMAC_SHA1_96 || type == ENCTYPE_AES128_CTS_HMAC_SHA1_96 ||
            type == ENCTYPE_DES_CBC_MD5 || type == ENCTYPE_DES_CBC_CRC) {
            if (types.size() == limit) {
                break;  // the request holds no more
            }
            types.push_back(type);
        }
    }
    return types;
}

krb5_error_code GetSaltFromKDC(krb5_context context, krb5_principal principal, KerberosData& salt)
{
    UnparsedName name{context};
    krb5_error_code code = krb5_unparse_name(context, principal, &name.text);
    if (code != 0) {
        name.text = nullptr;
        VEXO_LOG(keytabLogger(), Logger::WARN, "GetSaltFromKDC failed: %s",
                 krb5ErrorText(code, "unparse name").c_str());
        return code;
    }
    VEXO_LOG(keytabLogger(), Logger::DEBUG, "GetSaltFromKDC for %s", name.text);
    salt.clear();
    krb5_get_init_creds_opt options;
    krb5_get_init_creds_opt_init(&options);
    krb5_get_init_creds_opt_set_salt(&options, &salt.data);
    std::vector<krb5_enctype> types = saltRequestTypes();
    krb5_get_init_creds_opt_set_etype_list(&options, types.data(), static_cast<int>(types.size()));
    krb5_get_init_creds_opt_set_change_password_prompt(&options, 0);
    code = krb5_get_principal_salt(context, principal, &options);
    if (code != 0) {
        VEXO_LOG(keytabLogger(), Logger::DEBUG, "getUserSalt failed: %s", krb5ErrorText(code, "get creds").c_str());
        return code;
    }
    if (salt.data.length > 0) {
        const std::string text(salt.data.data, salt.data.length);
        VEXO_LOG(keytabLogger(), Logger::DEBUG, "GetSaltFromKDC returns: %s", text.c_str());
    }
    return 0;
}

}  // namespace vexo
