// The zone schema interface: one object per level of the zone hierarchy
// (the computer's zone, the joined zone, its parents), which knows where
// that zone keeps its Unix data and how to read, search, list and write it.
// Helpers, the hierarchy and the agent reach a schema only through the
// virtual operations below, declared in their fixed order; the concrete
// schemas (KIVSchema and the classes derived from it) live in schema/ and
// are made through the factory hook at the end of this header.
//
// The enumeration cursor lives in the caller's SessionData, never here, so
// one schema serves any number of walks. Fields are written by the
// constructors (and setZoneGuid) only, then read without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "adobject/adobject.h"
#include "cache/cacheops.h"
#include "cache/enumeration_source.h"
#include "wire/sid.h"

class Binding;
class ADBind;
class ADBinding;

namespace vexo {

class PagedObjectListImpl;
using PagedObjectList = boost::shared_ptr<PagedObjectListImpl>;
using NssKeyValues = std::map<std::string, std::string>;

// What isMatchFilter is asked about.
enum MatchFilter : int32_t { MatchAllowGroups = 1 };

// The zone-flag bit of an object type: 1 for groups, 0 for any other type.
uint32_t zoneFlagMask(DSObjectType type);

class ExtSchema : public EnumerationSchema {
public:
    ExtSchema(const ExtSchema&) = delete;
    ExtSchema& operator=(const ExtSchema&) = delete;

