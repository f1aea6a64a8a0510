// Tickets in a user's name without the user's password, with the agent's
// own TGT: protocol transition (S4U2Self) read back with the host keytab,
// constrained delegation (S4U2Proxy); and the offline password check
// against a user's prevalidation ticket. Channel "base.adagent.user".
#include "agent/adagent.h"
#include "agent/aduserauth_internal.h"
#include "agent/user_kerberos_name.h"
#include "agent/user_salt.h"
#include "adobject/entry_value.h"
#include "krb5/mit_private.h"
#include "objecthelper/pac_update.h"
#include "runtime/fips.h"
#include "runtime/osutil.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

#include <algorithm>
#include <cstdlib>

using vexo::userauth::AuthContext;
using vexo::userauth::ContextHolder;
using vexo::userauth::logger;
using vexo::userauth::message512;
using vexo::userauth::Principal;
using vexo::userauth::raiseKerberos;

namespace {

// A cache handle closed (never destroyed) with the holder.
struct CacheHandle {
    explicit CacheHandle(krb5_context ctx) : context(ctx) {}
    ~CacheHandle()
    {
        if (cache != nullptr)
            krb5_cc_close(context, cache);
    }
    CacheHandle(const CacheHandle&) = delete;
    CacheHandle& operator=(const CacheHandle&) = delete;
    void resolve(const std::string& name, const char* label)
    {
        const krb5_error_code code = krb5_cc_resolve(context, name.c_str(), &cache);
        if (code != 0) {
            cache = nullptr;
            raiseKerberos(context, code, label, __FILE__, __LINE__);
        }
    }
    krb5_context context;
    krb5_ccache cache = nullptr;
};

// A credentials record the library allocated, freed whole.
struct OwnedCreds {
    explicit OwnedCreds(krb5_context ctx) : context(ctx) {}
    ~OwnedCreds()
    {
        if (creds != nullptr)
            krb5_free_creds(context, creds);
    }
    OwnedCreds(const OwnedCreds&) = delete;
    OwnedCreds& operator=(const OwnedCreds&) = delete;
    krb5_context context;
    krb5_creds* creds = nullptr;
};

[[noreturn]] void raiseKdc(krb5_error_code code, const char* text)
{
    throw KerberosException(static_cast<int>(code), message512("%s", vexo::krb5ErrorText(code, text).c_str()),
                            __FILE__, __LINE__);
}

// S4U2Self credentials for the user to the machine account, with the TGT
// in cacheName; never stored in that cache.
void getS4Ucred(vexo::ADObject& user, krb5_context context, const std::string& cacheName, OwnedCreds& out)
{
    const std::string realm = vexo::toUpper(vexo::loadSetting("domain"));
    const std::string serverName = vexo::machineAccountName() + "@" + realm;
    const std::string serviceName = "host/" + vexo::loadSetting("host") + "@" + realm;
    const std::string userName = vexo::getKerberosName("", user);

    vexo::userauth::CredContents request(context);
    krb5_error_code code = krb5_parse_name(context, userName.c_str(), &request.creds.client);
    if (code != 0)
        raiseKerberos(context, code, "parse s4u user name", __FILE__, __LINE__);
    code = krb5_parse_name(context, serverName.c_str(), &request.creds.server);
    if (code != 0)
        raiseKerberos(context, code, "parse s4u server name", __FILE__, __LINE__);
    // The library's request has no requesting-service argument: the server
    // principal, of the same realm, selects the first TGT.
    Principal service(context);
    service.parse(serviceName, "parse s4u service name");

    CacheHandle cache(context);
    cache.resolve(cacheName, "s4u: getting machine ccache");
    code = krb5_get_credentials_for_user(context, KRB5_GC_NO_STORE | KRB5_GC_FORWARDABLE, cache.cache,
                                         &request.creds, nullptr, &out.creds);
    if (code != 0) {
        if (out.creds != nullptr) {
            krb5_free_creds(context, out.creds);
            out.creds = nullptr;
        }
        raiseKdc(code, "while getting s4u self credentials");
    }
    VEXO_LOG(logger(), vexo::Logger::DEBUG, "%s", "Returning s4u2self credentials");
}

}  // namespace

void ADAgent::getS4U2Self(vexo::ADObject& user, vexo::TicketHolder& ticket)
{
    ContextHolder context(krbContext.clone());
    OwnedCreds creds(context.get());
    getS4Ucred(user, context.get(), machineCCache, creds);

    krb5_ticket* decoded = nullptr;
    {
        AuthContext first(context.get(), "init first s4u auth context");
        vexo::userauth::DataContents apReq(context.get());
        krb5_auth_context firstHandle = first.get();
        krb5_error_code code =
            krb5_mk_req_extended(context.get(), &firstHandle, 0, nullptr, creds.creds, &apReq.data);
        if (code != 0)
            raiseKerberos(context.get(), code, "make s4u ap req", __FILE__, __LINE__);

        AuthContext second(context.get(), "init second s4u auth context");
        krb5_auth_context secondHandle = second.get();
        code = krb5_auth_con_setflags(context.get(), secondHandle, 0);
        if (code != 0)
            raiseKerberos(context.get(), code, "init second s4u auth context", __FILE__, __LINE__);
        code = krb5_rd_req(context.get(), &secondHandle, &apReq.data, nullptr, nullptr, nullptr, &decoded);
        if (code != 0)
            raiseKerberos(context.get(), code, "read s4u self ticket", __FILE__, __LINE__);
    }
    VEXO_LOG(logger(), vexo::Logger::DEBUG, "%s", "Returning s4u2self ticket");
    // The ticket was decoded in the clone: the holder frees both.
    krb5_free_creds(context.get(), creds.creds);
    creds.creds = nullptr;
    ticket.reset(context.release(), decoded, true);
}

