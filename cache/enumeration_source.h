// What the enumeration code of the cache (sessions, population, the
// zone-schema iterators) asks of the layers above it: the zone schemas, the
// zone hierarchy, the user and group helpers' Unix-name indexes and index
// states, the overrides, the authorization-store reload. The object-helper
// component registers an implementation at start-up; tests register
// doubles. Each operation names the operation above that it stands for.
#pragma once

#include "adobject/adobject.h"
#include "cache/cacheops.h"
#include "wire/guid.h"

#include <cstdint>
#include <string>

class ADCacheBinding;

namespace vexo {

class SessionData;

// The kinds of directory objects that are listed and cached.
enum DSObjectType : int32_t {
    DS_USER = 0,
    DS_GROUP = 1,
    DS_SHADOW = 2,
    DS_NONE = 3,
    DS_COMPUTER = 4,
    DS_LOCAL_USER = 5,
    DS_LOCAL_GROUP = 6,
    DS_USER_ALIAS = 7,
    DS_NETGROUP = 8,
    DS_PROTOCOL = 9,
    DS_RPC = 10,
    DS_HOST = 11,
    DS_ETHER = 12,
    DS_NETWORK = 13,
    DS_ALIAS = 14,
    DS_SERVICE = 15,
    DS_AUDIT_USER = 16,
    DS_PROF_ATTR = 17,
    DS_EXEC_ATTR = 18,
    DS_BOOTPARAMS = 19,
    DS_NETMASK = 20,
    DS_PRINTER = 21,
    DS_PROJECT = 22,
    DS_AUTH_ATTR = 23,
    DS_USER_ATTR = 24,
    DS_AUTOMOUNT = 25,
    DS_AUTOMOUNT_MAP = 26,
    DS_ANY = 27,
};
inline constexpr int DS_OBJECT_TYPE_COUNT = 28;

// The name of a type for log texts; "<unknown>" outside the table.
const char* categoryName(int type);
// The category under which the cache keeps a type ("Person" for 0, 2, 7).
const char* cacheCategoryName(int type);
// Users, groups and the user-like types may be walked from the cache.
bool cacheWalkPossible(int type);
// The type of an object category (ASCII case ignored): the user, group,
// computer, local account and NIS-map categories; 27 for any other name
// (2, 3 and 7 are never produced).
DSObjectType getDSObjectType(const std::string& category);
// One of the nineteen NIS-map categories (exact).
bool isNisMapCategory(const std::string& category);

// What KIVSchema::transformSchemaSearchFilter yields for a further zone
// level.
struct SchemaSearchFilter {
    std::string filter;
    std::string depthAttribute;
    int depthValue = 0;
    std::string depthOperator;
    DSObjectType objectType = DS_ANY;
};

// A zone schema's enumeration (ExtSchema and KIVSchema).
class EnumerationSchema {
public:
    virtual ~EnumerationSchema() = default;
    // ExtSchema::getEnumerationBind: the caching binding of the index-th
    // domain; DomainNotFoundException when there is none.
    virtual ADCacheBinding* getEnumerationBind(int index, DSObjectType type) = 0;
    // ExtSchema::getEnumerationAttrs: null when the schema names none.
    virtual const char* const* getEnumerationAttrs(DSObjectType type) = 0;
    virtual std::string getEnumerationBase(DSObjectType type, int index) = 0;
    // The zone object of a directory object; VEXOException for an orphan.
    virtual ADObject getEnumerationObject(ADObject& object, const std::string& category,
                                          const CacheOps& cacheOps) = 0;
    virtual std::string containerName(const std::string& category, const std::string& name) = 0;
    virtual SchemaSearchFilter transformSchemaSearchFilter(const std::string& keyAttribute,
                                                           const std::string& mapFilter,
                                                           const std::string& searchFilter) = 0;
    // The schema's directory walk for a session (state in its cursor).
    virtual ADObject nextItem(SessionData& session, DSObjectType type) = 0;
    virtual ADObject currentItem(SessionData& session, DSObjectType type) = 0;
    virtual void doEndList(SessionData& session, DSObjectType type) = 0;
    // Bulk-loads users (0) or groups (1) into the cache.
    virtual void populateCache(DSObjectType type, const std::string& term) = 0;
    // "NULL" for the schema of no zone.
    virtual const std::string& getType() = 0;
    virtual bool ignoreUnixName(const std::string& name, DSObjectType type) = 0;
};

// The user (0) or the group (1) helper.
enum class HelperKind { User = 0, Group = 1 };

class EnumerationSource {
public:
    virtual ~EnumerationSource() = default;

    // --- ZoneHierarchy.
    virtual bool hierarchyLoaded() = 0;
    // The schema of a level (0 nearest, 1 the joined zone); null: none.
    virtual EnumerationSchema* schemaAt(int level) = 0;
    // getZoneLevel: the level of schema; with null, the last level.
    virtual int zoneLevelOf(EnumerationSchema* schema) = 0;
    // ZoneHierarchy::populateCache.
    virtual void populateHierarchy() = 0;

    // --- The helpers' IDLookUp side over the Unix-name indexes: the first
    // entry, or the one after current; the empty handle at the end.
    virtual ADObject indexFirst(HelperKind kind, std::string& keyOut) = 0;
    virtual ADObject indexNext(HelperKind kind, const std::string& current, std::string& keyOut) = 0;
    // setShell of the user helper.
    virtual void setShell(ADObject& user, bool flag, const CacheOps& cacheOps) = 0;
    // UserObjectHelper::attrList.
    virtual const char* const* userAttrList() = 0;
    // The helper's index state (ObjectHelper::indexModified, setIndexBuilding,
    // setIndexBuilt, and the raw state to put back).
    virtual bool indexModified(HelperKind kind) = 0;
    virtual void setIndexBuilding(HelperKind kind) = 0;
    virtual void setIndexBuilt(HelperKind kind) = 0;
    virtual int32_t indexState(HelperKind kind) = 0;
    virtual void restoreIndexState(HelperKind kind, int32_t state) = 0;
    // The marker helper's and ADObjectHelper's expired.
    virtual bool markerExpired(ADObject& marker, const CacheOps& cacheOps) = 0;
    virtual bool objectExpired(ADObject& object, const CacheOps& cacheOps) = 0;
    // attrListForCategory (null: no list).
    virtual const char* const* attrListForCategory(const std::string& category) = 0;

    // --- ApplyUserOverrides, ApplyGroupOverrides: false removes.
    virtual bool applyUserOverrides(ADObject& user) = 0;
    virtual bool applyGroupOverrides(ADObject& group) = 0;
    // sam::ReloadAll: the opt word (bit 0: other loaders are active).
    virtual int reloadAll(bool force, bool fromDirectory) = 0;
};

// Registers the source (null: none); returns the one it replaces. The
// caller keeps ownership.
EnumerationSource* setEnumerationSource(EnumerationSource* source) noexcept;
// The registered source; NotFoundException "no enumeration source is
// registered" when none is.
EnumerationSource& enumerationSource();
bool hasEnumerationSource() noexcept;

}  // namespace vexo
