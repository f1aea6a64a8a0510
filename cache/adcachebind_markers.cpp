// The objects the caching binding makes up: negative entries ("not found"
// remembered) and search markers (a search's result GUIDs remembered), the
// keys that find markers, and the removal of a paged search's page markers.
#include "cache/adcachebind.h"

#include "binding/dnhelpers.h"
#include "binding/ldapbind.h"
#include "cache/adcachebind_internal.h"
#include "cache/binding_helpers.h"
#include "cache/cache_agent.h"
#include "cache/random_guid.h"
#include "cache/vexocache.h"
#include "runtime/string_util.h"
#include "wire/dn.h"

using vexo::ADObject;

ADObject ADCacheBinding::negativeObject(const std::string& dn, vexo::Guid& guid, const std::string& reason)
{
    ADObject entry;
    entry["_negativeResponse"] = true;
    if (guid.isNull())
        guid = vexo::randomGuid();
    entry.setGuid(guid);
    if (!dn.empty() && vexo::toUpper(dn).find("DC=") != std::string::npos) {
        entry["_dn"] = vexo::stripExtendedDN(dn);
    } else {
        const std::string made = "CN=VORANTIS NEGATIVE RESPONSE,CN=" + reason + "," + madeUpSuffix();
        entry["_dn"] = vexo::stripExtendedDN(guid.toExtendedDN() + ";" + made);
    }
    const std::string entryDN = entry["_dn"];
    VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::TRACE, "creating fake object dn=%s", entryDN.c_str());
    entry["_server"] = getServer();
    entry["objectCategory"] = "CN=" + reason + ",CN=Schema,CN=Configuration," + getDomainFromDN(entryDN);
    entry["_AttrHash"] = static_cast<unsigned int>(m_helpers->attrListId(m_helpers->attrListForCategory(reason)));
    return entry;
}

ADObject ADCacheBinding::markerObject(vexo::Guid& guid, const std::string& name, const std::string& key)
{
    if (guid.isNull())
        guid = markerHelper->getMarkerGuid(key, true);
    const std::string dn = guid.toExtendedDN() + ";CN=" + name + ",CN=VORANTIS MARKER," + madeUpSuffix();
    ADObject marker = negativeObject(dn, guid, "_marker");
    marker.removeAttribute("_negativeResponse");
    marker["_vexoldapFilter"] = key;
    VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::TRACE, "New marker object for %s", key.c_str());
    return marker;
}

ADObject ADCacheBinding::storeNegative(const std::string& category, const std::string& attr,
                                       const std::string& value)
{
    ADObject result;
    const int gc = isGC() ? 1 : 0;
    // While disconnected an absence cannot be confirmed.
    if (agent == nullptr || !agent->isConnected()) {
        VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::DEBUG,
                 "Skipping negative object because system is in disconnected mode %s %s=\"%s\" (GC=%d)",
                 category.c_str(), attr.c_str(), value.c_str(), gc);
        return result;
    }
    VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::DEBUG, "making negative response for %s %s=\"%s\" (GC=%d)",
             category.c_str(), attr.c_str(), value.c_str(), gc);
    vexo::Guid guid;
    result = negativeObject("", guid, category);
    if (!attr.empty() && !value.empty())
        result[attr] = value;
    cacheStore(result);
    return result;
}

std::string ADCacheBinding::searchMarkerKey(const std::string& filter, const std::string& base, int scope,
                                            int sizeLimit)
{
    const std::string prefix = isGC() ? std::string("$") : getDomain();
    return prefix + ":" + vexo::searchDescription(base, filter, scope, sizeLimit);
}

void ADCacheBinding::flushAllMarkers(const vexo::PagedObjectList& list)
{
    if (!list)
        return;
    // Looked up without creation: a key never made has no marker to flush.
    for (int page = 0;; ++page) {
        const std::string key = list->pageKey(page);
        const vexo::Guid pageGuid = markerHelper->getMarkerGuid(key, false);
        if (!pageGuid.isNull()) {
            VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::TRACE, "Flushing %s", key.c_str());
            if (cache != nullptr)
                cache->flush(pageGuid);
        }
        const vexo::Guid interrupted = markerHelper->getMarkerGuid(key + "PagingInterrupted", false);
        if (!interrupted.isNull()) {
            VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::TRACE, "Flushing %s:%s", key.c_str(),
                     "PagingInterrupted");
            if (cache != nullptr)
                cache->flush(interrupted);
        }
        const vexo::Guid lastPage = markerHelper->getMarkerGuid(key + "LastPage", false);
        if (!lastPage.isNull()) {
            VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::TRACE, "Flushing %s:%s", key.c_str(), "LastPage");
            if (cache != nullptr)
                cache->flush(lastPage);
            VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::TRACE, "%s", "Found the last page marker, ending flush");
            return;
        }
        if (pageGuid.isNull()) {
            VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::TRACE,
                     "Can't find %s, considered as no more page, ending flush", key.c_str());
            return;
        }
    }
}
