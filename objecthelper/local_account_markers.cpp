// The search markers of the zone-defined local accounts and the update
// times of the zones' local-account containers. Channel
// "base.objecthelper.localacct".
#include "objecthelper/agent_cache.h"
#include "objecthelper/local_accounts.h"

#include <map>
#include <string>

#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "cache/vexocache.h"
#include "net/netclock.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/marker_object_helper.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/safe_util.h"

namespace vexo {

namespace {

LoggerPtr markerLogger() { return getLogger("base.objecthelper.localacct"); }

constexpr CacheOps kReadAgain = 0xF;
constexpr CacheOps kUseCached = 0x13;
constexpr int64_t kDirectoryTicksPerSecond = 10000000;
constexpr int64_t kDirectoryEpochOffset = 11644473600LL;

using objecthelper_detail::agentCache;

}  // namespace

ADObject fetchSearchMarker(DSObjectType type)
{
    const ADObject none(static_cast<ADObjectImpl*>(nullptr));
    VexoCache* cache = agentCache();
    if (cache == nullptr)
        return none;
    const Guid guid = MarkerObjectHelper::instance().getMarkerGuid(categoryName(type), false);
    if (guid.isNull())
        return none;
    ADObject marker = cache->fetch(guid);
    return isEmptyObject(marker) ? none : marker;
}

void updateSearchMarker(ObjectHelper&, const std::vector<ADObject>& profiles, DSObjectType type, bool incomplete)
{
    HelperAgent* agent = helperAgent();
    VexoCache* cache = agentCache();
    if (cache == nullptr)
        return;
    const std::string category = categoryName(type);
    Guid guid = MarkerObjectHelper::instance().getMarkerGuid(category, true);
    ADObject marker = cache->fetch(guid);
    if (isEmptyObject(marker)) {
        ADCacheBinding* binding = agent->agentCacheBinding();
        if (binding == nullptr)
            binding = agent->agentDomainBinding();
        if (binding == nullptr)
            throw SystemException(__FILE__, __LINE__, "no caching binding for the search marker", 0);
        marker = binding->markerObject(guid, "SearchMark", category);
    } else {
        marker.setAcquired(static_cast<int64_t>(netNow()));
    }
    VEXO_LOG(markerLogger(), Logger::DEBUG, "cache %s list", category.c_str());
    marker["_searchGuidList"] = ADValues();
    marker["_LocalAcctIncompleteResultList"] = ADValues();
    for (const ADObject& profile : profiles) {
        ADObject object = profile;
        checkNullObject(object);
        marker["_searchGuidList"].add(object.getGuid().toHex());
    }
    if (incomplete) {
        marker["_LocalAcctIncompleteResultList"] = "TRUE";
        VEXO_LOG(markerLogger(), Logger::DEBUG, "%s list is marked incomplete", category.c_str());
    }
    cache->store(marker);
}

const char* const* getLocalAccountContainerAttrs()
{
    static const char* const names[] = {"objectCategory", "objectClass", "uSNChanged", "description", nullptr};
    return names;
}

void ParseContainerParam(ADObject& container, int64_t& lastUpdate)
{
    const std::string description = entryValue(container, "description");
    std::map<std::string, std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = description.find(',', start);
        const std::string item = description.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t colon = item.find(':');
        if (colon != std::string::npos)
            items[item.substr(0, colon)] = item.substr(colon + 1);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    lastUpdate = 0;
    const auto found = items.find("lastupdatetime");
    if (found != items.end()) {
        long value = 0;
        stringToLong(value, found->second);
        lastUpdate = value;
    }
    VEXO_LOG(markerLogger(), Logger::DEBUG, "container %s last update time: %lld", entryValue(container, "_dn").c_str(),
             static_cast<long long>(lastUpdate));
}

CacheOps DecideCacheOps(int64_t containerTime, int64_t markerTime, bool force)
{
    const bool readAgain = markerTime == 0 || force || containerTime == 0 || containerTime > markerTime;
    const CacheOps ops = readAgain ? kReadAgain : kUseCached;
    VEXO_LOG(markerLogger(), Logger::DEBUG, "containerTime: %lu, markerTime %lu, force %s, ops %x",
             static_cast<unsigned long>(containerTime), static_cast<unsigned long>(markerTime),
             force ? "true" : "false", static_cast<unsigned>(ops));
    return ops;
}

int64_t directoryTimeToUnix(int64_t directoryTime)
{
    return directoryTime == 0 ? 0 : directoryTime / kDirectoryTicksPerSecond - kDirectoryEpochOffset;
}

}  // namespace vexo
