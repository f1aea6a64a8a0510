// The caching binding's searches: the one-shot search remembered by a
// search marker, and the by-name lookups built on it.
#include "cache/adcachebind.h"

#include "binding/dnhelpers.h"
#include "cache/adcachebind_internal.h"
#include "cache/binding_helpers.h"
#include "cache/cache_agent.h"
#include "cache/nocachemode.h"
#include "cache/null_object.h"
#include "cache/vexocache.h"
#include "cache/vexocache_internal.h"
#include "runtime/properties.h"

#include <ctime>
#include <list>
#include <sstream>

using vexo::ADObject;
using vexo::ADObjectList;
using vexo::CacheOps;
using vexo::kSearchGuidList;

namespace {

// Longer filters get no marker: their keys would bloat the marker index.
constexpr std::size_t kMaxMarkerFilter = 399;

using vexo::cache_detail::nullObject;

std::string joined(const std::list<std::string>& values)
{
    std::ostringstream out;
    const char* separator = "";
    for (const std::string& value : values) {
        out << separator << value;
        separator = ",";
    }
    return out.str();
}

// Takes the object with that GUID out of list; the null object when absent.
ADObject takeByGuid(ADObjectList& list, const vexo::Guid& guid)
{
    for (auto it = list->begin(); it != list->end(); ++it) {
        if (it->getGuid() == guid) {
            ADObject found = *it;
            list->erase(it);
            return found;
        }
    }
    return nullObject();
}

const char* yesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

ADObjectList ADCacheBinding::search(const std::string& filter, const std::string& base, AttrList attrs, int scope,
                                    int sizeLimit, const CacheOps& cacheOps, bool keepExtendedDN, bool paged)
{
    const bool cacheOnlyAllowed = !vexo::NoCacheMode::isSet();
    ADObjectList cachedList;
    ADObject marker = nullObject();
    vexo::Guid markerGuid;
    std::string key;
    bool refreshing = false;

    vexo::OwnedAttrList widened;
    if ((cacheOps & vexo::CACHE_OPS_WRITE) != 0 && (cacheOps & vexo::CACHE_OPS_WIDEN) != 0) {
        widened.reset(m_helpers->allAttrListPlus(attrs));
        attrs = widened.get();
    }
    const uint32_t attrId = m_helpers->attrListId(attrs);
    VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::DEBUG, "ADCB::search base %s, filter %s, attrs %x (cacheOps=%x, GC=%d)",
             base.c_str(), filter.c_str(), attrId, cacheOps, isGC() ? 1 : 0);

    const bool markerAllowed = (cacheOps & vexo::CACHE_OPS_NO_MARKER) == 0;
    if (filter.size() <= kMaxMarkerFilter && markerAllowed)
        key = searchMarkerKey(filter, base, scope, sizeLimit);
    if (cacheOps != 0 && markerAllowed && !key.empty()) {
        // A cache-only search makes no index entry for a marker it cannot
        // write.
        const bool create = !(cacheOnlyAllowed && (cacheOps & vexo::CACHE_OPS_CACHE_ONLY) != 0);
        markerGuid = markerHelper->getMarkerGuid(key, create);
        marker = cacheFetch(markerGuid);
    }
    VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::TRACE, "ADCB::search search index %s, GUID %s", key.c_str(),
             markerGuid.toHex().c_str());

    if ((cacheOps & vexo::CACHE_OPS_READ) != 0) {
        if (marker && m_helpers->adObjectHelper().cachedAttributesMatch(marker, attrs)) {
            const bool stale = objectHelper->expired(marker, cacheOps);
            // Read in place: the marker is not changed before the list is
            // used.
            const vexo::ADValues& guids = marker[kSearchGuidList].m_values;
            bool complete = true;
            if (guids.empty()) {
                VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::TRACE, "%s", "ADCB::search: search marker has no objects");
            } else {
                VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::TRACE, "ADCB::search: cached search marker list: %s",
                         joined(guids).c_str());
                if (cache != nullptr)
                    cachedList = cache->fetch(guids);
                if (cachedList->size() != guids.size()) {
                    VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::DEBUG,
                             "Search result object(s) flushed: %d != %d. expiring search marker",
                             static_cast<int>(cachedList->size()), static_cast<int>(guids.size()));
                    refreshing = true;
                    complete = false;
                }
            }
            if (complete) {
                if (!stale && m_helpers->adObjectHelper().cachedAttributesMatch(marker, attrs)) {
                    VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::TRACE, "%s", "ADCB::search: returning cached list");
                    return cachedList;
                }
                refreshing = true;
            }
        }
        if (cacheOnlyAllowed && (cacheOps & vexo::CACHE_OPS_CACHE_ONLY) != 0)
            return cachedList;
    }

    try {
        ADObjectList result = ADHealingBinding::search(filter, base, attrs, scope, sizeLimit, keepExtendedDN, paged);
        if (!result)
            result = ADObjectList();
        VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::DEBUG, "ADCB::search: refresh list returns %d objects",
                 static_cast<int>(result->size()));
        const bool write = (cacheOps & vexo::CACHE_OPS_WRITE) != 0;
        if (write) {
            if (!vexo::isEmptyObject(marker)) {
                VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::TRACE, "%s",
                         "ADCB::search: clearing old search marker list");
                marker.setAcquired(static_cast<int64_t>(std::time(nullptr)));
                marker[kSearchGuidList] = vexo::ADValues();
                marker["_server"] = getServer();
            } else if (!key.empty()) {
                marker = markerObject(markerGuid, "SearchMark", key);
            }
        }
        // A copy: the stale answer of a failure below stays whole.
        ADObjectList oldList;
        if (write)
            oldList->assign(cachedList->begin(), cachedList->end());

        for (ADObject object : *result) {
            object["_AttrHash"] = static_cast<unsigned int>(attrId);
            ADObject mergeBase = takeByGuid(oldList, object.getGuid());
            if (vexo::isEmptyObject(mergeBase))
                mergeBase = cacheFetch(object.getGuid());
            const bool hasBase = !vexo::isEmptyObject(mergeBase);
            if ((cacheOps & vexo::CACHE_OPS_PRESERVE) != 0) {
                VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::TRACE,
                         "ADCB::search: %s preserving attr from cached object: %s", vexo::dnForLog(object).c_str(),
                         yesNo(hasBase));
            } else {
                VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::TRACE, "ADCB::search: preparing %s cached object: %s",
                         vexo::dnForLog(object).c_str(), yesNo(hasBase));
            }
            merge(object, mergeBase, cacheOps);
            if (write && marker) {
                const std::string hex = object.getGuid().toHex();
                VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::TRACE, "ADCB::search: add to search marker: %s",
                         hex.c_str());
                marker[kSearchGuidList].add(hex);
            }
        }

        if (write) {
            // A result cut at the size limit says nothing of what it left out.
            if (refreshing && (sizeLimit == 0 || sizeLimit > static_cast<int>(result->size())) && cache != nullptr)
                cache->flush(oldList);
            if (!result->empty()) {
                if (cache != nullptr)
                    cache->store(result);
                if (marker)
                    marker.removeAttribute("_negativeResponse");
            } else if (marker) {
                marker["_negativeResponse"] = true;
            }
            if (marker) {
                marker["_AttrHash"] = static_cast<unsigned int>(attrId);
                cacheStore(marker);
                VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::TRACE, "%s", "ADCB::search: stored search marker");
            }
        }
        return result;
    } catch (const std::exception& error) {
        if (!vexo::isDirectoryFailure(error))
            throw;
        if (vexo::isLdapReferral(error)) {
            VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::DEBUG, "Referral exception searching %s for %s:%s!",
                     getDomain().c_str(), base.c_str(), filter.c_str());
            throw;
        }
        if (!isServerUnavailable(&error))
            VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::DEBUG, "LDAP search %s:%s threw unexpected exception: %s",
                     base.c_str(), filter.c_str(), error.what());
        if (refreshing)
            return cachedList;
        throw;
    }
}

