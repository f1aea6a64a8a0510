// The caching binding's cached fetch: the cache step with freshness,
// negative entries and the uSNChanged test, the directory step, the merge
// and store of what the directory answered, and the stale answer when the
// directory fails.
#include "cache/adcachebind.h"

#include "cache/adcachebind_internal.h"
#include "cache/binding_helpers.h"
#include "cache/nocachemode.h"
#include "cache/null_object.h"
#include "cache/vexocache.h"
#include "wire/dn.h"

#include <ctime>

using vexo::ADObject;
using vexo::CacheOps;

namespace {

constexpr const char* kDefaultFilter = "(objectclass=*)";
// Names looked up on every cached read, made once.
const std::string kNegativeResponse = "_negativeResponse";
const std::string kFakeObject = "_FakeObject";
const std::string kAltKey = "_AltKey";
const std::string kUsnChanged = "uSNChanged";

using vexo::cache_detail::nullObject;

bool negativeEntry(ADObject& object) { return object && object.attributeExists(kNegativeResponse, true); }

}  // namespace

void ADCacheBinding::merge(ADObject& fresh, ADObject& base, const CacheOps& cacheOps)
{
    if ((cacheOps & vexo::CACHE_OPS_PRESERVE) != 0) {
        m_helpers->objectHelper().preserveCachedAttrs(fresh, base, cacheOps);
        return;
    }
    const CacheOps fixed = vexo::CACHE_OPS_PREPARE_FIXED;
    const bool useFixed = (cacheOps & vexo::CACHE_OPS_PREPARE_FIXED_SET) != 0 && !vexo::NoCacheMode::isSet();
    objectHelper->prepare(fresh, base, useFixed ? fixed : cacheOps);
}

ADObject ADCacheBinding::fetch(const std::string& dn, AttrList attrs, const std::string& filter,
                               const CacheOps& cacheOps, bool keepExtendedDN)
{
    const bool gc = isGC();
    uint32_t attrId = m_helpers->attrListId(attrs);
    VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::DEBUG, "fetch %s attrs = %x (cacheOps=%x, GC=%d)", dn.c_str(),
             attrId, cacheOps, gc ? 1 : 0);
    vexo::OwnedAttrList widened;
    if ((cacheOps & vexo::CACHE_OPS_WRITE) != 0 && (cacheOps & vexo::CACHE_OPS_WIDEN) != 0) {
        widened.reset(m_helpers->allAttrListPlus(attrs));
        attrs = widened.get();
        attrId = m_helpers->attrListId(attrs);
        VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::DEBUG, "fetch %s attrs = %x (cacheOps=%x, GC=%d)",
                 dn.c_str(), attrId, cacheOps, gc ? 1 : 0);
    }

    ADObject cached = nullObject();
    ADObject mergeBase = nullObject();
    bool inPlay = false;
    std::string directoryDN = dn;
    std::string directoryFilter = filter;

    const bool synthetic = vexo::isSyntheticDN(dn);
    if ((synthetic || (cacheOps & vexo::CACHE_OPS_READ) != 0) && filter == kDefaultFilter) {
        cached = cacheFetch(objectHelper->indexOf(dn));
        // Objects the agent made up are never asked of the directory.
        if (synthetic)
            return cached;
        if ((cacheOps & vexo::CACHE_OPS_CACHE_ONLY) != 0 && !vexo::NoCacheMode::isSet())
            return cached;
        if (cached) {
            if (cached.attributeExists(kFakeObject, false))
                return cached;
            if (cached.attributeExists(kAltKey, true))
                directoryDN = std::string(cached["_dn"]);
            mergeBase = cached;
            const bool stale = objectHelper->expired(cached, cacheOps);
            if (negativeEntry(cached)) {
                mergeBase = nullObject();
            } else if (stale && (cacheOps & vexo::CACHE_OPS_USN_CHECK) != 0 && !objectHelper->mustRefresh(cached) &&
                       cached.attributeExists(kUsnChanged, true) &&
                       m_helpers->adObjectHelper().cachedAttributesMatch(cached, attrs)) {
                // Ask only whether the object changed: an unchanged one
                // matches nothing and costs no attributes.
                if (cached.getUsn() == 0)
                    cached.setUsn(cached[kUsnChanged].toInt64());
                directoryFilter = "(!(uSNChanged=" + std::to_string(cached.getUsn()) + "))";
                inPlay = true;
            }
            if (!inPlay) {
                if (!stale && m_helpers->adObjectHelper().cachedAttributesMatch(cached, attrs))
                    return mergeBase;
                inPlay = true;
            }
        }
    }

    try {
        ADObject fresh = ADHealingBinding::fetch(directoryDN, attrs, directoryFilter, keepExtendedDN);
        if (fresh) {
            fresh["_AttrHash"] = static_cast<unsigned int>(attrId);
            merge(fresh, mergeBase, cacheOps);
            if ((cacheOps & vexo::CACHE_OPS_WRITE) != 0) {
                if (inPlay && cached && !(cached.getGuid() == fresh.getGuid()))
                    cacheFlush(cached);
                cacheStore(fresh);
            }
            // Not in the stored record: only this answer came from the
            // directory.
            fresh["_ObjRefreshedFromAD"] = true;
            return fresh;
        }
        if (!inPlay)
            return nullObject();
        if (!mergeBase) {
            // A negative entry, and the directory still has nothing for the
            // DN: the entry lives on.
            if ((cacheOps & vexo::CACHE_OPS_READ) != 0 && (cacheOps & vexo::CACHE_OPS_WRITE) != 0) {
                cached.setAcquired(static_cast<int64_t>(std::time(nullptr)));
                cacheUpdate(cached);
            }
            return nullObject();
        }
        VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::DEBUG, "usn unchanged, update %s", directoryDN.c_str());
        ADObject answer = mergeBase.clone();
        answer.removeAttribute("_ObjRefreshedFromAD");
        answer.setAcquired(static_cast<int64_t>(std::time(nullptr)));
        merge(answer, mergeBase, cacheOps);
        if ((cacheOps & vexo::CACHE_OPS_WRITE) != 0)
            cacheStore(answer);
        return answer;
    } catch (const std::exception& error) {
        if (!vexo::isDirectoryFailure(error) || vexo::isLdapReferral(error))
            throw;
        if (vexo::isNoSuchObject(error)) {
            if ((cacheOps & vexo::CACHE_OPS_READ) != 0 && (cacheOps & vexo::CACHE_OPS_WRITE) != 0) {
                if (inPlay && negativeEntry(cached)) {
                    cached.setAcquired(static_cast<int64_t>(std::time(nullptr)));
                    cacheUpdate(cached);
                } else {
                    if (inPlay)
                        cacheFlush(cached);
                    vexo::Guid guid;
                    ADObject negative = negativeObject(directoryDN, guid, "NotFound");
                    negative["_AttrHash"] = static_cast<unsigned int>(attrId);
                    cacheStore(negative);
                }
            }
            return nullObject();
        }
        if (!isServerUnavailable(&error))
            VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::DEBUG, "LDAP fetch %s threw unexpected exception: %s",
                     dn.c_str(), error.what());
        if (inPlay)
            return mergeBase;
        throw;
    }
}
