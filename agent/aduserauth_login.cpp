// Log-in by name and password: the user's TGT from the KDC, proved genuine
// by a service ticket to this host that the host keytab decrypts (a KDC
// without the host's key cannot make one); the PAC of that ticket updates
// the user. Only a proved log-in updates the salt, the saved keys and the
// password times. Channel "base.adagent.user".
#include <string>

#include "agent/adagent.h"
#include "agent/aduserauth_internal.h"
#include "agent/user_kerberos_name.h"
#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "credapi/syshealth.h"
#include "krb5/aduser.h"
#include "krb5/krb5cache.h"
#include "krb5/krb5conf.h"
#include "krb5/krb5ext/krb5ext.h"
#include "krb5/memory_ccache.h"
#include "objecthelper/pac_update.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/user_password.h"
#include "objecthelper/usergroupsoh.h"
#include "runtime/feature.h"
#include "runtime/osutil.h"
#include "runtime/properties.h"
#include "runtime/shredder.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

using vexo::userauth::AuthContext;
using vexo::userauth::Keytab;
using vexo::userauth::ContextHolder;
using vexo::userauth::logger;
using vexo::userauth::LOGIN_OPS;
using vexo::userauth::MAX_ENCTYPES;
using vexo::userauth::message512;
using vexo::userauth::raiseKerberos;
using vexo::userauth::YEAR;

namespace {

const vexo::CacheOps REREAD_OPS = 0x10f;

[[noreturn]] void raiseUnavailable(long code)
{
    throw BaseException(__FILE__, __LINE__, message512("%s", vexo::krb5ErrorText(code, "KDC unavailable").c_str()),
                        1019);
}

// "check password:<library text>".
std::string checkPasswordText(long code) { return message512("check password:%s", error_message(code)); }

}  // namespace

