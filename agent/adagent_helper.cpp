// What the object helpers ask of the agent (HelperAgent) beyond its
// bindings: user names and NTLM domains.
#include <krb5/krb5.h>

#include "agent/adagent.h"
#include "adnames/adnames.h"
#include "runtime/log.h"
#include "cache/adcachebind.h"
#include "agent/user_kerberos_name.h"
#include "agent/user_salt.h"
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

std::string ADAgent::saltByName(const std::string& name) { return vexo::calculateSaltByName(name); }

std::string ADAgent::ntlmDomainOf(const std::string& adDomain)
{
    if (!ntlmDomainMap)
        return std::string();
    return ntlmDomainMap->getNtlmDomain(adDomain);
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
