// The directory object cache: copies of directory objects in a key/value
// store file ("/var/tolvenor/dc.cache" for the domain controllers,
// "/var/tolvenor/gc.cache" for the global catalog), so that lookups can be
// answered without asking the directory.
//
// Record: key = the object's 16 GUID bytes (or the GUID named by its
// "_AltKey"), value = its serialised image. Three reserved records carry the
// cache version (the string dictionary's checksum) and the dictionary.
//
// A store failure never reaches a caller: the cache disables itself (file
// deleted, process switched to no-cache mode) and answers nothing until it
// is recovered or rebuilt.
//
// Locks: the store's mutex is the cache's own lock; the index lock and the
// attribute-merge lock are shared by all caches (cache/cache_locks.h).
#pragma once

#include <atomic>
#include <ctime>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "adobject/adobject.h"
#include "wire/guid.h"

namespace vexo {

class CacheHelperInterface;
class DBStoreInterface;

// The reserved records' GUIDs.
extern const Guid CACHE_VERSION_GUID;            // plain store
extern const Guid CACHE_VERSION_ENCRYPTED_GUID;  // encrypted store
extern const Guid CACHE_DICTIONARY_GUID;

// Acquired time of the reserved objects: no expiry rule removes them.
inline constexpr int64_t CACHE_RESERVED_ACQUIRED = 0x7FFFFFFFFFFFFFFF;

class VexoCache {
public:
    // The store is the owner's and outlives the cache. A new cache is
    // disabled and has no object helper.
    explicit VexoCache(DBStoreInterface* store);
    VexoCache(const VexoCache&) = delete;
    VexoCache& operator=(const VexoCache&) = delete;

    // The helper whose indexes describe this cache's objects (not owned);
    // set before open.
    void setObjectHelper(CacheHelperInterface* helper) { m_objectHelper = helper; }
    CacheHelperInterface* objectHelper() const { return m_objectHelper; }
    DBStoreInterface* getStore() const { return m_store; }
    const std::string& name() const { return m_name; }
    bool isDisabled() const { return m_disabled.load(std::memory_order_acquire); }

    // Opens the file (mode 0, 1 or 2), checks or writes the reserved
    // records, upgrades or rebuilds an old or damaged file; on failure the
    // cache stays disabled. Never raises a store failure.
    void open(const std::string& name, int mode);
    // Out of service: indexes emptied, store closed, file deleted, process
    // switched to no-cache mode. Never raises.
    void disable();
    // Follows the process-wide switch: disabled while it is on; rebuilt when
    // it is off and this cache is disabled.
    void recover();
    // Rebuilds an empty current file. Refused (false) while the user or the
    // group helper builds its index, unless forced, and for a cache without
    // an object helper or never opened.
    bool flush(bool force);
    void writeVersion(const Guid& guid);
    void writeDictionary(const Guid& guid);

    // Single objects. fetch answers the null handle when disabled, for the
    // null GUID and for a miss; the object it answers owns its image and
    // names this cache. The writers do nothing while disabled; a null
    // handle raises SystemException "Null adobject".
    ADObject fetch(const Guid& guid);
    ADObjectList fetch(const GuidList& guids);
    ADObjectList fetch(const std::list<std::string>& guids);
    void store(ADObject& object);
    void store(const ADObjectList& objects);
    void update(ADObject& object);
    void storeUpdateAttrs(ADObject& object, const std::vector<std::string>& names, bool updateOnly);
    void flush(ADObject& object);
    void flush(const Guid& guid);
    void flush(const ADObjectList& objects);

    // Maintenance scans. flushOld flushes the objects older than age seconds
    // (only negative entries when negativeOnly) and answers how many it
    // collected; stop (may be null) ends it early. IOException when the file
    // cannot be examined. check proves that the file can be read, rebuilding
    // or disabling the cache when it cannot.
    using StopFunction = bool (*)();
    int flushOld(time_t age, bool negativeOnly, StopFunction stop);
    void check();

    // A stamp of the record at guid that changes whenever this cache writes
    // or erases that record and whenever the file is opened, rebuilt or
    // given up; no two calls that see different contents get the same
    // stamp, whichever cache answers. Lets a copy decoded once be checked
    // without reading the record again. The first call for a record starts
    // watching it: meant for a handful of records.
    uint64_t recordStamp(const Guid& guid);
    // Changes whenever the stamp of any watched record changes; no two
    // caches share a value. One look saves asking for each record's stamp.
    uint64_t stampEpoch() const noexcept { return m_stampEpoch.load(std::memory_order_acquire); }

private:
    // Closes the store (a failure is of no matter) and deletes the file.
    void closeAndDelete();
    // True while disabled, after the TRACE record "<operation>: <file>
    // nocache".
    bool outOfService(const char* operation) const;
    // New stamps for a watched record, or for every one (vexocache_stamps.cpp).
    void touchRecord(const Guid& guid);
    void touchAll();
    // A stamp never handed out before, by any cache.
    static uint64_t newStamp();

    DBStoreInterface* m_store;
    std::string m_name;
    CacheHelperInterface* m_objectHelper = nullptr;
    // Read without a lock (store, isDisabled).
    std::atomic<bool> m_disabled{true};
    // The watched records and their stamps (a short list).
    std::mutex m_stampMutex;
    std::vector<std::pair<Guid, uint64_t>> m_stamps;
    std::atomic<uint64_t> m_stampEpoch{newStamp()};
};

}  // namespace vexo
