// The agent's lookup of a directory object by DN, through the caching
// binding of the DN's domain. Channel "base.adagent".
#include "agent/adagent.h"

#include "binding/dnhelpers.h"
#include "cache/adcachebind.h"
#include "runtime/log.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"
#include "wire/guid.h"
#include "adobject/entry_value.h"
#include "cache/vexocache.h"
#include "cache/nocachemode.h"
#include "cache/binding_helpers.h"

namespace {

const vexo::LoggerPtr& findLogger()
{
    static const vexo::LoggerPtr logger = vexo::getLogger("base.adagent");
    return logger;
}

// The LDAP referral result code.
constexpr int LDAP_REFERRAL_RC = 10;

vexo::ADObject noObject() { return vexo::ADObject(static_cast<vexo::ADObjectImpl*>(nullptr)); }

}  // namespace

vexo::ADObject ADAgent::find(const std::string& dn, const char* const* attrs, const vexo::CacheOps& cacheOps)
{
    VEXO_LOG(findLogger(), vexo::Logger::DEBUG, "Find DN: %s (%x)", dn.c_str(), cacheOps);
    if (dn.rfind("<GUID=", 0) == 0 && dn.find(';') == std::string::npos) {
        const vexo::GuidBytes bytes = dn.size() == 32 ? vexo::guidFromString(dn) : vexo::guidFromExtendedDN(dn);
        return find(vexo::Guid(bytes), attrs, cacheOps);
    }
    // SID references are read over the joined domain's controllers only.
    if (dn.rfind("<SID=", 0) == 0)
        return dcBinding != nullptr ? dcBinding->fetch(dn, attrs, "(objectclass=*)", cacheOps, false) : noObject();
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
            return noObject();
        throw;
    }
}

vexo::ADObject ADAgent::findSpecialDN(const std::string& key, const char* const* attrs, const vexo::CacheOps& cacheOps)
{
    if (dcBinding == nullptr)
        return noObject();
    return dcBinding->fetch(key, attrs, "(objectclass=*)", cacheOps, false);
}

vexo::ADObject ADAgent::find(const vexo::Guid& guid, const char* const* attrs, const vexo::CacheOps& cacheOps)
{
    const vexo::LoggerPtr& logger = findLogger();
    const std::string hex = vexo::guidToHex(guid.bytes());
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Find GUID: %s (%x)", hex.c_str(), cacheOps);
    const std::string key = guid.toExtendedDN();
    if (dcCache == nullptr || (cacheOps & 0x1) == 0)
        return findSpecialDN(key, attrs, cacheOps);
    vexo::ADObject cached = dcCache->fetch(guid);
    if (!vexo::NoCacheMode::isSet() && (cacheOps & 0x40) != 0)
        return cached;
    if (vexo::isEmptyObject(cached))
        return findSpecialDN(key, attrs, cacheOps);
    // The domain helper's rule, as the caching binding asks it.
    vexo::BindingHelpers* helpers = vexo::bindingHelpers();
    if (helpers != nullptr && !helpers->adObjectHelper().expired(cached, cacheOps))
        return cached;
    if (cached.attributeExists("_negativeResponse", false)) {
        flushFromItsCache(cached);
        return noObject();
    }
    if (cached.attributeExists("_FakeObject", false)) {
        if (cached.getCategory() == "Group") {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "Flushing fake group object ' %s' from cache.",
                     vexo::entryValue(cached, "_dn").c_str());
            flushFromItsCache(cached);
        }
        return noObject();
    }
    try {
        ADCacheBinding* binding = getBinding(getDomainFromDN(vexo::entryValue(cached, "_dn")));
        vexo::ADObject fetched = binding->fetch(key, attrs, "(objectclass=*)", cacheOps, false);
        if (!vexo::isEmptyObject(fetched) && fetched.getGuid() != guid) {
            const std::string got = vexo::guidToHex(fetched.getGuid().bytes());
            VEXO_LOG(logger, vexo::Logger::DEBUG, "Find GUID %s: got %s", hex.c_str(), got.c_str());
            if (!cached.attributeExists("_AltKey", false))
                VEXO_LOG(logger, vexo::Logger::INFO, "Find GUID %s: got %s: not secondary user", hex.c_str(),
                         got.c_str());
            return noObject();
        }
        return fetched;
    } catch (const KerberosException& error) {
        if (error.rc() == static_cast<int>(KRB5_REALM_UNKNOWN)) {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "caught KRB5_REALM_UNKNOWN: return cached object");
            return cached;
        }
        VEXO_LOG(logger, vexo::Logger::DEBUG, "rethrow kerberos expection %d", error.rc());
        throw;
    } catch (const LDAPException& error) {
        if (error.rc() == LDAP_REFERRAL_RC) {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "object %s not found due to replication delay or deletion",
                     guid.toString().c_str());
            return noObject();
        }
        VEXO_LOG(logger, vexo::Logger::DEBUG, "rethrow ldap expection %d", error.rc());
        throw;
    } catch (...) {
        VEXO_LOG(logger, vexo::Logger::DEBUG, "caught unknown exception");
        throw;
    }
}

void ADAgent::flushFromItsCache(vexo::ADObject& object)
{
    vexo::VexoCache* cache = object.getCache() != nullptr ? object.getCache() : dcCache;
    cache->flush(object);
}

ADCacheBinding* ADAgent::agentGCBinding()
{
    return gcBinding != nullptr ? gcBinding : getBinding("$");
}

vexo::ADObject ADAgent::findbyAttr(ADCacheBinding* binding, ADCacheBinding* gc, const std::string& category,
                                   const std::string& attr, const std::string& value, const char* const* attrs,
                                   const vexo::CacheOps& cacheOps)
{
    for (ADCacheBinding* where : {binding, gc}) {
        if (where == nullptr)
            continue;
        const vexo::ADObjectList found = where->searchByName(category, attr, value, cacheOps, attrs);
        for (vexo::ADObject& object : *found) {
            if (!vexo::isEmptyObject(object))
                return object;
        }
    }
    return noObject();
}
