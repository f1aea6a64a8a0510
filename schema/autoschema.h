// The schema of auto zones: zones without a zone object or extension
// objects, where every admitted Active Directory user and group is its own
// extension and gets a Unix identity derived from its own attributes: ids
// from its SID (a domain prefix and the RID), its GUID or a counter; a Unix
// name from its account name; a primary gid, home and shell from the
// configuration ("auto.schema." keys, read at each use). Allow lists narrow
// the zone, with scope markers in the object cache remembering what was
// found inside it. Channel "base.schema.auto".
//
// Units: autoschema.cpp (class, fixed answers), autoschema_ids.cpp (ids and
// domain prefixes), autoschema_names.cpp (names, primary gid, home, shell),
// autoschema_attrs.cpp (attributes written, repair), autoschema_lookups.cpp
// (by name, id, UPN), autoschema_markers.cpp and autoschema_scope.cpp (scope
// markers, allow lists), autoschema_enum.cpp (enumeration, population),
// autoschema_filters.cpp (search filters, group members).
#pragma once

#include <atomic>
#include <memory>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "runtime/mutex.h"
#include "runtime/properties.h"
#include "schema/kivschema.h"

namespace vexo {

class AutoSchema : public KIVSchema {
public:
    // How ids are derived: "auto.schema.apple_scheme" (GUID) wins over
    // "auto.schema.rids" (RID, the default); otherwise a counter.
    enum class IdScheme { Rid, Guid, Sequential };
    // The scope markers and their allow rules.
    enum MarkerKind : int { USER_SCOPE = 1, GROUP_SCOPE = 2, USER_GROUP_SCOPE = 3 };

    // Version 0, "NULL_AUTO", no zone DN, level 0 whatever the factory was
    // given; "NULL_AUTO" added to the zone markers; the counters from
    // "auto.schema.first.uid"/"auto.schema.first.gid" (10000 when absent or
    // empty).
    AutoSchema();
    ~AutoSchema() override;

    // --- Slots (in the interface's order) ---
    void loadAttributes(ADObject& extension, ADObject& target) override;
    void populateCache(DSObjectType type, const std::string& term) override;
    ADObject nextItem(SessionData& session, DSObjectType type) override;
    ADObject currentItem(SessionData& session, DSObjectType type) override;
    // The object itself when the zone admits it (or the thread's
    // inAutoZonePopulate is set); the empty handle otherwise.
    ADObject fetchExtension(ADObject object, Binding& binding, CacheOps& cacheOps) override;
    ADObject makeExtendedObject(ADObject& target, Binding* binding) override;
    bool checkAllowGroupRefresh(ADObject& group) override;
    ADObject addExtendedObject(ADObject object, Binding& binding, int flags) override;
    ADObject updateExtendedObject(ADObject object, Binding& binding, int flags) override;
    void removeExtendedObject(ADObject object, Binding& binding) override;
    using KIVSchema::getEnumerationBind;
    // The caching binding of the index-th two-way domain;
    // DomainNotFoundException "No more domains" past the last.
    ADCacheBinding* getEnumerationBind(int index) override;
    const char* const* getEnumerationAttrs(DSObjectType type) override;
    std::string getEnumerationBase(DSObjectType type, int index) override;
    std::string getEnumerationFilter(DSObjectType type) override;
    ADObject getEnumerationObject(ADObject& object, const std::string& category, const CacheOps& cacheOps) override;
    ADObject findByUnixID(uint32_t id, const std::string& category, CacheOps& cacheOps) override;
    ADObject findByUnixName(const std::string& name, const std::string& category, CacheOps& cacheOps) override;
    ADObject findByUPN(const std::string& upn, const std::string& category, CacheOps& cacheOps) override;
    ADObject findByNssValue(const std::string& attr, const std::string& value, const std::string& category,
                            CacheOps& cacheOps, bool caseSensitive) override;
    ADObject findByNssValueWithFilter(const std::string& attr, const std::string& value, const std::string& filter,
                                      const std::string& category, CacheOps& cacheOps, bool caseSensitive) override;
    ADObjectList findByNssKeyValue(const std::string& key, const NssKeyValues& keyValues,
                                   const std::string& category, CacheOps& cacheOps, bool caseSensitive) override;
    ADObject getMyZoneObject() override;
    ADObject getZoneObject(Binding* binding, CacheOps& cacheOps) override;
    Binding* getExtensionBinding(Binding* binding) override;
    std::string getTargetDN(ADObject& extension, CacheOps& cacheOps) override;
    ADObjectList getExtensionObjects(const std::vector<std::string>& sids, ADCacheBinding* binding,
                                     CacheOps& cacheOps, int type) override;
    bool supportsExtensionObjects() override;
    void getDomainsOfForeignUsers(std::set<std::string>& domains) override;
    // "auto.schema.search.return.max": 1000 when absent or empty; the
    // argument is not used.
    int limitSearchCount(int count) override;
    // A Unix-name search turned back into an account-name search, or the
    // standard zone's rewrite while "auto.schema.search.map.unixname.to.cn"
    // holds; false for a NIS-map type on entry, nothing written.
    bool transformSchemaSearchFilter(const std::string& attribute, const std::string& mapFilter,
                                     const std::string& filter, const char* const* requested,
                                     std::string& outFilter, std::string& matchedAttribute, int32_t& value,
                                     std::string& comparison, DSObjectType& type, bool& mapSearch,
                                     bool& iterate) override;
    using ExtSchema::transformSchemaSearchFilter;
    void getCategoryFromFilter(std::string& filter, DSObjectType& type) override;
    uint32_t getDomainPrefix(const SID& domainSid, const std::string& domain) override;
    void flushScopeMarkers() override;
    bool isMatchFilter(ADObject& object, MatchFilter kind) override;
    bool supportsLocalAccounts() override;
    void setZoneFlags(uint32_t flags) override;
    bool hasZoneFlag(DSObjectType type) override;