vexo::ADObject ADAgent::getPlainTextUser(const std::string& typedName, const std::string& password,
                                         vexo::ADObject& user, krb5_creds* creds)
{
    const std::string name = vexo::fillKerberosName(typedName, user);
    VEXO_LOG(logger(), vexo::Logger::DEBUG, "Getting user (user & pw) %s ", name.c_str());
    const std::string userDomain = vexo::toUpper(vexo::dnToDomain(vexo::entryValue(user, "_dn")));

    bool reachable = false;
    if (isConnected()) {
        reachable = userDomain == vexo::toUpper(domain) || isOutBoundTrust(user, true);
        if (!reachable) {
            ADCacheBinding* binding = getBinding(userDomain);
            reachable = binding != nullptr && binding->isUsable();
        }
    }
    if (!reachable) {
        VEXO_LOG(logger(), vexo::Logger::DEBUG, "%s",
                 "binding state indicates user or joined KDC is unreachable: failing over to cache");
        raiseUnavailable(KRB5_KDC_UNREACH);
    }

    const ContextHolder context(krbContext.clone());
    std::string salt = vexo::entryValue(user, "_userSalt");
    int32_t expiry = 0;
    const int rc = vexo::getCredentialsByName(context.get(), name, password, creds, salt, nullptr, &expiry,
                                              nullptr, YEAR, nullptr);
    if (rc != 0) {
        switch (rc) {
        case KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN:
            throw BaseException(__FILE__, __LINE__, "unknown user", 1001);
        case KRB5KRB_AP_ERR_BAD_INTEGRITY:
        case KRB5KDC_ERR_PREAUTH_FAILED:
            throw BaseException(__FILE__, __LINE__, "bad password", 1030);
        case KRB5KDC_ERR_CLIENT_REVOKED: {
            vexo::ADObject fresh = find(vexo::entryValue(user, "_dn"), vexo::UserObjectHelper::attrList(), REREAD_OPS);
            if (fresh && !vexo::isEmptyObject(fresh))
                user = fresh;
            std::string message;
            const int code = vexo::mapKrbRevokedError(user, message);
            if (code == 1003) {
                VEXO_LOG(logger(), vexo::Logger::DEBUG,
                         "Found nothing wrong with user account for '%s' (Replication delay?). Throwing the "
                         "original Kerberos Revoke Exception",
                         vexo::entryValue(user, "_dn").c_str());
                throw KerberosException(rc, checkPasswordText(rc), __FILE__, __LINE__);
            }
            throw BaseException(__FILE__, __LINE__, message512("%s", message.c_str()), code);
        }
        case KRB5KDC_ERR_KEY_EXP: {
            vexo::ADObject fresh = find(vexo::entryValue(user, "_dn"), vexo::UserObjectHelper::attrList(), REREAD_OPS);
            if (fresh && !vexo::isEmptyObject(fresh))
                user = fresh;
            vexo::updatePasswordTimes(user, dcCache, 0);
            throw BaseException(__FILE__, __LINE__, "password expired", 1012);
        }
        case KRB5KDC_ERR_SVC_UNAVAILABLE:
            VEXO_LOG(logger(), vexo::Logger::WARN, "%s",
                     "The KDC returned KDC_ERR_SVC_UNAVAILABLE, the most likely cause of this is that the KDC "
                     "cannot reach a global catalog");
            raiseUnavailable(rc);
        case KRB5_KDC_UNREACH:
        case KRB5_REALM_CANT_RESOLVE:
            raiseUnavailable(rc);
        default:
            throw KerberosException(rc, checkPasswordText(rc), __FILE__, __LINE__);
        }
    }
    VEXO_LOG(logger(), vexo::Logger::DEBUG, "%s", "Username/password are OK");

    // What the password proved is kept only once the TGT is proved genuine
    // too (or when this host is configured not to prove it).
    const auto keepProved = [&]() {
        if (!salt.empty() && salt != vexo::entryValue(user, "_userSalt"))
            user["_userSalt"] = salt;
        saveUserAuthInfo(name, vexo::getEncTypeFromCreds(context.get(), creds), password, salt, false);
        vexo::updatePasswordTimes(user, nullptr, expiry);
    };
    if (!vexo::userauth::validateKdcEnabled()) {
        keepProved();
        return user;
    }

    krb5_error_code code = krb5_set_default_realm(context.get(), domain.c_str());
    if (code != 0)
        raiseKerberos(context.get(), code, "set default realm", __FILE__, __LINE__);
    VEXO_LOG(logger(), vexo::Logger::DEBUG, "%s", "Setting default TGS etypes to kerberos context ....");
    int32_t types[MAX_ENCTYPES + 1] = {};
    const int count = vexo::getKrb5EncList(types, MAX_ENCTYPES, "");
    krb5_enctype list[MAX_ENCTYPES + 1] = {};
    for (int i = 0; i < count; ++i)
        list[i] = types[i];
    code = krb5_set_default_tgs_enctypes(context.get(), list);
    if (code != 0)
        raiseKerberos(context.get(), code, "set default tgs enctypes", __FILE__, __LINE__);
    if (!password.empty()) {
        VEXO_LOG(logger(), vexo::Logger::DEBUG, "%s", "Setting get init cred callback for verify credentials...");
        vexo::Shredder data(password);
        code = krb5_set_gic_callback(context.get(), gic_with_password_callback, &data,
                                     gic_shredder_callback_data_copy_function,
                                     gic_shredder_callback_data_free_function);
        if (code != 0)
            raiseKerberos(context.get(), code, "set gic callback", __FILE__, __LINE__);
    }

    vexo::TicketHolder ticket;
    try {
        verifyCredentials(context.get(), creds, name, ticket);
        vexo::ResetSubSystemHealth("PwdVerify");
        VEXO_LOG(logger(), vexo::Logger::DEBUG, "%s", "Credentials passed spoofing test.");
    } catch (const KerberosException& error) {
        if ((error.rc() & ~0x40) == KRB5_KDC_UNREACH)
            raiseUnavailable(error.rc());
        if (vexo::msPamPrivEscalationFeatureEnabled() && error.rc() == KRB5KRB_AP_ERR_TKT_EXPIRED)
            VEXO_LOG(logger(), vexo::Logger::DEBUG,
                     "TGT for user %s has very short lifetime, and failed to while verify credential.", name.c_str());
        vexo::SetSubSystemHealth("PwdVerify", error, "Verify credentials");
        VEXO_LOG(logger(), vexo::Logger::DEBUG, "Unable to verify user's credentials: %s", error.what());
        throw;
    } catch (const VEXOException& error) {
        vexo::SetSubSystemHealth("PwdVerify", error, "Verify credentials");
        VEXO_LOG(logger(), vexo::Logger::DEBUG, "Unable to verify user's credentials: %s", error.what());
        throw;
    }
    keepProved();

    if (ticket.get() != nullptr) {
        vexo::PacUpdateOptions options;
        options.SkipValidation = false;
        options.updateGroups = vexo::usePacGroups(user);
        options.updateGroupsPkinit = false;
        options.PACTktExpTimeOp = vexo::msPamPrivEscalationFeatureEnabled() ? vexo::OP_UPDATE : vexo::OP_DELETE;
        options.tktExpTime = static_cast<uint32_t>(creds->times.endtime);
        vexo::CacheOps ops = LOGIN_OPS;
        parsePACInfo(user, ticket, options, ops);
    }
    return user;
}