ADObjectList ADCacheBinding::searchByName(const std::string& category, const std::string& attr,
                                          const std::string& name, const CacheOps& cacheOps, AttrList attrs)
{
    VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::TRACE, "ADCB::fetchByName: category=%s attr=%s name=%s",
             category.c_str(), attr.c_str(), name.c_str());
    const std::string filter = buildSearchByNameFilter(category, attr, name);
    if (attrs == nullptr)
        attrs = objectHelper->attrListForCategory(category);
    return search(filter, "", attrs, 2, 0, cacheOps, false, false);
}

ADObject ADCacheBinding::fetchByName(const std::string& category, const std::string& attr, const std::string& name,
                                     bool unixOnly, const CacheOps& cacheOps, AttrList attrs)
{
    VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::TRACE, "ADCB::fetchByName: category=%s attr=%s name=%s unixOnly=%d",
             category.c_str(), attr.c_str(), name.c_str(), unixOnly ? 1 : 0);
    const bool userCategory = category == "Person" || category == "user";
    const bool indexedAttr = attr == "sAMAccountName" ||
                             (attr == "userPrincipalName" && vexo::Props().getBool("agentrix.cache.upn.index", false));
    if (!isGC() && userCategory && indexedAttr) {
        ADObject cached = cacheFetch(m_helpers->userObjectHelper().indexOf(attr, name, getDomain()));
        if (cached && !objectHelper->expired(cached, cacheOps)) {
            if (unixOnly && !cached.attributeExists("_UnixName", true)) {
                VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::DEBUG,
                         "Skipping %s from cache since the object is not enabled in the current zone", name.c_str());
                return nullObject();
            }
            VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::TRACE, "%s",
                     "ADCB::fetchByName: returning cached object - not expired");
            return cached;
        }
    }

    ADObjectList found = searchByName(category, attr, name, cacheOps, attrs);
    if (found->empty())
        return nullObject();
    if (!unixOnly) {
        if (found->size() == 1)
            return found->front();
        VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::WARN, "Found multiple entries for %s, returning none",
                 name.c_str());
        return nullObject();
    }

    const bool gc = isGC();
    ADObject candidate = nullObject();
    for (ADObject object : *found) {
        // The global catalog holds part of an object: its own domain's copy
        // tells whether it is enabled in the zone.
        if (gc && agent != nullptr && object)
            object = agent->find(vexo::dnForLog(object), m_helpers->attrListForCategory(category), cacheOps);
        if (!object || !object.attributeExists("_UnixName", true))
            continue;
        if (candidate) {
            VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::WARN,
                     "Found multiple entries for %s enabled in the zone (%s and %s), returning none", name.c_str(),
                     vexo::dnForLog(candidate).c_str(), vexo::dnForLog(object).c_str());
            return nullObject();
        }
        candidate = object;
    }
    if (!candidate)
        VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::DEBUG,
                 "Skipping %s since the object is not enabled in the current zone", name.c_str());
    return candidate;
}
