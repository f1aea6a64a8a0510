// The caching binding's ranged values: every value of one (large) attribute
// of an object, kept in the cached copy and read again only when the
// object changed.
#include "cache/adcachebind.h"

#include "cache/adcachebind_internal.h"
#include "cache/binding_helpers.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "cache/vexocache_internal.h"

using vexo::ADObject;
using vexo::CacheOps;

void ADCacheBinding::getAttributeValues(ADObject& object, const std::string& attr, bool keepExtendedDN,
                                        const CacheOps& cacheOps)
{
    const std::string dn = vexo::dnForLog(object);
    bool cachedAttempt = false;
    if ((cacheOps & vexo::CACHE_OPS_READ) != 0) {
        if ((cacheOps & vexo::CACHE_OPS_CACHE_ONLY) != 0 && !vexo::NoCacheMode::isSet())
            return;
        if (object.attributeExists(attr, true)) {
            if (!objectHelper->expired(object, cacheOps)) {
                VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::DEBUG, "getAttributes %s (%s) returned from cache",
                         dn.c_str(), attr.c_str());
                return;
            }
            // Unchanged since it was cached: the values kept are current.
            const std::string usn = object.attributeExists("uSNChanged", true) ? vexo::firstValue(object, "uSNChanged")
                                                                               : std::string("X");
            const std::string guidDN = object.getGuid().toExtendedDN();
            const AttrList attrs = objectHelper->attrListForCategory(object.getCategory());
            object = fetch(guidDN, attrs, "(objectclass=*)", false);
            if (vexo::isEmptyObject(object))
                throw LDAPException(__FILE__, __LINE__, "object has been deleted", 32);
            if (vexo::firstValue(object, "uSNChanged") == usn) {
                VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::DEBUG, "getAttributes %s (%s) returned from cache",
                         dn.c_str(), attr.c_str());
                return;
            }
            cachedAttempt = true;
        }
    }

    try {
        VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::DEBUG, "LDAP getAttributeValues %s (%s)", dn.c_str(),
                 attr.c_str());
        ADHealingBinding::getAttributeValues(object, attr, keepExtendedDN);
        if ((cacheOps & vexo::CACHE_OPS_WRITE) != 0)
            cacheUpdate(object);
    } catch (const std::exception& error) {
        if (!vexo::isDirectoryFailure(error))
            throw;
        if (isServerUnavailable(&error)) {
            // The values of the cached copy are the best there is.
            if (!cachedAttempt) {
                VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::WARN, "getAttributeValues %s (%s) LDAP unavailable",
                         dn.c_str(), attr.c_str());
                throw;
            }
        } else if (vexo::isNoSuchObject(error)) {
            cacheFlush(object);
            vexo::Guid guid;
            ADObject negative = negativeObject(dn, guid, "NotFound");
            cacheStore(negative);
            throw;
        } else {
            VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::WARN, "getAttributeValues %s (%s) unexpected error: %s",
                     dn.c_str(), attr.c_str(), error.what());
            throw;
        }
    }

    if (vexo::cacheBindEnabled(vexo::Logger::DEBUG)) {
        const int count = object.attributeExists(attr, true) ? static_cast<int>(object[attr].size()) : 0;
        VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::DEBUG, "Fetched %d %s(s) of %s.", count, attr.c_str(),
                 dn.c_str());
    }
}
