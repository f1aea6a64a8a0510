// A user's password changed over kpasswd (by the user, proving the old
// one, or reset by an administrator), then the agent's view of the user
// brought up to date: the password times from a TGT with the new password,
// the saved keys renewed or forgotten, the object cache. Channel
// "base.adagent.user".
#include <algorithm>
#include <string>

#include "agent/adagent.h"
#include "agent/aduserauth_internal.h"
#include "agent/user_kerberos_name.h"
#include "adobject/entry_value.h"
#include "cache/vexocache.h"
#include "krb5/aduser.h"
#include "krb5/krb5cache.h"
#include "krb5/krb5keytab.h"
#include "krb5/memory_ccache.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/user_password.h"
#include "runtime/shredder.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

using vexo::userauth::ContextHolder;
using vexo::userauth::logger;
using vexo::userauth::message512;
using vexo::userauth::raiseKerberos;
using vexo::userauth::YEAR;

namespace {

const krb5_deltat CHANGE_LIFETIME = 300;
const int32_t FALLBACK_EXPIRY = 1209600;
const vexo::CacheOps CHANGE_REREAD_OPS = 2;
const vexo::CacheOps PREPARE_OPS = 7;

// The user's object read again by "_dn" after the change.
vexo::ADObject reread(ADAgent& agent, vexo::ADObject& user)
{
    vexo::ADObject fresh =
        agent.find(vexo::entryValue(user, "_dn"), vexo::UserObjectHelper::attrList(), CHANGE_REREAD_OPS);
    return fresh && !vexo::isEmptyObject(fresh) ? fresh : user;
}

std::string dataText(const krb5_data& data)
{
    return data.data != nullptr ? std::string(data.data, data.length) : std::string();
}

}  // namespace

vexo::ADObject ADAgent::changeUserPassword(const std::string& userName, const std::string& newPassword,
                                           const std::string& oldPassword, krb5_creds* creds)
{
    vexo::ADObject user;
    const std::string name = vexo::fillKerberosName(userName, user);
    VEXO_LOG(logger(), vexo::Logger::INFO, "Changing password for %s: ", name.c_str());
    user["_preferAdLogin"] = true;
    if (dcCache != nullptr)
        dcCache->store(user);

    const std::string userDomain = vexo::dnToDomain(vexo::entryValue(user, "_dn"));
    const ContextHolder context(krbContext.clone());
    int32_t expiry = 0;
    int e = 0;
    {
        vexo::userauth::CredContents change(context.get());
        try {
            setKPasswdServer(userDomain);
            std::string salt = vexo::entryValue(user, "_userSalt");
            const int rc = vexo::getCredentialsByName(context.get(), name, oldPassword, &change.creds, salt,
                                                      "kadmin/changepw", nullptr, nullptr, CHANGE_LIFETIME, nullptr);
            if (rc != 0)
                throw KerberosException(rc, message512("%s", error_message(rc)), __FILE__, __LINE__);
            {
                vexo::Shredder scratch(newPassword);
                vexo::changeKrb5Password(context.get(), &change.creds, scratch.str());
            }
            user = reread(*this, user);
            salt = vexo::entryValue(user, "_userSalt");
            e = vexo::getCredentialsByName(context.get(), name, newPassword, creds, salt, nullptr, &expiry, nullptr,
                                           YEAR, nullptr);
            clearForcedKdc();
        } catch (const VEXOException&) {
            clearForcedKdc();
            throw;
        }
    }
    if (e == 0) {
        vexo::updatePasswordTimes(user, nullptr, expiry);
        saveUserAuthInfo(name, vexo::getEncTypeFromCreds(context.get(), creds), newPassword, "", false);
    } else {
        VEXO_LOG(logger(), vexo::Logger::WARN, "Problem retrieving credentials after password change: %s",
                 vexo::krb5ErrorText(e, "check password").c_str());
        vexo::updatePasswordTimes(user, nullptr, FALLBACK_EXPIRY);
    }
    vexo::ADObject none(static_cast<vexo::ADObjectImpl*>(nullptr));
    vexo::ADObjectHelper::instance().prepare(user, none, PREPARE_OPS);
    if (dcCache != nullptr)
        dcCache->store(user);
    VEXO_LOG(logger(), vexo::Logger::DEBUG, "Stored user object for '%s'", userName.c_str());
    return user;
}