void ADAgent::getS4U2Proxy(vexo::ADObject& user, const std::string& service, krb5_creds* result)
{
    ContextHolder context(krbContext.clone());
    OwnedCreds evidence(context.get());
    getS4Ucred(user, context.get(), machineCCache, evidence);

    // The library asks for the impersonated user as the client (the
    // evidence's client) and refuses a reply for another one.
    vexo::userauth::CredContents request(context.get());
    krb5_error_code code = krb5_copy_principal(context.get(), evidence.creds->client, &request.creds.client);
    if (code != 0)
        raiseKerberos(context.get(), code, "parse s4u proxy client name", __FILE__, __LINE__);
    code = krb5_parse_name(context.get(), service.c_str(), &request.creds.server);
    if (code != 0)
        raiseKerberos(context.get(), code, "parse s4u proxy server name", __FILE__, __LINE__);

    CacheHandle cache(context.get());
    cache.resolve(machineCCache, "s4u: getting machine ccache");
    vexo::KerberosTicket ticket(context.get());
    code = krb5_decode_ticket(&evidence.creds->ticket, &ticket.ticket);
    if (code != 0)
        raiseKerberos(context.get(), code, "s4u: decoding ticket", __FILE__, __LINE__);
    ticket.owned = true;

    OwnedCreds proxy(context.get());
    code = krb5_get_credentials_for_proxy(context.get(), KRB5_GC_FORWARDABLE, cache.cache, &request.creds,
                                          ticket.ticket, &proxy.creds);
    if (code != 0) {
        if (proxy.creds != nullptr) {
            krb5_free_creds(context.get(), proxy.creds);
            proxy.creds = nullptr;
        }
        raiseKdc(code, "while getting s4u proxy credentials");
    }
    // The fields move into the caller's record; only the outer one is freed.
    *result = *proxy.creds;
    std::free(proxy.creds);
    proxy.creds = nullptr;
    VEXO_LOG(logger(), vexo::Logger::DEBUG, "%s", "Returning s4u2proxy credentials");
}

void ADAgent::validateUserServiceTicket(const std::string& userName, const std::string& password,
                                        vexo::ADObject user)
{
    if (!user || !user.attributeExists("_userServiceTicket", false))
        throw BaseException(__FILE__, __LINE__,
                            message512("No cached user service ticket was found for '%s'", userName.c_str()),
                            1033);
    const std::string encoded = vexo::entryValue(user, "_userServiceTicket");
    ContextHolder context(krbContext.clone());
    krb5_data data{};
    data.data = const_cast<char*>(encoded.data());
    data.length = static_cast<unsigned int>(encoded.size());
    vexo::KerberosTicket ticket(context.get());
    krb5_error_code code = krb5_decode_ticket(&data, &ticket.ticket);
    if (code != 0)
        raiseKerberos(context.get(), code, "krb5_decode_ticket", __FILE__, __LINE__);
    ticket.owned = true;

    const krb5_enctype type = ticket.ticket->enc_part.enctype;
    if (!vexo::FipsEncTypeAllowed(type))
        throw vexo::FipsNonCompliantException(
            __FILE__, __LINE__,
            message512("User ticket is encrypted using %d enctype, which is not allowed in FIPS mode.", type), 1);

    std::string salt = vexo::entryValue(user, "_userSalt");
    if (!salt.empty())
        VEXO_LOG(logger(), vexo::Logger::DEBUG, "Got saved salt: %s", salt.c_str());
    else
        salt = vexo::calculateSalt(user);
    krb5_data saltData{};
    saltData.data = salt.data();
    saltData.length = static_cast<unsigned int>(salt.size());
    vexo::KerberosKeyblock key(context.get(), type, password, &saltData);
    std::fill(salt.begin(), salt.end(), '\0');

    code = krb5_decrypt_tkt_part(context.get(), &key.key, ticket.ticket);
    if (code == KRB5KRB_AP_ERR_BAD_INTEGRITY) {
        VEXO_LOG(logger(), vexo::Logger::DEBUG, "%s", "Unable to decode saved service ticket for user");
        throw BaseException(__FILE__, __LINE__, "Password does not match cached password", 1030);
    }
    if (code != 0)
        raiseKerberos(context.get(), code, "decrypt_tkt_part", __FILE__, __LINE__);
    VEXO_LOG(logger(), vexo::Logger::DEBUG, "%s", "Successfully decoded saved service ticket for user");
}
