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
#include "runtime/ulkexcept.h"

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
        if (found && !(found.attributes().empty() && found.serializer() == nullptr))
            return found;
    }
    return found;
}