void ADAgent::verifyCredentials(krb5_context context, krb5_creds* creds, const std::string& principal,
                                vexo::TicketHolder& ticket)
{
    if (!vexo::userauth::verifyCredentialsEnabled()) {
        VEXO_LOG(logger(), vexo::Logger::DEBUG, "%s", "Ignore the verification of user's credentials.");
        return;
    }
    const std::string host = vexo::joinedHostName();
    vexo::userauth::CredContents request(context);
    krb5_error_code code = krb5_parse_name(context, principal.c_str(), &request.creds.client);
    if (code != 0)
        raiseKerberos(context, code, "parse client name", __FILE__, __LINE__);
    code = krb5_parse_name(context, ("host/" + host).c_str(), &request.creds.server);
    if (code != 0)
        raiseKerberos(context, code, "parse server name", __FILE__, __LINE__);

    vexo::MemoryCCache cache(context, request.creds.client);
    cache.store(creds);

    const bool allowWeak = vexo::Props().getBool("krb5.allow.weak.keys", false);
    krb5_creds* service = nullptr;
    code = krb5_get_credentials(context, 0, cache.handle(), &request.creds, &service);
    if (code == KRB5DES_WEAK_KEY) {
        VEXO_LOG(logger(), vexo::Logger::DEBUG, "%s", "krb5_get_credentials 'Weak Key' error - trying again");
        if (service != nullptr)
            krb5_free_creds(context, service);
        service = nullptr;
        code = krb5_get_credentials(context, 0, cache.handle(), &request.creds, &service);
        if (code == KRB5DES_WEAK_KEY && allowWeak) {
            if (service != nullptr)
                krb5_free_creds(context, service);
            VEXO_LOG(logger(), vexo::Logger::INFO, "%s",
                     "Skipping verify credentials because we are allowing 'Weak Key' errors\n");
            return;
        }
    }
    if (code != 0) {
        if (service != nullptr)
            krb5_free_creds(context, service);
        if (code == KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN)
            VEXO_LOG(logger(), vexo::Logger::WARN,
                     "Can't find service %s/%s.  Run hoststat --diag to check for multiple computer accounts with "
                     "the same SPN. Check that the local computer's Active Directory object's servicePrincipalName "
                     "value has not been deleted.  Check for replication errors.",
                     "host", host.c_str());
        throw KerberosException(static_cast<int>(code),
                                message512("%s", vexo::krb5ErrorText(code, "while getting service credentials").c_str()),
                                __FILE__, __LINE__);
    }
    if (service == nullptr) {
        // The library never reports success without credentials; a proof
        // that did not happen is no proof.
        VEXO_LOG(logger(), vexo::Logger::WARN, "%s", "verifyCredentials: Unexpected missing host credentials");
        throw KerberosException(KRB5_CC_NOTFOUND, "verifyCredentials: Unexpected missing host credentials",
                                __FILE__, __LINE__);
    }

    vexo::userauth::DataContents apReq(context);
    {
        AuthContext first(context, "auth_con_init");
        krb5_auth_context handle = first.get();
        krb5_data checksummed{};
        checksummed.data = const_cast<char*>(host.data());
        checksummed.length = static_cast<unsigned int>(host.size());
        code = krb5_mk_req_extended(context, &handle, 0, &checksummed, service, &apReq.data);
        krb5_free_creds(context, service);
        if (code == KRB5DES_WEAK_KEY && allowWeak) {
            VEXO_LOG(logger(), vexo::Logger::INFO, "%s",
                     "Skipping verify credentials because krb5_mk_req_extended returns 'Weak Key' error\n");
            return;
        }
        if (code != 0)
            raiseKerberos(context, code, "mk_req_extended", __FILE__, __LINE__);
    }

    Keytab keytab(context);
    keytab.open(vexo::userauth::hostKeytabName());
    AuthContext second(context, "auth_con_init");
    krb5_auth_context handle = second.get();
    code = krb5_auth_con_setflags(context, handle, 0);
    if (code != 0)
        raiseKerberos(context, code, "auth_con_init", __FILE__, __LINE__);
    krb5_ticket* decoded = nullptr;
    code = krb5_rd_req(context, &handle, &apReq.data, nullptr, keytab.get(), nullptr, &decoded);
    if (code == KRB5DES_WEAK_KEY && allowWeak) {
        VEXO_LOG(logger(), vexo::Logger::DEBUG, "%s", "Ignoring krb5_rd_req 'Weak Key' return code");
        code = 0;
    }
    if (code != 0)
        raiseKerberos(context, code, "rd_req", __FILE__, __LINE__);
    ticket.reset(context, decoded);
}
