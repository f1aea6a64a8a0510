// Log-in by Kerberos ticket (an AP-REQ, raw or in SPNEGO, to a service of
// this host, checked with the host keytab and a replay cache) and by the
// result of an NTLM log-on done elsewhere. Channel "base.adagent.user".
#include <string>

#include "agent/adagent.h"
#include "agent/aduserauth_internal.h"
#include "adobject/entry_value.h"
#include "krb5/pac.h"
#include "krb5/spnego.h"
#include "objecthelper/pac_update.h"
#include "objecthelper/usergroupsoh.h"
#include "objecthelper/userlookup.h"
#include "runtime/feature.h"
#include "runtime/fips.h"
#include "runtime/osutil.h"
#include "runtime/ulkexcept.h"

using vexo::userauth::AuthContext;
using vexo::userauth::ContextHolder;
using vexo::userauth::LOGIN_OPS;
using vexo::userauth::logger;
using vexo::userauth::message512;
using vexo::userauth::raiseKerberos;

namespace {

struct UnparsedName {
    explicit UnparsedName(krb5_context ctx) : context(ctx) {}
    ~UnparsedName() { krb5_free_unparsed_name(context, text); }
    UnparsedName(const UnparsedName&) = delete;
    UnparsedName& operator=(const UnparsedName&) = delete;
    krb5_context context;
    char* text = nullptr;
};

}  // namespace

vexo::ADObject ADAgent::getKerberosUser(const krb5_data& token, const std::string& service, krb5_data* reply)
{
    const ContextHolder context(krbContext.clone());
    VEXO_LOG(logger(), vexo::Logger::DEBUG, "%s", "Getting user (kerberos)");
    if (reply != nullptr) {
        reply->data = nullptr;
        reply->length = 0;
    }
    int apReqLength = 0;
    const unsigned char* apReqBytes = nullptr;
    vexo::spnegoUnWrap(static_cast<int>(token.length), reinterpret_cast<const unsigned char*>(token.data),
                       &apReqLength, &apReqBytes, vexo::SPNEGO_KERBEROS);
    krb5_data apReq{};
    apReq.data = const_cast<char*>(reinterpret_cast<const char*>(apReqBytes));
    apReq.length = static_cast<unsigned int>(apReqLength);

    vexo::userauth::Principal server(context.get());
    server.parse(service + "/" + vexo::joinedHostName() + "@" + domain, "long sname to princ");

    const std::string keytabName = vexo::userauth::hostKeytabName();
    VEXO_LOG(logger(), vexo::Logger::DEBUG, "Opening Kerberos keytab = '%s'", keytabName.c_str());
    vexo::userauth::Keytab keytab(context.get());
    keytab.open(keytabName);

    AuthContext auth(context.get(), "auth con init");
    krb5_auth_context handle = auth.get();
    krb5_flags apOptions = 0;
    vexo::TicketHolder ticket;
    krb5_error_code code = 0;
    {
        vexo::Lock lock(apReqMutex);
        krb5_rcache rcache = nullptr;
        code = krb5_get_server_rcache(context.get(), krb5_princ_component(context.get(), server.get(), 0), &rcache);
        if (code != 0)
            raiseKerberos(context.get(), code, "get replay cache", __FILE__, __LINE__);
        // The authentication context owns (and closes) the replay cache
        // once it is set; the library only fails that for a null context.
        code = krb5_auth_con_setrcache(context.get(), handle, rcache);
        if (code != 0)
            raiseKerberos(context.get(), code, "set replay cache", __FILE__, __LINE__);
        krb5_ticket* decoded = nullptr;
        code = krb5_rd_req(context.get(), &handle, &apReq, nullptr, keytab.get(), &apOptions, &decoded);
        if (code != 0)
            throw vexo::SystemException(__FILE__, __LINE__, "error decoding kerberos request", static_cast<int>(code));
        ticket.reset(context.get(), decoded);
    }
    // The FIPS policy looks at the ticket's type once the library has read
    // the request (the policy of this system allows every type).
    if (vexo::FipsModeEnabled() && !vexo::FipsEncTypeAllowed(ticket.get()->enc_part.enctype))
        throw vexo::FipsNonCompliantException(
            __FILE__, __LINE__,
            message512("User ticket is encrypted using %d enctype, which is not allowed in FIPS mode.",
                       ticket.get()->enc_part.enctype),
            1);
    VEXO_LOG(logger(), vexo::Logger::DEBUG, "%s", "Kerberos says OK");
    UnparsedName client(context.get());
    code = krb5_unparse_name(context.get(), ticket.get()->enc_part2->client, &client.text);
    if (code != 0)
        raiseKerberos(context.get(), code, "unparse name", __FILE__, __LINE__);
    VEXO_LOG(logger(), vexo::Logger::DEBUG, "%s", "Got user OK");

    if (reply != nullptr && (apOptions & AP_OPTS_MUTUAL_REQUIRED) != 0) {
        code = krb5_mk_rep(context.get(), handle, reply);
        if (code != 0)
            raiseKerberos(context.get(), code, "generate reply", __FILE__, __LINE__);
    }

    vexo::CacheOps ops = LOGIN_OPS;
    vexo::ADObject user = vexo::findUserByADName(client.text, ops, true, false);
    if (user && !vexo::isEmptyObject(user) && !user.attributeExists("_negativeResponse", false)) {
        vexo::PacUpdateOptions options;
        options.SkipValidation = false;
        options.updateGroups = vexo::usePacGroups(user);
        options.updateGroupsPkinit = false;
        options.PACTktExpTimeOp = vexo::msPamPrivEscalationFeatureEnabled() ? vexo::OP_UPDATE : vexo::OP_DELETE;
        options.tktExpTime = 0;
        parsePACInfo(user, ticket, options, ops);
    }
    return user;
}

vexo::ADObject ADAgent::getNTLMUser(const std::string& userName, const std::string& ntlmDomain,
                                    const std::string& validation)
{
    const std::string lookup = ntlmDomain.empty() ? userName : resolveNtlmUserName(userName, ntlmDomain);
    vexo::ADObject user;
    try {
        vexo::CacheOps ops = LOGIN_OPS;
        user = vexo::findUserByName(lookup, ops, true, false);
    } catch (const VEXOException& error) {
        VEXO_LOG(logger(), vexo::Logger::DEBUG, "Unexpected get NTLM user exception: %s", error.what());
    }
    if (!user || vexo::isEmptyObject(user))
        throw BaseException(__FILE__, __LINE__,
                            message512("Unable to get AD object for NTLM user=%s domain=%s", userName.c_str(),
                                       ntlmDomain.c_str()),
                            1008);
    VEXO_LOG(logger(), vexo::Logger::DEBUG, "Found NTLM user %s in AD as %s", lookup.c_str(),
             vexo::entryValue(user, "_dn").c_str());
    if (!validation.empty()) {
        try {
            vexo::PacInfo info;
            vexo::parseNtlmLogonInfo(validation, info);
            vexo::CacheOps ops = LOGIN_OPS;
            updateUserFromPAC(user, info, false, vexo::usePacGroups(user), false, vexo::OP_DELETE, 0, ops);
        } catch (const VEXOException& error) {
            VEXO_LOG(logger(), vexo::Logger::DEBUG, "Failed to decode NTLM PAC: %s", error.what());
        }
    }
    return user;
}
