// What the object helpers ask of the agent (HelperAgent) beyond its
// bindings: user names, NTLM domains and the PAC of S4U2Self tickets.
#include <krb5/krb5.h>

#include "agent/adagent.h"
#include "cache/adcachebind.h"
#include "agent/user_kerberos_name.h"
#include "msrpc/ntlmdomainmap.h"
#include "objecthelper/pac_update.h"
#include "runtime/ulkexcept.h"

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
    if (dcBinding == nullptr || name.empty())
        return vexo::ADObject(static_cast<vexo::ADObjectImpl*>(nullptr));
    if (name.find('@') != std::string::npos)
        return dcBinding->fetchByName(category, "userPrincipalName", name, unixOnly, cacheOps, nullptr);
    const std::size_t slash = name.find('\\');
    const std::string sam = slash == std::string::npos ? name : name.substr(slash + 1);
    return dcBinding->fetchByName(category, "sAMAccountName", sam, unixOnly, cacheOps, nullptr);
}
