// What the auto-zone schema asks of the object helpers, their index files
// and the agent's object cache. The schemas are linked into every program
// that links the schema factory; the helpers' indexes and the cache's store
// (Berkeley DB, libuuid) only into those that extend objects. So the
// schema reaches them through this interface, which the directory-object
// helper's unit installs (with the zone schemas' other hooks); without it
// the auto zone has no cache, no indexes and no helper lookups: it answers
// empty handles and stores nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "cache/cacheops.h"
#include "cache/enumeration_source.h"
#include "wire/guid.h"
#include "wire/sid.h"

namespace vexo {

class AutoZoneHelpers {
public:
    virtual ~AutoZoneHelpers() = default;

    // --- The agent's domain-controller cache (nothing without one).
    virtual bool hasCache() = 0;
    virtual ADObject cached(const Guid& guid) = 0;
    virtual void store(ADObject& object) = 0;
    virtual void update(ADObject& object) = 0;
    virtual void flush(ADObject& object) = 0;
    // VexoCache::storeUpdateAttrs with its flag set.
    virtual void storeUpdateAttrs(ADObject& object, const std::vector<std::string>& names) = 0;

    // --- The directory-object helper (ADObjectHelper).
    virtual Guid indexOfSid(const SID& sid) = 0;
    virtual bool hasRequiredAttrs(ADObject& object) = 0;
    virtual void prepare(ADObject& fresh, ADObject& previous, const CacheOps& cacheOps) = 0;
    virtual void clearIndexes(ADObject& object) = 0;
    virtual bool expired(ADObject& object, const CacheOps& cacheOps) = 0;
    // ObjectHelper::removeInheritableAttrs of the object's category helper.
    virtual void removeInheritableAttrs(ADObject& object) = 0;

    // --- The user (HelperKind::User) and group helpers.
    virtual Guid indexOfId(HelperKind kind, uint32_t id) = 0;
    // The id index walk (IDLookUp::getFirstById, getNextById).
    virtual ADObject firstById(HelperKind kind, std::string& keyOut) = 0;
    virtual ADObject nextById(HelperKind kind, const std::string& key, std::string& keyOut) = 0;
    virtual bool userExpired(ADObject& user, const CacheOps& cacheOps) = 0;
    // The user helper's prepare without a previous copy, then its
    // clearIndexes.
    virtual void prepareUser(ADObject& user, const CacheOps& cacheOps) = 0;
    // findUserByADName with its create-foreign and Unix-only flags set.
    virtual ADObject findUserByADName(const std::string& name, CacheOps& cacheOps) = 0;
    virtual ADObject findGroupByName(const std::string& name, const CacheOps& cacheOps) = 0;
    // ObjectHelper::findByCanonicalName.
    virtual ADObject findByCanonicalName(const std::string& canonical, const std::string& category,
                                         const CacheOps& cacheOps, const char* const* attrs) = 0;
    // findGroupByGID without private groups.
    virtual ADObject findGroupByGID(uint32_t gid, const CacheOps& cacheOps) = 0;
    // fetchGroupUsers (its answer not kept); VEXOExceptions pass.
    virtual void fetchGroupUsers(ADObject& group, const CacheOps& cacheOps) = 0;
    // checkMembershipRefresh of the AD member list.
    virtual void checkMembershipRefresh(ADObject& group, const CacheOps& cacheOps) = 0;

    // --- The marker helper: a marker key's GUID (made on first use) and
    // the ".search" expiry in seconds.
    virtual Guid markerGuid(const std::string& key) = 0;
    virtual int markerExpiry() = 0;
    // The cache's stamp of the record at guid (VexoCache::recordStamp): it
    // changes whenever that record is written or flushed. 0 without a cache.
    virtual uint64_t markerStamp(const Guid& guid) = 0;
    // Changes whenever one of those stamps changes, and with the cache
    // (VexoCache::stampEpoch). 0 without a cache.
    virtual uint64_t markerEpoch() = 0;
    // A new random GUID.
    virtual Guid newGuid() = 0;
};

// The installed helpers, or null when the program has none.
AutoZoneHelpers* autoZoneHelpers() noexcept;
// Installs (null: removes) the helpers; returns the ones replaced.
AutoZoneHelpers* setAutoZoneHelpers(AutoZoneHelpers* helpers) noexcept;

}  // namespace vexo
