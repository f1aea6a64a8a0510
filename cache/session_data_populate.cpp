// The cache-populated markers (one per cache category in the agent's
// domain-controller cache), the population of the user and group lists, and
// their background refresh on the agent's time queue "bg-SECOND".
#include "cache/session_data.h"

#include "cache/adcachebind.h"
#include "cache/binding_helpers.h"
#include "cache/cache_agent.h"
#include "cache/cache_locks.h"
#include "cache/null_object.h"
#include "cache/session_logger.h"
#include "cache/vexocache.h"
#include "cache/vexocache_internal.h"
#include "discovery/netstate.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/thread_count.h"
#include "runtime/timequeue.h"

#include <ctime>

namespace vexo {

namespace {

using cache_detail::sessionLogger;

const LoggerPtr& populateLogger()
{
    static thread_local const LoggerPtr logger = getLogger("agentrix.session.populate");
    return logger;
}

using cache_detail::nullObject;

constexpr CacheOps kMarkerOps = CACHE_OPS_DEFAULT;

bool userLike(int type) { return type == DS_USER || type == DS_SHADOW || type == DS_USER_ALIAS; }

HelperKind helperOf(int type) { return type == DS_GROUP ? HelperKind::Group : HelperKind::User; }

Guid markerGuidOf(int type)
{
    BindingHelpers* helpers = bindingHelpers();
    if (helpers == nullptr)
        throw NotFoundException(__FILE__, __LINE__, "no object helpers are registered", 1);
    return helpers->markerObjectHelper().getMarkerGuid(cacheCategoryName(type), true);
}

VexoCache* agentCache()
{
    CacheAgent* agent = cacheAgent();
    return agent != nullptr ? agent->agentDCCache() : nullptr;
}

ADObject fetchMarker(const Guid& guid)
{
    VexoCache* cache = agentCache();
    return cache != nullptr ? cache->fetch(guid) : nullObject();
}

// One kind's population gate: held for the whole population.
struct PopulationGate {
    Mutex mutex;
    int counter = 0;
};

PopulationGate& gateOf(int type)
{
    static PopulationGate users;
    static PopulationGate groups;
    return type == DS_GROUP ? groups : users;
}

// Puts the helper's index state back unless the population got as far as
// its marker.
class IndexStateRestorer {
public:
    IndexStateRestorer(EnumerationSource& source, HelperKind kind, int32_t state)
        : m_source(source), m_kind(kind), m_state(state)
    {
    }
    ~IndexStateRestorer()
    {
        if (!m_armed)
            return;
        Lock lock(cacheIndexLock());
        m_source.restoreIndexState(m_kind, m_state);
    }
    IndexStateRestorer(const IndexStateRestorer&) = delete;
    IndexStateRestorer& operator=(const IndexStateRestorer&) = delete;
    void disarm() { m_armed = false; }

private:
    EnumerationSource& m_source;
    HelperKind m_kind;
    int32_t m_state;
    bool m_armed = true;
};

// Bit 0 of the thread context's population options: the thread runs
// background work, so a population it meets under way is not waited for.
constexpr int32_t BACKGROUND_WORKER = 1;

// The thread's in-background-refresh flag and background-worker bit, set
// for one run; the bit goes back to what it was.
class BackgroundRefreshFlag {
public:
    BackgroundRefreshFlag()
        : m_context(NetworkState::threadContext()), m_options(m_context.populateOptions)
    {
        m_context.inBackgroundRefresh = true;
        m_context.populateOptions |= BACKGROUND_WORKER;
    }
    ~BackgroundRefreshFlag()
    {
        m_context.inBackgroundRefresh = false;
        m_context.populateOptions = m_options;
    }
    BackgroundRefreshFlag(const BackgroundRefreshFlag&) = delete;
    BackgroundRefreshFlag& operator=(const BackgroundRefreshFlag&) = delete;

private:
    ThreadContext& m_context;
    int32_t m_options;
};

// Fills the list; false (with nothing written) when there is nothing to
// fill it from or loaders are busy.
bool fill(int type, int status, bool privateGroups, EnumerationSource& source)
{
    if (type != DS_GROUP) {
        if (source.hierarchyLoaded()) {
            if (status == MARKER_MISSING) {
                VEXO_LOG(populateLogger(), Logger::DEBUG, "%s",
                         "Cache Populated Marker does not exist, force to reload kq data!");
                const int opt = source.reloadAll(true, false);
                if ((opt & 1) != 0) {
                    VEXO_LOG(populateLogger(), Logger::DEBUG,
                             "populateCache for %s: skipped, as there are active loaders (opt=%d).", categoryName(type),
                             opt);
                    return false;
                }
            }
            source.populateHierarchy();
        } else if (EnumerationSchema* schema = source.schemaAt(1)) {
            schema->populateCache(DS_USER, "");
        }
        return true;
    }
    if (source.hierarchyLoaded() || privateGroups) {
        const int last = source.zoneLevelOf(nullptr);
        for (int level = 0; level <= last; ++level) {
            if (EnumerationSchema* schema = source.schemaAt(level))
                schema->populateCache(DS_GROUP, "");
        }
        return true;
    }
    EnumerationSchema* schema = source.schemaAt(1);
    if (schema == nullptr || schema->getType() == "NULL")
        return false;
    schema->populateCache(DS_GROUP, "");
    return true;
}

}  // namespace

const char* markerStatusText(int status)
{
    switch (status) {
    case MARKER_VALID:
        return "Marker VALID";
    case MARKER_EXPIRED:
        return "Marker EXPIRED";
    default:
        return "Marker DOES NOT EXIST";
    }
}

int checkSearchMarker(int type)
{
    ADObject marker = fetchMarker(markerGuidOf(type));
    int status = MARKER_MISSING;
    if (!isEmptyObject(marker)) {
        const CacheOps ops = kMarkerOps;
        status = enumerationSource().markerExpired(marker, ops) ? MARKER_EXPIRED : MARKER_VALID;
    }
    VEXO_LOG(sessionLogger(), Logger::DEBUG, "Cache Populated Marker status for %s: %s.", categoryName(type),
             markerStatusText(status));
    return status;
}

void writeSearchMarker(int type, bool modified)
{
    Guid guid = markerGuidOf(type);
    ADObject marker = fetchMarker(guid);
    VEXO_LOG(sessionLogger(), Logger::DEBUG, "writing cache %s list: %s", categoryName(type),
             modified ? "modified" : "not modified");
    CacheAgent* agent = cacheAgent();
    ADCacheBinding* binding = agent != nullptr ? agent->agentDomainBinding() : nullptr;
    if (!isEmptyObject(marker)) {
        if (modified) {
            VEXO_LOG(sessionLogger(), Logger::DEBUG, "%s index modified, expires marker", categoryName(type));
            marker.setAcquired(0);
        } else {
            marker.setAcquired(static_cast<int64_t>(std::time(nullptr)));
        }
        if (binding != nullptr)
            marker["_server"] = binding->getServer();
    } else {
        if (modified) {
            VEXO_LOG(sessionLogger(), Logger::DEBUG, "%s index modified, do not write marker", categoryName(type));
            return;
        }
        if (binding == nullptr)
            return;
        marker = binding->markerObject(guid, "SearchMark", cacheCategoryName(type));
    }
    VEXO_LOG(sessionLogger(), Logger::DEBUG, "cache %s list", categoryName(type));
    if (VexoCache* cache = agentCache())
        cache->store(marker);
}

void writeSearchMarkerWrapper(int type)
{
    if (!cacheWalkPossible(type)) {
        writeSearchMarker(type, false);
        return;
    }
    EnumerationSource& source = enumerationSource();
    const HelperKind kind = helperOf(type);
    Lock lock(cacheIndexLock());
    writeSearchMarker(type, source.indexModified(kind));
    if (source.indexModified(kind)) {
        VEXO_LOG(sessionLogger(), Logger::DEBUG, "%s",
                 kind == HelperKind::Group ? "zone group iteration result would be incomplete until rebuilt"
                                           : "zone user iteration result would be incomplete until rebuilt");
    } else {
        source.setIndexBuilt(kind);
    }
}

bool checkCache(int type)
{
    CacheAgent* agent = cacheAgent();
    if (agent == nullptr || !agent->agentIsDaemon())
        return false;
    ADObject marker = fetchMarker(markerGuidOf(type));
    if (isEmptyObject(marker))
        return populateCache(type);
    const CacheOps ops = kMarkerOps;
    if (enumerationSource().markerExpired(marker, ops)) {
        if (agent->isConnected()) {
            if (!ScheduleBGIterationTask(type, 0))
                return populateCache(type);
        } else {
            VEXO_LOG(getLogger("agentrix.session", true), Logger::DIAG,
                     "System is unhealthy, skip scheduling background refresh for object (%s) ", categoryName(type));
        }
    }
    if (!cacheWalkPossible(type))
        return false;
    VEXO_LOG(sessionLogger(), Logger::DEBUG, "using cached %s index", categoryName(type));
    return true;
}

bool populateCache(int type)
{
    VEXO_LOG(populateLogger(), Logger::DEBUG, "populateCache for %s", categoryName(type));
    bool privateGroups = false;
    if (type == DS_GROUP)
        privateGroups = Props().getBool("agentrix.iterate.private.groups", false);
    if (!cacheWalkPossible(type))
        return false;

    PopulationGate& gate = gateOf(type);
    Lock lock(gate.mutex);
    if (gate.counter > 0) {
        if ((NetworkState::threadContext().populateOptions & BACKGROUND_WORKER) != 0) {
            VEXO_LOG(populateLogger(), Logger::DEBUG, "populateCache for %s: skipped, as we are in bg thread.",
                     categoryName(type));
            return false;
        }
        gate.mutex.wait();
        if (gate.counter > 0) {
            VEXO_LOG(populateLogger(), Logger::DEBUG,
                     "populateCache for %s: skipped, as other got threads woke up and do the population.",
                     categoryName(type));
            return false;
        }
    }
    ++gate.counter;
    if (threadsExist()) {
        lock.unLock();
        lock.doLock();
    }
    --gate.counter;
    gate.mutex.broadcast();

    const int status = checkSearchMarker(type);
    if (status == MARKER_VALID) {
        VEXO_LOG(populateLogger(), Logger::DEBUG, "populateCache for %s, successfully completed by another cache population.",
                 categoryName(type));
        return true;
    }

    EnumerationSource& source = enumerationSource();
    const HelperKind kind = helperOf(type);
    int32_t before = 0;
    {
        Lock indexLock(cacheIndexLock());
        before = source.indexState(kind);
        source.setIndexBuilding(kind);
    }
    // A population that writes no marker leaves the index as it found it,
    // so that nothing takes the cache for complete.
    IndexStateRestorer restorer(source, kind, before);
    try {
        if (!fill(type, status, privateGroups, source))
            return false;
    } catch (const std::exception& error) {
        VEXO_LOG(populateLogger(), Logger::WARN, "populateCache for %s, failed:: %s", categoryName(type), error.what());
        return false;
    }
    restorer.disarm();
    writeSearchMarkerWrapper(type == DS_GROUP ? DS_GROUP : DS_USER);
    if (type == DS_GROUP) {
        lock.unLock();
        if (privateGroups) {
            VEXO_LOG(populateLogger(), Logger::DEBUG, "%s", "Checking user cache for private groups");
            (void)checkCache(DS_USER);
        }
    }
    VEXO_LOG(populateLogger(), Logger::DEBUG, "populateCache for %s, successful", categoryName(type));
    return true;
}

bool ScheduleBGIterationTask(int type, int delaySeconds)
{
    TimeQueue* queue = getTimeQueue("bg-SECOND", false, 0);
    if (queue == nullptr)
        return false;
    VEXO_LOG(populateLogger(), Logger::DEBUG, "Schedule bg IterationRefresh:%s.", categoryName(type));
    auto task = std::make_shared<IterationRefresh>(type, std::time(nullptr) + delaySeconds);
    try {
        queue->post(task);
    } catch (const EndOfFileException&) {
    } catch (const std::exception& error) {
        VEXO_LOG(sessionLogger(), Logger::ERROR, "Failed to schedule IterationRefresh:%s:%s", categoryName(type),
                 error.what());
    }
    return true;
}

IterationRefresh::IterationRefresh(int typeArg, time_t due)
    : type(typeArg), category(cacheCategoryName(typeArg)), id("IterationRefresh:" + category)
{
    setTimeout(due);
}

bool IterationRefresh::isDeDupable() { return true; }

std::string IterationRefresh::getID() { return id; }

void IterationRefresh::run()
{
    const int status = checkSearchMarker(type);
    if (status == MARKER_VALID)
        return;
    BackgroundRefreshFlag flag;
    EnumerationSource& source = enumerationSource();
    VEXO_LOG(populateLogger(), Logger::DEBUG, "Background cache population of %s starting...", categoryName(type));
    bool force = false;
    if (type == DS_GROUP) {
        (void)populateCache(DS_GROUP);
    } else if (userLike(type)) {
        if (status == MARKER_MISSING) {
            force = true;
            (void)populateCache(type);
        } else {
            force = Props().getBool("agentrix.iteration.refresh.kq.force", true);
            VEXO_LOG(populateLogger(), Logger::DEBUG,
                     "Marker expired: need to force refresh of kq.cache before iteration - %s ...",
                     force ? "true" : "false");
            const int opt = source.reloadAll(force, false);
            if ((opt & 1) != 0) {
                VEXO_LOG(populateLogger(), Logger::DEBUG,
                         "There are active loaders (opt=%d) - Reschedule iteration refresh to run in 30s. ", opt);
                (void)ScheduleBGIterationTask(type, 30);
                return;
            }
            (void)populateCache(type);
        }
    } else {
        SessionData walk;
        walk.startList(type, 0, CACHE_OPS_WRITE);
        for (;;) {
            try {
                if (isEmptyObject(walk.nextItem(type)))
                    break;
            } catch (const NotFoundException&) {
                continue;
            } catch (const std::exception& error) {
                VEXO_LOG(populateLogger(), Logger::DEBUG, "Background cache population of %s failed: %s",
                         category.c_str(), error.what());
                return;
            }
        }
    }

    VEXO_LOG(populateLogger(), Logger::DEBUG, "%s", "Background cache refetching user/groups...");
    const std::string listCategory = type == DS_NONE || type > DS_AUTOMOUNT_MAP ? std::string() : category;
    const char* const* attrs = source.attrListForCategory(listCategory);
    SessionData refetch;
    refetch.startList(type, 1, CACHE_OPS_DEFAULT);
    CacheAgent* agent = cacheAgent();
    try {
        for (;;) {
            ADObject item = refetch.nextItem(type);
            if (isEmptyObject(item))
                break;
            const CacheOps ops = CACHE_OPS_DEFAULT;
            if (force || agent == nullptr || !source.objectExpired(item, ops))
                continue;
            try {
                (void)agent->find(firstValue(item, "_dn"), attrs, ops);
            } catch (const NotFoundException&) {
            }
        }
    } catch (const std::exception& error) {
        VEXO_LOG(populateLogger(), Logger::DEBUG, "Background cache population of %s failed: %s", category.c_str(),
                 error.what());
    }
    VEXO_LOG(populateLogger(), Logger::DEBUG, "Background cache population of %s finished", category.c_str());
}

}  // namespace vexo