    // 1. The directory object an extension object extends, prepared for
    // the cache; the empty handle when it has none, lacks what its zone
    // requires, or a nearer level owns its uid or name.
    virtual ADObject fetchTarget(ADObject& extension, const std::string& category, const CacheOps& cacheOps);
    // 2. Copies the zone data of an extension object onto its target.
    virtual void loadAttributes(ADObject& extension, ADObject& target) = 0;
    // 3. Bulk-loads every object of the type at this level into the cache.
    void populateCache(DSObjectType type, const std::string& term) override;
    // 4. Forgets the cursor's result list and position, zeroes its domain
    // index, complete flag and returned count; the ended flag stays.
    // BaseException 1004 "Illegal DSObjectType value in startList: %d"
    // above 26, with nothing changed.
    virtual void startList(SessionData& session, DSObjectType type);
    // 5. The cursor's complete flag.
    virtual bool isListComplete(SessionData& session, DSObjectType type);
    // 6. Sets the ended flag; BaseException 1004 "Illegal DSObjectType value
    // in doEndList: %d" above 26.
    void doEndList(SessionData& session, DSObjectType type) override;
    // 7. The cursor's ended flag.
    virtual bool isListEnded(SessionData& session, DSObjectType type);
    // 8, 9. The enumeration's next and current object; the empty handle at
    // the end.
    ADObject nextItem(SessionData& session, DSObjectType type) override;
    ADObject currentItem(SessionData& session, DSObjectType type) override;
    // 10, 11.
    ~ExtSchema() override;
    // 12. Lets the schema prepare itself with a binding (may be null).
    virtual void init(Binding* binding);
    // 13. The type name given to the constructor.
    const std::string& getType() override;
    // 14, 15. The zone object's GUID text; "" until set. The flag is the
    // standard zones' (KIVSchema empties the zone DN when it is set).
    virtual void setZoneGuid(const std::string& guid, bool clearZoneDN);
    virtual const std::string& getZoneGuid();
    // 16. Appends the names this schema needs on objects of the category;
    // the names are constant texts the list does not own. Nothing here.
    virtual void addAttributes(const std::string& category, std::vector<const char*>& list);
    // 17. The extension object of a target; the empty handle when none.
    virtual ADObject fetchExtension(ADObject object, Binding& binding, CacheOps& cacheOps) = 0;
    // 18. This zone may extend the object at all: true here.
    virtual bool preExtendObject(ADObject& object, Binding& binding, const CacheOps& cacheOps);
    // 19. loadAttributes, then records the extension on target: its GUID
    // (hexadecimal) among "_ObjectExtended" (sorted, once) and its
    // uSNChanged (else "X") under "_extendedObjUSN" + that GUID.
    virtual void applyExtension(ADObject& extension, ADObject& target);
    // 20. A new, not yet stored extension object for target.
    virtual ADObject makeExtendedObject(ADObject& target, Binding* binding) = 0;
    // 21. The host's new computer zone below parentZone.
    virtual ADObject makeComputerZone(ADObject& computer, ADObject& parentZone, Binding& binding, bool replace) = 0;
    // 22. A group's membership may be refreshed by the ordinary member
    // refresh: false here.
    virtual bool checkAllowGroupRefresh(ADObject& group);
    // 23-25. Creates (flags: replace an existing one), rewrites (renamed
    // first when its cn changed) and deletes the extension object of a
    // target through the extension binding; an object that is its own
    // extension is never deleted.
    virtual ADObject addExtendedObject(ADObject object, Binding& binding, int flags);
    virtual ADObject updateExtendedObject(ADObject object, Binding& binding, int flags);
    virtual void removeExtendedObject(ADObject object, Binding& binding);
    // 26. A new object with the target-side packed values of a computer
    // and the target's identifying attributes.
    virtual ADObject packVEXOData4Target(ADObject& target) = 0;
    // 27, 28. The caching binding of the index-th domain (for a type):
    // DomainNotFoundException "Schema only supports one binding" (rc 0) for
    // an index other than 0; null without an agent or when the extension
    // binding is no caching binding. A NIS map whose base lies in another
    // domain is read through the agent's binding of that domain.
    virtual ADCacheBinding* getEnumerationBind(int index);
    ADCacheBinding* getEnumerationBind(int index, DSObjectType type) override;
    // 29. The attributes read when listing the type; null here.
    const char* const* getEnumerationAttrs(DSObjectType type) override;
    // 30. The search base of a type in the index-th domain.
    std::string getEnumerationBase(DSObjectType type, int index) override = 0;
    // 31. The filter of a type's enumeration: "" here.
    virtual std::string getEnumerationFilter(DSObjectType type);
    // 32. The object handed out for an enumerated entry.
    ADObject getEnumerationObject(ADObject& object, const std::string& category,
                                  const CacheOps& cacheOps) override = 0;
    // 33, 34. The extension object and the target found by a filter.
    virtual ADObject findExtByFilter(const std::string& filter, const std::string& category, CacheOps& cacheOps) = 0;
    virtual ADObject findByFilter(const std::string& filter, const std::string& category, CacheOps& cacheOps) = 0;
    // 35, 36. The object of the category ("Person", "Group", or a NIS map's
    // object class) with that Unix id or name at this level; the empty
    // handle when none.
    virtual ADObject findByUnixID(uint32_t id, const std::string& category, CacheOps& cacheOps);
    virtual ADObject findByUnixName(const std::string& name, const std::string& category, CacheOps& cacheOps);
    // 37-39. The extension objects by Unix name or id, and the object by
    // either (the id term first).
    virtual ADObject findExtByUnixName(const std::string& name, const std::string& category, CacheOps& cacheOps);
    virtual ADObject findExtByUnixID(uint32_t id, const std::string& category, CacheOps& cacheOps);
    virtual ADObject findByUnixNameOrID(uint32_t id, const std::string& name, const std::string& category,
                                        CacheOps& cacheOps);
    // 40. By user principal name.
    virtual ADObject findByUPN(const std::string& upn, const std::string& category, CacheOps& cacheOps);
    // 41. The first NIS-map entry of the category whose attribute holds
    // value.
    virtual ADObject findByNssValue(const std::string& attr, const std::string& value, const std::string& category,
                                    CacheOps& cacheOps, bool caseSensitive) = 0;
    // 42. The same over the entries a given filter finds.
    virtual ADObject findByNssValueWithFilter(const std::string& attr, const std::string& value,
                                              const std::string& filter, const std::string& category,
                                              CacheOps& cacheOps, bool caseSensitive) = 0;
    // 43. The entries of key (empty: any) meeting every condition; never a
    // null list.
    virtual ADObjectList findByNssKeyValue(const std::string& key, const NssKeyValues& keyValues,
                                           const std::string& category, CacheOps& cacheOps, bool caseSensitive) = 0;
    // 44-47. Filters by Unix id, Unix name, principal name and
    // adminDescription (the attribute name first).
    virtual std::string getUnixIdFilter(uint32_t id, const std::string& category, Binding* binding) = 0;
    virtual std::string getUnixNameFilter(const std::string& name, const std::string& category, Binding* binding) = 0;
    virtual std::string getUPNFilter(const std::string& upn, const std::string& category, Binding* binding) = 0;
    virtual std::string getAdminDescriptionFilter(const std::string& attr, const std::string& value,
                                                  const std::string& category, bool anywhere) = 0;
    // 48. The filter of a key/value search over a map.
    virtual std::string findByNssKeyValueFilter(const std::string& key, const NssKeyValues& keyValues,
                                                const std::string& category, bool caseSensitive) = 0;
    // 49. Every zone of the binding's directory, or those named zoneName
    // (escaped); over a global catalog each is read again from its domain.
    // A zone that cannot be read is skipped with a WARN.
    virtual ADObjectList getZoneList(Binding& binding, const std::string& zoneName);
    // 50-52. This schema's zone object (none without an agent), the zone
    // object through a binding (NotFoundException "Zone %s not found"), a
    // zone's parent by its "_ParentLink" (the empty handle when none).
    virtual ADObject getMyZoneObject();
    virtual ADObject getZoneObject(Binding* binding, CacheOps& cacheOps);
    virtual ADObject getParentZoneObject(Binding& binding, ADObject& zone, CacheOps& cacheOps);
    // 53. The binding for extension objects: binding itself here; null when
    // the schema has none.
    virtual Binding* getExtensionBinding(Binding* binding);
    // 54. The group-member attribute: "member".
    virtual std::string getMemberAttribute();
    // 55. The identity of an extension object's target; "" when unknown.
    virtual std::string getTargetDN(ADObject& extension, CacheOps& cacheOps) = 0;
    // 56. The extension objects of type (1 users, 4 groups) of the targets
    // named by SID texts.
    virtual ADObjectList getExtensionObjects(const std::vector<std::string>& sids, ADCacheBinding* binding,
                                             CacheOps& cacheOps, int type) = 0;
    // 57. The zone keeps extension objects apart from their targets.
    virtual bool supportsExtensionObjects() = 0;
    // 58-60. The extension type of an object, recording it as applied, and
    // whether a target's last extension is this one.
    virtual int getExtType(ADObject& object) = 0;
    virtual void markExtensionApplied(ADObject& object) = 0;
    virtual bool updateLastExtended(ADObject& target, ADObject& extension) = 0;
    // 61. Lets the target's security principal (the extension's packed
    // parentLink) read and write the extension object's zone data.
    virtual void updateSecDesc4Extension(Binding* binding, ADObject& target, ADObject& extension) = 0;
    // 62. Adds the domains of the zone's foreign users: none here.
    virtual void getDomainsOfForeignUsers(std::set<std::string>& domains);
    // 63. The search base: "" here.
    virtual std::string getSearchBase(Binding& binding);
    // 64. The most objects a search may return: count here.
    virtual int limitSearchCount(int count);
    // 65. Rewrites a name-service search filter on attribute into this
    // zone's terms: outFilter, and for a bound on a numeric id the attribute,
    // value and operator the caller compares itself; type is the object type
    // the filter asks for, mapSearch is set for the shadow and NIS-map types,
    // iterate for a presence test on "_UnixName". False: the filter cannot
    // be a zone search. LDAPException -7, 16 or 21 for filters it refuses.
    virtual bool transformSchemaSearchFilter(const std::string& attribute, const std::string& mapFilter,
                                             const std::string& filter, const char* const* requested,
                                             std::string& outFilter, std::string& matchedAttribute,
                                             int32_t& value, std::string& comparison, DSObjectType& type,
                                             bool& mapSearch, bool& iterate) = 0;
    // The cache's form: the above with no requested attributes.
    SchemaSearchFilter transformSchemaSearchFilter(const std::string& keyAttribute, const std::string& mapFilter,
                                                   const std::string& searchFilter) final;
    // 66. The object type a filter asks for (may rewrite the filter):
    // both unchanged here.
    virtual void getCategoryFromFilter(std::string& filter, DSObjectType& type);
    // 67. The DN of the container of a category's extension objects.
    std::string containerName(const std::string& category, const std::string& name) override = 0;
    // 68. A domain's prefix number: all bits set here.
    virtual uint32_t getDomainPrefix(const SID& domainSid, const std::string& domain);
    // 69, 70. The paged search of a type in the index-th domain (extra
    // filter ANDed in when not empty), and the cached one-shot search of
    // it (an empty list without an enumeration binding).
    // DomainNotFoundException when the domain has no binding.
    virtual PagedObjectList searchObjectsOfType(DSObjectType type, int index, const std::string& extraFilter,
                                                CacheOps& cacheOps, bool background);
    virtual ADObjectList startEnumerationSearch(DSObjectType type, int index);
    // 71. The DN of the zone's container.
    virtual std::string getZoneContainer(const std::string& kind) = 0;
    // 72. The schema can hold Unix users and groups: true here.
    virtual bool supportsUnixObjects();
    // 73. A value packed under key in the object's keywords: "" here.
    virtual std::string fetchCramValue(ADObject& object, const std::string& key);
    // 74. The zone's map of domain ids.
    virtual std::string getZoneDomainIdMap(ADObject& zone) = 0;
    // 75. The filter is "(" objectClass or objectCategory "=" a registered
    // category ")" and nothing after it.
    virtual bool isSimpleCategoryFilter(const std::string& filter);
    // 76. Forgets cached scope markers: nothing here.
    virtual void flushScopeMarkers();
    // 77. The object passes the schema's filter of that kind: true here.
    virtual bool isMatchFilter(ADObject& object, MatchFilter kind);
    // 78. Copies the values a target keeps on its own entry into its
    // attributes.
    virtual void loadTargetAttributes(ADObject& object) = 0;
    // 79. The zone defines local users and groups: false here.
    virtual bool supportsLocalAccounts();
    // 80, 81. Adds zone flags; whether the flags mark an object type.
    virtual void setZoneFlags(uint32_t flags) = 0;
    virtual bool hasZoneFlag(DSObjectType type) = 0;

