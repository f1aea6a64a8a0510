// The directory object cache's file: opening with its version check,
// upgrade and damage recovery, and the three ways out of and back into
// service (disable, recover, the whole-file flush).
#include "cache/vexocache.h"

#include <unistd.h>

#include "adobject/stringdict.h"
#include "cache/cache_helper.h"
#include "cache/cache_locks.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache_internal.h"
#include "runtime/error_util.h"

namespace vexo {

const Guid CACHE_VERSION_GUID("<GUID=ffff0000ffff0000ffff5E91A3f70b62>");
const Guid CACHE_VERSION_ENCRYPTED_GUID("<GUID=ffff0000ffff0000ffff5E91B4e81c73>");
const Guid CACHE_DICTIONARY_GUID("<GUID=ffff0000ffff0000ffff0D1C7102A513>");

namespace {

constexpr int CACHE_FILE_PERMISSIONS = 0600;

// An object of a reserved record: "<GUID=...>;CN=<cn>,DC=$", never expiring.
ADObject reservedObject(const Guid& guid, const char* cn)
{
    ADObject object(guidToExtendedDN(guid.bytes()) + ";CN=" + cn + ",DC=$");
    object.setGuid(guid);
    object.setAcquired(CACHE_RESERVED_ACQUIRED);
    return object;
}

}  // namespace

VexoCache::VexoCache(DBStoreInterface* store) : m_store(store) {}

void VexoCache::open(const std::string& name, int mode)
{
    const LoggerPtr& logger = cacheLogger();
    // The index lock first, as everywhere: a damaged or old file is rebuilt
    // from here, and the rebuild takes it.
    Lock indexLock(cacheIndexLock());
    Lock lock(m_store->mutex());
    if (m_name != name)
        m_name = name;
    // Without a helper the cache could not keep its indexes with the file.
    if (m_objectHelper == nullptr) {
        VEXO_LOG(logger, Logger::DEBUG, "VexoCache::open: %s has no object helper", name.c_str());
        m_disabled = true;
        return;
    }
    try {
        try {
            m_store->open(name, mode, CACHE_FILE_PERMISSIONS);
            touchAll();
            m_disabled = false;
        } catch (const BadDataException&) {
            if (mode == DB_MODE_CREATE) {
                VEXO_LOG(logger, Logger::WARN, "Problem recreating cache, please run domunlink -f and join again");
                disable();
            } else {
                VEXO_LOG(logger, Logger::INFO, "Removing corrupt cache file %s", name.c_str());
                flush(false);
            }
            return;
        }
        DBBuffer first(m_store->getFirstKey().data);
        if (!first) {
            writeVersion(m_store->encrypted() ? CACHE_VERSION_ENCRYPTED_GUID : CACHE_VERSION_GUID);
            writeDictionary(CACHE_DICTIONARY_GUID);
            return;
        }
        bool current = false;
        try {
            ADObject version = fetch(CACHE_VERSION_GUID);
            // The store failed under the fetch, which disabled the cache.
            if (m_disabled)
                return;
            if (!isEmptyObject(version))
                current = getIntAttr(version, "VEXO_DICTIONARY_CHECKSUM", 0) == currentDictChecksum();
        } catch (const BadDataException& e) {
            VEXO_LOG(logger, Logger::WARN, "Unable to fetch checksum object for cache file %s, reason=%s ",
                     name.c_str(), e.what());
        }
        if (current)
            return;
        if (mode == DB_MODE_CREATE) {
            VEXO_LOG(logger, Logger::WARN, "Problem upgrading cache from previous version, please run cachepurge -f");
            disable();
        } else {
            VEXO_LOG(logger, Logger::INFO, "Flushing old object cache from previous version");
            flush(true);
        }
    } catch (const IOException&) {
        VEXO_LOG(logger, Logger::DEBUG, "%s: IO exception", name.c_str());
        disable();
    } catch (const BadDataException& e) {
        VEXO_LOG(logger, Logger::WARN, "Failed to open cache:%s, reason: %s; using nocache mode", name.c_str(),
                 e.what());
        disable();
    }
}

void VexoCache::disable()
{
    VEXO_LOG(cacheLogger(), Logger::DEBUG, "VexoCache::disable cache: %s", m_name.c_str());
    Lock indexLock(cacheIndexLock());
    Lock lock(m_store->mutex());
    if (m_objectHelper != nullptr) {
        try {
            m_objectHelper->clearAllIndexes();
        } catch (const std::exception&) {
            // Disabling must not fail; the indexes die with the file anyway.
        }
    }
    closeAndDelete();
    m_disabled = true;
    NoCacheMode::set();
}

void VexoCache::recover()
{
    // Index lock before the store's mutex: the rebuild below takes it, and a
    // thread storing or flushing an object holds it while it waits for the
    // store's mutex.
    Lock indexLock(cacheIndexLock());
    Lock lock(m_store->mutex());
    if (NoCacheMode::isSet()) {
        m_disabled = true;
        return;
    }
    if (m_disabled && !NoCacheMode::isSet()) {
        VEXO_LOG(cacheLogger(), Logger::DEBUG, "VexoCache::recover: %s", m_name.c_str());
        flush(false);
    }
}

bool VexoCache::flush(bool force)
{
    const LoggerPtr& logger = cacheLogger();
    VEXO_LOG(logger, Logger::TRACE, "Flushing cache: %s", m_name.c_str());
    Lock indexLock(cacheIndexLock());
    if (m_objectHelper == nullptr) {
        VEXO_LOG(logger, Logger::DEBUG, "VexoCache::flush: %s has no object helper", m_name.c_str());
        return false;
    }
    // A cache that was never opened has no file to rebuild (the library,
    // asked to open "", retries for 100 s and leaves a stray file in the
    // working directory).
    if (m_name.empty()) {
        VEXO_LOG(logger, Logger::DEBUG, "VexoCache::flush: the cache was never opened");
        return false;
    }
    if (!force && userOrGroupIndexBuilding())
        return false;
    Lock lock(m_store->mutex());
    m_disabled = false;
    m_objectHelper->clearAllIndexes();
    closeAndDelete();
    m_disabled = false;
    open(m_name, DB_MODE_CREATE);
    return true;
}

void VexoCache::closeAndDelete()
{
    try {
        m_store->close();
    } catch (const std::exception&) {
        // The file goes anyway.
    }
    if (!m_name.empty())
        (void)::unlink(m_name.c_str());
    touchAll();
}

bool VexoCache::outOfService(const char* operation) const
{
    if (!m_disabled)
        return false;
    VEXO_LOG(cacheLogger(), Logger::TRACE, "%s: %s nocache", operation, m_name.c_str());
    return true;
}

void VexoCache::writeVersion(const Guid& guid)
{
    ADObject object = reservedObject(guid, "Cache Version");
    object["VEXO_DICTIONARY_CHECKSUM"] = currentDictChecksum();
    update(object);
}

void VexoCache::writeDictionary(const Guid& guid)
{
    ADObject object = reservedObject(guid, "String Dictionary");
    const DictStrings entries = currentDictStrings();
    ADAttribute& vector = object["VEXO_DICTIONARY_VECTOR"];
    for (const std::string& entry : entries)
        vector.add("UNMAPPED_ATTR_PREFIX" + entry);
    update(object);
}

}  // namespace vexo