vexo::ADObject ADAgent::setUserPassword(const std::string& userName, const std::string& newPassword,
                                        krb5_ccache adminCache)
{
    vexo::ADObject user;
    const std::string name = vexo::fillKerberosName(userName, user);
    const ContextHolder context(krbContext.clone());
    vexo::userauth::Principal admin(context.get());
    krb5_error_code code = krb5_cc_get_principal(context.get(), adminCache, admin.out());
    if (code != 0) {
        *admin.out() = nullptr;
        raiseKerberos(context.get(), code, "get admin principal", __FILE__, __LINE__);
    }
    if (logger()->isLevelEnabled(vexo::Logger::INFO)) {
        char* adminText = nullptr;
        code = krb5_unparse_name(context.get(), admin.get(), &adminText);
        if (code != 0)
            throw KerberosException(code, message512("%s", vexo::krb5ErrorText(code, "unparse name").c_str()),
                                    __FILE__, __LINE__);
        VEXO_LOG(logger(), vexo::Logger::INFO, "%s setting password for %s", adminText, name.c_str());
        krb5_free_unparsed_name(context.get(), adminText);
    }
    vexo::userauth::Principal target(context.get());
    target.parse(name, "parse user name");

    int resultCode = 0;
    vexo::userauth::DataContents resultCodeText(context.get());
    vexo::userauth::DataContents resultText(context.get());
    {
        vexo::Shredder scratch(newPassword);
        code = krb5_set_password_using_ccache(context.get(), adminCache, const_cast<char*>(scratch.c_str()),
                                              target.get(), &resultCode, &resultCodeText.data, &resultText.data);
    }
    if (code == KRB5KRB_AP_ERR_MODIFIED)
        throw BaseException(__FILE__, __LINE__, "password change rejected", 1014);
    if (code != 0)
        throw KerberosException(code, message512("%s", error_message(code)), __FILE__, __LINE__);
    if (resultCode == 4)
        throw BaseException(__FILE__, __LINE__, "password policy not matched", 1013);
    if (resultCode != 0) {
        const std::string codeText = dataText(resultCodeText.data);
        const std::string detail = dataText(resultText.data);
        char message[512];
        std::snprintf(message, sizeof message, "%.*s%s%.*s", static_cast<int>(codeText.size()), codeText.data(),
                      detail.empty() ? "" : ": ", static_cast<int>(detail.size()), detail.data());
        throw KerberosException(resultCode, message, __FILE__, __LINE__);
    }
    // The reset may answer a compromise: no key of the old password stays
    // usable for renewal, whatever the TGT below gives.
    clearAllUserAuthInfo(name);

    user = reread(*this, user);
    std::string salt = vexo::entryValue(user, "_userSalt");
    int32_t expiry = 0;
    vexo::userauth::CredContents fresh(context.get());
    const int x = vexo::getCredentialsByName(context.get(), name, newPassword, &fresh.creds, salt, nullptr, &expiry,
                                             nullptr, CHANGE_LIFETIME, nullptr);
    if (x == 0) {
        vexo::updatePasswordTimes(user, dcCache, expiry);
        clearUserAuthInfo(name, vexo::getEncTypeFromCreds(context.get(), &fresh.creds));
    } else if (x == KRB5KDC_ERR_CLIENT_REVOKED) {
        VEXO_LOG(logger(), vexo::Logger::DEBUG, "%s",
                 vexo::krb5ErrorText(x, "Disabled user failed password check:").c_str());
        vexo::updatePasswordTimes(user, dcCache, FALLBACK_EXPIRY);
    } else {
        VEXO_LOG(logger(), vexo::Logger::WARN, "Problem retrieving credentials after password change: %s",
                 vexo::krb5ErrorText(x, "check password").c_str());
        vexo::updatePasswordTimes(user, dcCache, FALLBACK_EXPIRY);
    }
    return user;
}

vexo::ADObject ADAgent::setUserPassword(const std::string& userName, const std::string& newPassword,
                                        const std::string& adminName, const std::string& adminPassword)
{
    vexo::ADObject admin(static_cast<vexo::ADObjectImpl*>(nullptr));
    std::string principalName;
    try {
        principalName = vexo::fillKerberosName(adminName, admin);
    } catch (const BaseException& error) {
        if (error.rc() != 1008)
            throw;
        const auto at = adminName.find('@');
        const std::string account = at == std::string::npos ? std::string() : adminName.substr(0, at);
        const std::string realm = at == std::string::npos ? std::string() : adminName.substr(at + 1);
        if (isAltUpnSuffix(realm) != 0 || !isOutboundOnlyTrust(realm, true))
            throw;
        principalName = account + "@" + vexo::toUpper(realm);
        VEXO_LOG(logger(), vexo::Logger::DEBUG, "%s is from outbound trust domain.", principalName.c_str());
    }
    const ContextHolder context(krbContext.clone());
    vexo::userauth::Principal principal(context.get());
    principal.parse(principalName, "parse name");
    vexo::MemoryCCache cache(context.get(), principal.get());
    std::string salt = vexo::entryValue(admin, "_userSalt");
    vexo::userauth::CredContents creds(context.get());
    const int rc = vexo::getCredentialsByName(context.get(), principalName, adminPassword, &creds.creds, salt,
                                              nullptr, nullptr, nullptr, YEAR, nullptr);
    if (rc != 0)
        throw BaseException(__FILE__, __LINE__, "Administrator name or password is incorrect", 1001);
    cache.store(&creds.creds);
    return setUserPassword(userName, newPassword, cache.handle());
}