    // A directory user or group that would be root ("root", uid 0, gid 0,
    // group "wheel") becomes the "nobody" identity of "nss.nobody.*";
    // "nss.squash.root" switches it off. Computers that carry "_Uid" or
    // "_UnixName" are served as users and squashed like them.
    static void squashRoot(ADObject& object);
    // The name is on the ignore lists of kind (0 users: "nss.user.ignore"
    // and "pam.ignore.users"; 1 groups: "nss.group.ignore"); in force only
    // in a daemon's process. Read at each call.
    bool ignoreUnixName(const std::string& name, DSObjectType kind) final;

    // The computer zone of the "host" setting inside zone; the empty handle
    // without a host or when the host has none there.
    ADObject fetchComputerZoneObject(Binding& binding, ADObject& zone);

    // The fields, for the hierarchy and the tests.
    const std::string& zoneDN() const noexcept { return m_zoneDN; }
    int32_t zoneLevel() const noexcept { return m_zoneLevel; }
    int32_t pagedSearchMax() const noexcept { return m_pagedSearchMax; }
    const std::vector<std::string>& zoneVersionMarkers() const noexcept { return m_zoneVersionMarkers; }
    const std::string& computerMarker() const noexcept { return m_computerMarker; }
    const std::string& userMarker() const noexcept { return m_userMarker; }
    const std::string& groupMarker() const noexcept { return m_groupMarker; }

protected:
    // Page size from "agentrix.paged.search.max": its leading decimal
    // number when positive, else 100 (WARN when the key has a value).
    ExtSchema(std::string typeName, std::string zoneDN, int32_t zoneLevel);

