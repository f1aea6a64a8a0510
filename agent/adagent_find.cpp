// The agent's lookup of a directory object by DN, through the caching
// binding of the DN's domain. Channel "base.adagent".
#include "agent/adagent.h"

#include "binding/dnhelpers.h"
#include "cache/adcachebind.h"
#include "runtime/log.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

namespace {

const vexo::LoggerPtr& findLogger()
{
    static const vexo::LoggerPtr logger = vexo::getLogger("base.adagent");
    return logger;
}

}  // namespace

vexo::ADObject ADAgent::find(const std::string& dn, const char* const* attrs, const vexo::CacheOps& cacheOps)
{
    VEXO_LOG(findLogger(), vexo::Logger::DEBUG, "Find DN: %s (%x)", dn.c_str(), cacheOps);
    std::string domain;
    try {
        domain = vexo::dnToDomain(dn);
    } catch (const VEXOException&) {
        VEXO_LOG(findLogger(), vexo::Logger::WARN, "malformed DN %s passed to find", dn.c_str());
        throw;
    }
    try {
        ADCacheBinding* binding = getBinding(domain);
        // An extended DN is fetched by its GUID.
        const std::string key =
            !dn.empty() && dn[0] == '<' && dn.find(';') != std::string::npos ? getGuidFromExtendedDN(dn) : dn;
        return binding->fetch(key, attrs, "(objectclass=*)", cacheOps, false);
    } catch (const KerberosException& error) {
        if (error.rc() == static_cast<int>(KRB5_REALM_UNKNOWN))
            return vexo::ADObject(static_cast<vexo::ADObjectImpl*>(nullptr));
        throw;
    }
}
