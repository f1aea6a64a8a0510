// The caching binding's paged searches: the first page served from the
// search's marker or read from the directory (on a binding of its own while
// the semaphore has units), the next pages, and the background task that
// re-runs a search whose cached objects went missing.
#include "cache/adcachebind.h"

#include "binding/ldapbind.h"
#include "cache/adcachebind_internal.h"
#include "cache/bgpagedsearch.h"
#include "cache/binding_helpers.h"
#include "cache/cache_agent.h"
#include "cache/vexocache.h"
#include "cache/vexocache_internal.h"
#include "runtime/properties.h"
#include "runtime/timequeue.h"

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

using vexo::ADObject;
using vexo::CacheOps;
using vexo::kSearchGuidList;
using vexo::PagedObjectList;
using vexo::PagedObjectListImpl;

namespace {

constexpr const char* kPaged = "pagedSearch";
constexpr const char* kNext = "nextPage";
constexpr const char* kBackgroundQueue = "bg-SECOND";
constexpr const char* kWaitKey = "agentrix.paged.search.wait.ms";
constexpr int kDefaultWaitMs = 100;

int waitMilliseconds()
{
    const std::string text = vexo::Props().get(kWaitKey, "");
    return text.empty() ? kDefaultWaitMs : static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// A semaphore unit that no binding holds yet: given back unless a dedicated
// binding took it over.
class UnitHolder {
public:
    explicit UnitHolder(vexo::Semaphore& semaphore) : m_semaphore(semaphore) {}
    ~UnitHolder()
    {
        if (m_held)
            m_semaphore.giveBack();
    }
    UnitHolder(const UnitHolder&) = delete;
    UnitHolder& operator=(const UnitHolder&) = delete;
    void hold() { m_held = true; }
    void handOver() { m_held = false; }

private:
    vexo::Semaphore& m_semaphore;
    bool m_held = false;
};

PagedObjectList newList(Binding* owner, const std::string& base, const std::string& filter, Binding::AttrList attrs,
                        int scope, int sizeLimit, int pageSize, bool keepExtendedDN)
{
    PagedObjectList list =
        boost::make_shared<PagedObjectListImpl>(owner, base, filter, attrs, scope, sizeLimit, pageSize, keepExtendedDN);
    PagedObjectListImpl::init();
    return list;
}

// Posts the refresh of a search; false when the post failed otherwise than
// by a queue that shuts down.
bool postRefresh(vexo::RunQueue& queue, ADCacheBinding* binding, const std::string& key, const PagedObjectListImpl& list,
                 Binding::AttrList attrs, bool keepExtendedDN, const char* function)
{
    try {
        queue.post(std::make_shared<vexo::BGPagedSearch>(binding, key, list.pageSize, list.filter, list.base, attrs,
                                                         list.scope, list.sizeLimit, keepExtendedDN));
    } catch (const vexo::EndOfFileException&) {
    } catch (const std::exception& error) {
        CACHEBIND_LOG(vexo::Logger::ERROR, function, "%s: %s", function, error.what());
        return false;
    }
    return true;
}

std::mutex gStaticListsLock;
std::set<const char* const*>& staticLists()
{
    static std::set<const char* const*> lists;
    return lists;
}

}  // namespace

namespace vexo {

void freeStringArray(char** array)
{
    if (array == nullptr)
        return;
    for (char** name = array; *name != nullptr; ++name)
        std::free(*name);
    std::free(static_cast<void*>(array));
}

char** dupStringArray(const char* const* array)
{
    if (array == nullptr || array[0] == nullptr)
        return nullptr;
    std::size_t count = 0;
    while (array[count] != nullptr)
        ++count;
    auto** copy = static_cast<char**>(std::calloc(count + 1, sizeof(char*)));
    if (copy == nullptr)
        throw std::bad_alloc();
    for (std::size_t i = 0; i < count; ++i) {
        copy[i] = ::strdup(array[i]);
        if (copy[i] == nullptr) {
            freeStringArray(copy);
            throw std::bad_alloc();
        }
    }
    return copy;
}

void registerStaticAttrList(const char* const* list)
{
    if (list == nullptr)
        return;
    std::lock_guard<std::mutex> guard(gStaticListsLock);
    staticLists().insert(list);
}

bool isStaticAttrList(const char* const* list)
{
    std::lock_guard<std::mutex> guard(gStaticListsLock);
    return staticLists().count(list) != 0;
}

BGPagedSearch::BGPagedSearch(ADCacheBinding* bindingArg, const std::string& pageKey, int pageSizeArg,
                             const std::string& filterArg, const std::string& baseArg, const char* const* attrsArg,
                             int scopeArg, int sizeLimitArg, bool keepExtendedDNArg)
    : binding(bindingArg),
      id("pagedSearch:" + pageKey),
      pageSize(pageSizeArg),
      filter(filterArg),
      base(baseArg),
      attrs(nullptr),
      scope(scopeArg),
      sizeLimit(sizeLimitArg),
      ownsAttrs(false),
      keepExtendedDN(keepExtendedDNArg)
{
    if (isStaticAttrList(attrsArg)) {
        attrs = attrsArg;
    } else {
        attrs = dupStringArray(attrsArg);
        ownsAttrs = true;
    }
}

BGPagedSearch::~BGPagedSearch()
{
    if (ownsAttrs)
        freeStringArray(const_cast<char**>(attrs));
}

void BGPagedSearch::run()
{
    PagedObjectList local;
    const CacheOps flags = CACHE_OPS_READ | CACHE_OPS_WRITE;
    binding->pagedSearch(local, pageSize, filter, base, attrs, scope, sizeLimit, flags, false, keepExtendedDN);
}

std::string BGPagedSearch::getID() { return id; }

}  // namespace vexo

std::unique_ptr<ADCacheBinding> ADCacheBinding::makeSearchBinding()
{
    return std::make_unique<ADCacheBinding>(agent, getCacheName(), getDomain(), getSite(), getServer(), isGC());
}

bool ADCacheBinding::pagingInterrupted(const PagedObjectList& list)
{
    if (!list)
        return false;
    const vexo::Guid guid = markerHelper->getMarkerGuid(list->pageKey(0) + "PagingInterrupted", false);
    if (guid.isNull() || vexo::isEmptyObject(cacheFetch(guid)))
        return false;
    if (vexo::cacheBindEnabled(vexo::Logger::DEBUG))
        CACHEBIND_LOG(vexo::Logger::DEBUG, "pagingInterrupted", "paging not finished: %s", list->pageKey().c_str());
    return true;
}

PagedObjectList ADCacheBinding::pagedSearch(PagedObjectList& result, int pageSize, const std::string& filter,
                                            const std::string& base, AttrList attrs, int scope, int sizeLimit,
                                            const CacheOps& cacheOps, bool allowBackground, bool keepExtendedDN)
{
    vexo::RunQueue* queue = nullptr;
    if (allowBackground && (cacheOps & 0x8) == 0)
        queue = vexo::getRunQueue(kBackgroundQueue, false, 0);
    if (getServer().empty())
        (void)isUsable();

    const std::string description = vexo::searchDescription(base, filter, scope, sizeLimit);
    result = PagedObjectList();
    ADObject marker;
    vexo::Guid markerGuid;
    vexo::OwnedAttrList widened;
    if ((cacheOps & 0x402) == 0x402) {
        widened.reset(m_helpers->allAttrListPlus(attrs));
        attrs = widened.get();
    }
    const uint32_t attrId = m_helpers->attrListId(attrs);
    CACHEBIND_LOG(vexo::Logger::DEBUG, kPaged, "pagedSearch %s attrs %x (useCache=%d, GC=%d)", description.c_str(),
                  attrId, (cacheOps & vexo::CACHE_OPS_READ) != 0 ? 1 : 0, isGC() ? 1 : 0);

    std::string key;
    // With 0x2 the pages read are copied into this list, also without 0x1.
    if ((cacheOps & (vexo::CACHE_OPS_READ | vexo::CACHE_OPS_WRITE)) != 0) {
        result = newList(this, base, filter, attrs, scope, sizeLimit, pageSize, false);
        key = result->pageKey(0);
        CACHEBIND_LOG(vexo::Logger::TRACE, kPaged, "pagedSearch indexFilter: %s", key.c_str());
        result->cacheValue = static_cast<int32_t>(attrId);
    }

    if ((cacheOps & vexo::CACHE_OPS_READ) != 0) {
        markerGuid = markerHelper->getMarkerGuid(key, true);
        marker = cacheFetch(markerGuid);
        const vexo::Guid pageOne = markerHelper->getMarkerGuid(result->pageKey(1), false);
        const bool multiple = !pageOne.isNull() && !vexo::isEmptyObject(cacheFetch(pageOne));
        if (multiple)
            CACHEBIND_LOG(vexo::Logger::DEBUG, kPaged, "%s", "Multiple paged search markers exist");
        if (pagingInterrupted(result) || multiple) {
            CACHEBIND_LOG(vexo::Logger::DEBUG, kPaged, "%s", "Flushing all paged search markers");
            flushAllMarkers(result);
            marker = ADObject();
        }

        if (vexo::isEmptyObject(marker)) {
            CACHEBIND_LOG(vexo::Logger::DEBUG, kPaged, "pagedSearch: search not in cache: %s", key.c_str());
        } else if (!m_helpers->adObjectHelper().cachedAttributesMatch(marker, attrs)) {
            // Kept: a 0x2 search rewrites it with the new list.
            marker.removeAttribute(kSearchGuidList);
            marker.removeAttribute("_negativeResponse");
            CACHEBIND_LOG(vexo::Logger::DEBUG, kPaged, "pagedSearch: search not in cache: %s", key.c_str());
        } else if (serveFromMarker(result, marker, key, attrs, cacheOps, keepExtendedDN, queue)) {
            return result;
        } else {
            CACHEBIND_LOG(vexo::Logger::DEBUG, kPaged, "pagedSearch: ignoring cache, search expired: %s",
                          key.c_str());
            // What the walk put in the list is read again below.
            result->objects->clear();
            result->guidQueue.clear();
            marker = ADObject();
        }
    }

    pagedFromDirectory(result, key, marker, markerGuid, pageSize, filter, base, attrs, scope, sizeLimit, cacheOps,
                       keepExtendedDN, attrId);
    return result;
}

bool ADCacheBinding::serveFromMarker(PagedObjectList& result, ADObject& marker, const std::string& key,
                                     AttrList attrs, const CacheOps& cacheOps, bool keepExtendedDN,
                                     vexo::RunQueue* queue)
{
    const int markerHash = vexo::getIntAttr(marker, "_AttrHash", 0);
    bool expired = objectHelper->expired(marker, cacheOps);
    if (expired && queue == nullptr)
        return false;
    // The first page from the cache; the rest waits in the queue.
    const std::size_t wanted = result->pageSize > 0 ? static_cast<std::size_t>(result->pageSize) : 0;
    // Read in place: the marker is dropped only after the walk.
    const vexo::ADValues& guids = marker[kSearchGuidList].m_values;
    // A page is pageSize GUIDs: one whose object is gone leaves a gap.
    std::size_t taken = 0;
    for (const std::string& hex : guids) {
        if (taken >= wanted) {
            result->guidQueue.push_back(vexo::Guid(hex).bytes());
            continue;
        }
        ++taken;
        ADObject object = cacheFetch(vexo::Guid(hex));
        if (!vexo::isEmptyObject(object)) {
            result->objects->push_back(object);
            continue;
        }
        if (!expired)
            CACHEBIND_LOG(vexo::Logger::DEBUG, kPaged, "%s", "Paged search result object(s) flushed, expiring search marker");
        expired = true;
        if (queue == nullptr)
            break;
    }
    marker = ADObject();
    if (expired) {
        if (queue == nullptr)
            return false;
        CACHEBIND_LOG(vexo::Logger::DEBUG, kPaged, "%s", "starting background pagedSearch update");
        if (!postRefresh(*queue, this, key, *result, attrs, keepExtendedDN, kPaged))
            return false;
    }
    result->cacheValue = markerHash;
    result->cookie = PagedObjectListImpl::CACHE_COOKIE;
    result->lastPage = result->guidQueue.empty();
    return true;
}

void ADCacheBinding::pagedFromDirectory(PagedObjectList& result, const std::string& key, ADObject& marker,
                                        vexo::Guid& markerGuid, int pageSize, const std::string& filter,
                                        const std::string& base, AttrList attrs, int scope, int sizeLimit,
                                        const CacheOps& cacheOps, bool keepExtendedDN, uint32_t attrId)
{
    const bool write = (cacheOps & vexo::CACHE_OPS_WRITE) != 0;
    PagedObjectList directoryList = newList(this, base, filter, attrs, scope, sizeLimit, pageSize, keepExtendedDN);
    if (!write) {
        result = directoryList;
        result->cacheValue = static_cast<int32_t>(attrId);
    }

    // Gone before the list: every way out leaves the list pointing at this
    // binding or owning the dedicated one.
    std::unique_ptr<ADCacheBinding> dedicated;
    UnitHolder unit(*pagedSearchSemaphore);
    const bool unitTaken = pagedSearchSemaphore->take(waitMilliseconds());
    if (unitTaken) {
        unit.hold();
    } else {
        CACHEBIND_LOG(vexo::Logger::DEBUG, kPaged, "%s", "ADCB::pagedSearch failed to get semaphore");
    }

    // Prepares one page's objects; with 0x2 stores them and lists them in
    // the marker (and, for later pages, in the result's queue).
    const auto prepare = [&](const vexo::ADObjectList& page, bool queueGuids) {
        for (ADObject object : *page) {
            vexo::checkNullObject(object);
            object["_AttrHash"] = static_cast<unsigned int>(attrId);
            ADObject cached = cacheFetch(object.getGuid());
            merge(object, cached, cacheOps);
            if (!write)
                continue;
            if (queueGuids)
                result->guidQueue.push_back(object.getGuid().bytes());
            marker[kSearchGuidList].add(object.getGuid().toHex());
            cacheStore(object);
        }
    };

    // A failed search is over: nothing stays open on this binding.
    const auto abandon = [this](PagedObjectListImpl& list) {
        list.binding = this;
        list.cookie.clear();
    };
    try {
        Binding* reader = this;
        if (unitTaken) {
            dedicated = makeSearchBinding();
            dedicated->setSearchSlot(pagedSearchSemaphore);
            unit.handOver();
            reader = dedicated.get();
        }
        // Later pages and the end of an open search go to the same
        // connection.
        directoryList->binding = reader;
        if (write && (vexo::isEmptyObject(marker) || marker.attributes().empty()))
            marker = markerObject(markerGuid, "SearchMark", key);
        CACHEBIND_LOG(vexo::Logger::DEBUG, kPaged, "fetching %s\n", key.c_str());
        reader->doPagedSearch(*directoryList, pageSize);
        prepare(directoryList->objects, false);
        if (!write) {
            if (dedicated)
                directoryList->setOwnedBinding(dedicated.release());
            return;
        }

        vexo::ADObjectList firstPage;
        firstPage->assign(directoryList->objects->begin(), directoryList->objects->end());
        result->objects = firstPage;
        directoryList->objects = vexo::ADObjectList();
        while (!directoryList->lastPage) {
            ++directoryList->page;
            CACHEBIND_LOG(vexo::Logger::DEBUG, kPaged, "fetching %s page %d\n", key.c_str(), directoryList->page);
            reader->doPagedSearch(*directoryList, pageSize);
            prepare(directoryList->objects, true);
            directoryList->objects = vexo::ADObjectList();
        }
        result->lastPage = result->guidQueue.empty();
        if (result->objects->empty())
            marker["_negativeResponse"] = true;
        marker["_AttrHash"] = static_cast<unsigned int>(attrId);
        cacheStore(marker);
        result->cacheValue = static_cast<int32_t>(attrId);
        result->cookie = PagedObjectListImpl::CACHE_COOKIE;
        directoryList->binding = this;
        dedicated.reset();
    } catch (const ULKException& error) {
        if (!isServerUnavailable(&error))
            CACHEBIND_LOG(vexo::Logger::DEBUG, kPaged, "LDAP pagedSearch %s:%s threw unexpected exception: %s",
                          base.c_str(), filter.c_str(), error.what());
        abandon(*directoryList);
        throw;
    } catch (...) {
        abandon(*directoryList);
        throw;
    }
}

void ADCacheBinding::nextPage(PagedObjectList& list, const CacheOps& cacheOps)
{
    const bool fromCache = list->cookie == PagedObjectListImpl::CACHE_COOKIE;
    const int page = ++list->page;
    const std::string key = list->pageKey(page);
    const std::string description = vexo::searchDescription(list->base, list->filter, list->scope, list->sizeLimit);
    CACHEBIND_LOG(vexo::Logger::DEBUG, kNext, "nextPage %s (page %d) (useCache=%d, GC=%d) attrs = %x", key.c_str(),
                  page, fromCache ? 1 : 0, isGC() ? 1 : 0, static_cast<unsigned int>(list->cacheValue));

    if (!fromCache) {
        if (list->lastPage) {
            list->objects = vexo::ADObjectList();
            return;
        }
        CACHEBIND_LOG(vexo::Logger::DEBUG, kNext, "LDAP nextPage %s (page %d)", description.c_str(), page);
        try {
            list->binding->doPagedSearch(*list, list->pageSize);
            for (ADObject object : *list->objects) {
                vexo::checkNullObject(object);
                object["_AttrHash"] = static_cast<unsigned int>(list->cacheValue);
                ADObject cached = cacheFetch(object.getGuid());
                if ((cacheOps & vexo::CACHE_OPS_PRESERVE) != 0) {
                    m_helpers->objectHelper().preserveCachedAttrs(object, cached, cacheOps);
                } else {
                    const CacheOps none = 0;
                    objectHelper->prepare(object, cached, none);
                }
            }
        } catch (const ULKException& error) {
            list->lastPage = true;
            // The page that failed is not delivered half read, nor is the
            // previous one delivered again.
            list->objects = vexo::ADObjectList();
            if (isServerUnavailable(&error))
                CACHEBIND_LOG(vexo::Logger::DEBUG, kNext, "nextPage %s (page %d) LDAP unavailable, giving up",
                              description.c_str(), page);
            else
                CACHEBIND_LOG(vexo::Logger::DEBUG, kNext, "nextPage %s (page %d) threw unexpected exception: %s",
                              description.c_str(), page, error.what());
        }
        return;
    }

    list->objects = vexo::ADObjectList();
    bool incomplete = false;
    for (int taken = 0; !list->guidQueue.empty() && taken < list->pageSize; ++taken) {
        const vexo::Guid guid(list->guidQueue.front());
        list->guidQueue.pop_front();
        ADObject object = cacheFetch(guid);
        if (vexo::isEmptyObject(object))
            incomplete = true;
        else
            list->objects->push_back(object);
    }
    if (list->guidQueue.empty())
        list->lastPage = true;
    if (incomplete) {
        vexo::RunQueue* queue = vexo::getRunQueue(kBackgroundQueue, false, 0);
        if (queue != nullptr) {
            CACHEBIND_LOG(vexo::Logger::DEBUG, kNext, "%s",
                          "Next paged search result object(s) flushed. Starting background pagedSearch update");
            (void)postRefresh(*queue, this, key, *list, list->attributeArray(), list->keepExtendedDN, kNext);
        } else {
            flushPageMarker(key);
        }
    }
    list->cookie = PagedObjectListImpl::CACHE_COOKIE;
}

void ADCacheBinding::flushPageMarker(const std::string& key)
{
    ADCacheBinding* domainBinding = this;
    if (agent != nullptr) {
        try {
            ADCacheBinding* found = agent->agentBinding(isGC() ? std::string("$") : getDomain());
            if (found != nullptr)
                domainBinding = found;
        } catch (const std::exception& error) {
            CACHEBIND_LOG(vexo::Logger::DEBUG, kNext, "nextPage: %s", error.what());
        }
    }
    domainBinding->pageMarkerLock.writeLock();
    try {
        const vexo::Guid guid = markerHelper->getMarkerGuid(key, true);
        if (cache != nullptr)
            cache->flush(guid);
    } catch (...) {
        domainBinding->pageMarkerLock.writeUnlock();
        throw;
    }
    domainBinding->pageMarkerLock.writeUnlock();
}
