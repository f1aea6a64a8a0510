// The directory object cache's whole-file scans: flushOld removes old
// objects (or old negative entries), check proves that the file can be
// read. Both bound their walks by the file's size, so a cycle in a damaged
// B-tree ends in a disabled cache instead of an endless loop.
#include <ctime>
#include <vector>

#include "cache/cache_locks.h"
#include "cache/dbstore.h"
#include "cache/vexocache.h"
#include "cache/vexocache_internal.h"
#include "runtime/error_util.h"

namespace vexo {

int VexoCache::flushOld(time_t age, bool negativeOnly, StopFunction stop)
{
    const LoggerPtr& logger = cacheLogger();
    long long limit = 0;
    {
        Lock lock(m_store->mutex());
        if (outOfService("VexoCache::flushOld"))
            return 0;
        limit = recordLimitOf(m_name);
    }
    // The walk runs without the store's mutex: each store call locks by
    // itself, so other threads' lookups and writes go on meanwhile.
    const time_t now = std::time(nullptr);
    std::vector<Guid> old;
    try {
        DBBuffer keyOwner;
        DBData key = m_store->getFirstKey();
        keyOwner.reset(key.data);
        long long count = 0;
        while (key.data != nullptr) {
            if (stop != nullptr && stop())
                break;
            DBData value = m_store->fetch(key);
            if (value.data != nullptr) {
                DBBuffer valueOwner(value.data);
                ADObject object(value.size, value.data, false, nullptr);
                if (now - object.getAcquired() > age &&
                    (!negativeOnly || object.attributeExists("_negativeResponse", false)))
                    old.push_back(object.getGuid());
            }
            key = m_store->getNextKey(key);
            keyOwner.reset(key.data);
            if (++count > limit) {
                VEXO_LOG(logger, Logger::WARN,
                         "Suspect infinite iterations caused by corrupt cache: %d. Clearing existing cache.",
                         static_cast<int>(count));
                disable();
                return 0;
            }
        }
    } catch (const IOException&) {
        VEXO_LOG(logger, Logger::DEBUG, "%s: IO exception", m_name.c_str());
    } catch (const VEXOException& e) {
        VEXO_LOG(logger, Logger::WARN, "Exception caught in flushOld() %s", e.what());
        return 0;
    }
    for (const Guid& guid : old) {
        if (stop != nullptr && stop())
            break;
        flush(guid);
    }
    return static_cast<int>(old.size());
}

void VexoCache::check()
{
    const LoggerPtr& logger = cacheLogger();
    // The index lock before the store's mutex: a record that does not load
    // rebuilds the file, which takes it.
    Lock indexLock(cacheIndexLock());
    Lock lock(m_store->mutex());
    if (outOfService("VexoCache::check"))
        return;
    bool failed = false;
    try {
        std::shared_ptr<DBIterator> iterator = m_store->getIterator();
        if (!iterator || !iterator->valid())
            throw IOException(__FILE__, __LINE__, "Attempt to load empty database", -1);
        if (traceEnabled(logger)) {
            const long long limit = recordLimitOf(m_name);
            long long count = 0;
            while (iterator->valid()) {
                DBData value = iterator->next();
                DBBuffer valueOwner(value.data);
                ADObject object(value.size, value.data, false, nullptr);
                object.deserialize();
                ++count;
                logger->log(Logger::TRACE, __FILE__, __LINE__, __func__, "Cache load #%d %s", static_cast<int>(count),
                            dnForLog(object).c_str());
                if (count > limit) {
                    VEXO_LOG(logger, Logger::WARN,
                             "Suspect infinite iterations caused by corrupt cache: %d. Clearing existing cache.",
                             static_cast<int>(count));
                    failed = true;
                    break;
                }
            }
        }
    } catch (const IOException&) {
        VEXO_LOG(logger, Logger::DEBUG, "%s: IO exception", m_name.c_str());
        failed = true;
    } catch (const VEXOException& e) {
        VEXO_LOG(logger, Logger::INFO, "Problem reading cache (%s), deleting old cache file %s", e.what(),
                 m_name.c_str());
        flush(false);
    }
    if (failed)
        disable();
}

}  // namespace vexo