    // --- Ids and domain prefixes (autoschema_ids.cpp) ---
    static IdScheme getIdScheme();
    // By the scheme in force; the counters are atomic: no number twice.
    uint32_t genUid(ADObject& user);
    uint32_t genGid(ADObject& group);
    // (domain prefix << 22) | (RID AND 4194303); WARN for a larger RID.
    uint32_t genRidID(ADObject& object);
    // The GUID's first four bytes, least significant first, bit 31 clear.
    static uint32_t genGuidID(ADObject& object);
    static uint32_t composeId(uint32_t prefix, uint32_t rid) noexcept;
    uint32_t getObjectDomainPrefix(ADObject& object);
    // The SID of the domain owning prefix; empty when none does.
    // TryAgainException while the agent's domain list is not ready.
    SID getDomainSid(uint32_t prefix);
    // The SID a generated id stands for; empty when no domain owns it.
    SID idToSid(uint32_t id);
    // A RID-scheme id belongs to the object only when it leads back to the
    // object's own SID (a wrapped RID or a prefix another domain owns does
    // not).
    bool ridIdIsOwn(ADObject& object, uint32_t id);

    // --- Names, primary gid, home, shell (autoschema_names.cpp) ---
    std::string genUnixName(ADObject& object);
    static std::string getDisallowedChars();
    static std::string getSamName(ADObject& object);
    static std::string getNtlmName(ADObject& object);
    void setPrimaryGid(ADObject& user);
    void setApplePrimaryGid(ADObject& user);
    void updateExtUserAttrs(ADObject& user);

    // --- Attributes (autoschema_attrs.cpp) ---
    void initExtAttributes(ADObject& object);
    void initExtUserAttrs(ADObject& user);
    void initExtGroupAttrs(ADObject& group);
    void initExtComputerAttrs(ADObject& computer);
    void copyExtAttrs(ADObject& copy, ADObject& object);
    void ensureRequiredAttributes(ADObject& object, const CacheOps& cacheOps);

    // --- Lookups (autoschema_lookups.cpp) ---
    ADObject findUserGroupObject(const std::string& name, const std::string& category, bool unixOnly,
                                 const CacheOps& cacheOps);

    // --- Scope (autoschema_scope.cpp, autoschema_markers.cpp) ---
    // The decision; an object admitted through a list (not a marker) adds
    // its SID text to admitted.
    bool isObjectAllowed(ADObject& object, const CacheOps& cacheOps, std::vector<std::string>& admitted);
    // The same, and an object admitted through a list joins its marker.
    bool isObjectAllowed(ADObject& object, const CacheOps& cacheOps);
    bool isObjectInList(ADObject& object, const std::shared_ptr<const ValueList>& names);
    bool isObjectInGroupList(ADObject& user, const std::shared_ptr<const ValueList>& groups,
                             const CacheOps& cacheOps);
    // The marker of a kind; empty for another kind, or when the cache holds
    // no current one and create is false. A marker built from other list
    // values, or older than the ".search" expiry, counts as absent; with
    // create it is replaced by a new one (not stored here).
    ADObject getScopeMarker(int kind, bool create);
    ADObject getScopeMarkerForCategory(const std::string& category, bool create);
    static ADObject initMarkerObject(const Guid& guid, const std::string& key);

    // --- Enumeration and population (autoschema_enum.cpp) ---
    void populateUsers(const std::shared_ptr<const ValueList>& users,
                       const std::shared_ptr<const ValueList>& groups);
    void populateGroups(const std::shared_ptr<const ValueList>& groups);

    // --- Members (autoschema_filters.cpp) ---
    // Members' SID texts added to sids (collect; limit 0: no limit).
    int getUsersInGroup(ADObject& group, const CacheOps& cacheOps, std::set<std::string>& sids, bool collect,
                        int limit);

private:
    uint32_t genId(ADObject& object, std::atomic<uint32_t>& counter);
    // Adds the admitted SIDs to the marker of the category, stored when its
    // list was empty, else updated; under scopeMarkerMutex.
    void addToScopeMarker(const std::string& category, const std::vector<std::string>& sids);

    std::atomic<uint32_t> m_nextUid;
    std::atomic<uint32_t> m_nextGid;
};

// The recursive mutex of the scope markers' read-modify-write.
Mutex& scopeMarkerMutex();

}  // namespace vexo
