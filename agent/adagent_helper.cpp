// What the object helpers ask of the agent (HelperAgent) beyond its
// bindings: user names, NTLM domains and the PAC of S4U2Self tickets.
#include <krb5/krb5.h>

#include "agent/adagent.h"
#include "cache/adcachebind.h"
#include "agent/user_kerberos_name.h"
#include "msrpc/ntlmdomainmap.h"
#include "objecthelper/pac_update.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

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