    // The bindings the zone reads make for themselves: a plain binding to
    // a domain with from's credentials and site, and the global catalog of
    // from's forest.
    virtual std::unique_ptr<ADBinding> makeDomainBinding(const std::string& domain, ADBind& from);
    virtual std::unique_ptr<ADBinding> makeGCBinding(ADBinding& from);
    // applyExtension of a zone object onto itself, as a zone (type 26).
    void applyZoneExtension(ADObject& zone);

    std::string m_typeName;
    std::string m_zoneGuid;
    std::string m_computerMarker;
    std::string m_userMarker;
    std::string m_groupMarker;
    std::string m_netgroupMarker;
    std::string m_protocolMarker;
    std::string m_rpcMarker;
    std::string m_hostMarker;
    std::string m_etherMarker;
    std::string m_networkMarker;
    std::string m_aliasMarker;
    std::string m_serviceMarker;
    std::string m_auUserMarker;
    std::string m_profAttrMarker;
    std::string m_execAttrMarker;
    std::string m_authAttrMarker;
    std::string m_userAttrMarker;
    std::string m_bootparamsMarker;
    std::string m_netmaskMarker;
    std::string m_printerMarker;
    std::string m_projectMarker;
    std::string m_automountMarker;
    std::string m_automountMapMarker;
    std::vector<std::string> m_zoneVersionMarkers;
    std::string m_zoneDN;
    int32_t m_zoneLevel;
    int32_t m_pagedSearchMax;
};

// Schema type names and zone markers.
extern const char* const SCHEMA_DYNAMIC_1_0;
extern const char* const SCHEMA_DYNAMIC_2_0;
extern const char* const SCHEMA_KIV_RFC_2307;
extern const char* const SCHEMA_KIV_GENERIC;
extern const char* const SCHEMA_SFU_3_0;
extern const char* const SCHEMA_SFU_3_0V1;
extern const char* const SCHEMA_NULL;
extern const char* const SCHEMA_NULL_AUTO;
extern const char* const ZONE_VERSION_2;
extern const char* const ZONE_VERSION_3;
extern const char* const ZONE_VERSION_4;
extern const char* const ZONE_VERSION_5;
extern const char* const ZONE_VERSION_6;
extern const char* const ZONE_VERSION_7;
extern const char* const ZONE_VERSION_9;
extern const char* const ZONE_VERSION_ANY;
extern const char* const COMPUTER_ZONE_VERSION_1;
extern const char* const COMPUTER_ZONE_VERSION_ANY;

// The schema factory as the layers below the schemas reach it: schema/'s
// start-up installs createSchema here. Without one installed, makeSchema
// answers no schema (null), as for a zone level without one.
using SchemaFactory = std::unique_ptr<ExtSchema> (*)(const std::string& name, const std::string& zoneDN,
                                                     int32_t zoneLevel);
SchemaFactory setSchemaFactory(SchemaFactory factory) noexcept;
std::unique_ptr<ExtSchema> makeSchema(const std::string& name, const std::string& zoneDN, int32_t zoneLevel);

// The display name of a zone type code (28 to 36); "Unknown Zone Type"
// for any other.
std::string getZoneTypeName(int32_t code);

// The attribute list of zone objects ("_dn", "name", "uSNChanged",
// "canonicalName", "objectCategory", "description", "displayName").
const char* const* getZoneObjectAttrs();
// The RFC 2307 zones' extension-object list: the extension objects' names,
// the posix attributes and "whenCreated" (13 names). One array for the
// process, filled once and registered as a list paged searches keep by
// pointer.
const char* const* getR2ExtensionObjectAttrs();
// The one array of the extension objects' attribute list, which the list
// ids know by address; schema/'s getExtensionObjectAttrs fills it once.
const char** extensionObjectAttrArray() noexcept;
inline constexpr std::size_t EXTENSION_OBJECT_ATTR_SLOTS = 7;

}  // namespace vexo
