// What the object helpers ask of the agent (HelperAgent) beyond its
// bindings: user names, NTLM domains and the PAC of S4U2Self tickets.
#include <krb5/krb5.h>

#include "agent/adagent.h"
#include "adnames/adnames.h"
#include "runtime/log.h"
#include "cache/adcachebind.h"
#include "agent/user_kerberos_name.h"
#include "msrpc/ntlmdomainmap.h"
#include "objecthelper/pac_update.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

namespace {

vexo::LoggerPtr helperLogger() { return vexo::getLogger("base.adagent"); }

}  // namespace

std::string ADAgent::getKerberosName(const std::string& userName, vexo::ADObject user)
{
    return vexo::getKerberosName(userName, std::move(user));
}

std::string ADAgent::ntlmDomainOf(const std::string& adDomain)
{
    if (!ntlmDomainMap)
        return std::string();
    return ntlmDomainMap->getNtlmDomain(adDomain);
}

void ADAgent::getS4U2Self(vexo::ADObject&, vexo::TicketHolder&)
{
    throw KerberosException(KRB5_PLUGIN_OP_NOTSUPP, "S4U2Self is not available yet", __FILE__, __LINE__);
}

void ADAgent::parsePACInfo(vexo::ADObject&, vexo::TicketHolder&, const vexo::PacUpdateOptions&, vexo::CacheOps&)
{
    throw KerberosException(KRB5_PLUGIN_OP_NOTSUPP, "PAC parsing is not available yet", __FILE__, __LINE__);
}

void ADAgent::verifyCredentials(krb5_context, krb5_creds*, const std::string& principal, vexo::TicketHolder&)
{
    throw KerberosException(KRB5_PLUGIN_OP_NOTSUPP, "verifying the credentials of " + principal +
                                                        " is not available yet",
                            __FILE__, __LINE__);
}

vexo::ADObject ADAgent::findObject(const std::string& name, const std::string& category, bool unixOnly,
                                   vexo::CacheOps& cacheOps)
{
    const vexo::ADNames names(this, name);
    vexo::ADObject found(static_cast<vexo::ADObjectImpl*>(nullptr));
    for (const vexo::ADNameFormPtr& form : names.forms) {
        if (!form->blockReason.empty())
            continue;
        ADCacheBinding* binding = dcBinding;
        if (!form->domain.empty()) {
            try {
                binding = getBinding(form->domain);
            } catch (const VEXOException&) {
                binding = nullptr;
            }
        }
        if (binding == nullptr) {
            VEXO_LOG(helperLogger(), vexo::Logger::DEBUG, "No DC Binding or GC Binding available.");
            continue;
        }
        switch (form->type) {
        case vexo::ADNAME_NTLM:
        case vexo::ADNAME_SAMDOM:
        case vexo::ADNAME_SAM:
            found = binding->fetchByName(category, "sAMAccountName", form->name, unixOnly, cacheOps, nullptr);
            break;
        case vexo::ADNAME_UPN:
        case vexo::ADNAME_ALTUPN:
            found = binding->fetchByName(category, "userPrincipalName", form->name, unixOnly, cacheOps, nullptr);
            break;
        case vexo::ADNAME_FQDN:
        case vexo::ADNAME_GUID:
        case vexo::ADNAME_SID:
            found = find(form->name, nullptr, cacheOps);
            break;
        default:
            break;
        }
        if (!vexo::isEmptyObject(found))
            return found;
    }
    return found;
}

vexo::ADObject ADAgent::findPrincipal(const std::string& name, bool unixOnly, vexo::CacheOps& cacheOps)
{
    vexo::ADObject result;
    const std::string value = vexo::toLower(vexo::Props().get("agentrix.user.computers", ""));
    const bool computers = value != "false" && value != "no" && value != "0";
    try {
        return findObject(name, computers ? "user" : "Person", unixOnly, cacheOps);
    } catch (const VEXOException& error) {
        VEXO_LOG(vexo::getLogger("base.adagent"), vexo::Logger::DEBUG,
                 "Find Security Principal user/computer (%s) failed: %s", name.c_str(), error.what());
        const auto* base = dynamic_cast<const BaseException*>(&error);
        if (base && error.rc() == 1036)
            throw;
    }
    return result;
}

void ADAgent::parseName(std::string& name, std::string& domain)
{
    const std::string original = name;
    if (name.find("DC=") != std::string::npos) {
        domain = vexo::dnToDomain(name);
    } else if (!splitUpn(original, name, domain, false)) {
        std::string ntlmDomain;
        splitNtlmName(original, name, ntlmDomain, domain, false);
    }
    VEXO_LOG(vexo::getLogger("base.adagent"), vexo::Logger::TRACE, "parseName: original=%s name=%s domain=%s",
             original.c_str(), name.c_str(), domain.c_str());
}
