// The schema of standard zones: zones whose Unix data lives in extension
// objects beside the zone (serviceConnectionPoint entries whose "keywords"
// carry packed key:value pairs). The constructor sets the marker words of
// each kind of extension object and the 25 attribute tables that say where
// each cache attribute lives on them; the extension types pick the table of
// an object. The NIS maps' entries are parsed and searched here too.
#pragma once

#include <array>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "binding/adbinding.h"
#include "objecthelper/extattr.h"
#include "objecthelper/extschema.h"
#include "runtime/mutex.h"

namespace vexo {

class KIVSchema : public ExtSchema {
public:
    // Markers by zone version (5 or less: version 2 markers; 6 or more:
    // computer 3, user and group 4), the NIS-map markers, the zone markers
    // 2, 4 and 6, and the tables.
    KIVSchema(int zoneVersion, std::string typeName, std::string zoneDN, int zoneLevel);
    ~KIVSchema() override;

    // The slots of the interface that this class answers.
    void loadAttributes(ADObject& extension, ADObject& target) override;
    void setZoneGuid(const std::string& guid, bool clearZoneDN) override;
    // NIS maps: "description", "adminDescription" (and "wWWHomePage" for
    // "automount"); "Container": "wbemPath"; nothing else.
    void addAttributes(const std::string& category, std::vector<const char*>& list) override;
    // A NIS-map entry is its own extension (marked applied); nothing else.
    ADObject fetchExtension(ADObject object, Binding& binding, CacheOps& cacheOps) override;
    ADObject makeExtendedObject(ADObject& target, Binding* binding) override;
    ADObject makeComputerZone(ADObject& computer, ADObject& parentZone, Binding& binding, bool replace) override;
    ADObject packVEXOData4Target(ADObject& target) override;
    const char* const* getEnumerationAttrs(DSObjectType type) override;
    std::string getEnumerationBase(DSObjectType type, int index) override;
    std::string getEnumerationFilter(DSObjectType type) override;
    ADObject getEnumerationObject(ADObject& object, const std::string& category, const CacheOps& cacheOps) override;
    ADObject findExtByFilter(const std::string& filter, const std::string& category, CacheOps& cacheOps) override;
    ADObject findByFilter(const std::string& filter, const std::string& category, CacheOps& cacheOps) override;
    ADObject findByUnixName(const std::string& name, const std::string& category, CacheOps& cacheOps) override;
    ADObject findByNssValue(const std::string& attr, const std::string& value, const std::string& category,
                            CacheOps& cacheOps, bool caseSensitive) override;
    // The one entry of the filter's search whose attr holds value.
    ADObject findByNssValueWithFilter(const std::string& attr, const std::string& value, const std::string& filter,
                                      const std::string& category, CacheOps& cacheOps, bool caseSensitive) override;
    ADObjectList findByNssKeyValue(const std::string& key, const NssKeyValues& keyValues,
                                   const std::string& category, CacheOps& cacheOps, bool caseSensitive) override;
    std::string getUnixIdFilter(uint32_t id, const std::string& category, Binding* binding) override;
    std::string getUnixNameFilter(const std::string& name, const std::string& category, Binding* binding) override;
    std::string getUPNFilter(const std::string& upn, const std::string& category, Binding* binding) override;
    std::string getAdminDescriptionFilter(const std::string& attr, const std::string& value,
                                          const std::string& category, bool anywhere) override;
    // The filter of a key/value search over a map; "" for a category that is
    // no NIS map. BadDataException "filter exceeded buffer size. value = %s"
    // (code: the formatted length) for a value too long to format.
    std::string findByNssKeyValueFilter(const std::string& key, const NssKeyValues& keyValues,
                                        const std::string& category, bool caseSensitive) override;
    ADObjectList getZoneList(Binding& binding, const std::string& zoneName) override;
    Binding* getExtensionBinding(Binding* binding) override;
    std::string getTargetDN(ADObject& extension, CacheOps& cacheOps) override;
    ADObjectList getExtensionObjects(const std::vector<std::string>& sids, ADCacheBinding* binding,
                                     CacheOps& cacheOps, int type) override;
    bool supportsExtensionObjects() override;
    // The extension type: by category, then by displayName marker; 0 when
    // none matches.
    int getExtType(ADObject& object) override;
    // "_ExtensionsApplied" := getExtType when absent or 0.
    void markExtensionApplied(ADObject& object) override;
    // User and group extensions: target's "_ObjectExtendedLast" names this
    // extension; every other type: true. Nothing is written.
    bool updateLastExtended(ADObject& target, ADObject& extension) override;
    void updateSecDesc4Extension(Binding* binding, ADObject& target, ADObject& extension) override;
    void getDomainsOfForeignUsers(std::set<std::string>& domains) override;
    // A filter over the cache's attribute names rewritten over the zone's
    // extension objects (kivschema_searchfilter.cpp); the attribute is
    // taken only where it starts a term.
    bool transformSchemaSearchFilter(const std::string& attribute, const std::string& mapFilter,
                                     const std::string& filter, const char* const* requested,
                                     std::string& outFilter, std::string& matchedAttribute, int32_t& value,
                                     std::string& comparison, DSObjectType& type, bool& mapSearch,
                                     bool& iterate) override;
    using ExtSchema::transformSchemaSearchFilter;
    // The type a filter asks for; a user, group or computer class term is
    // rewritten over extension objects (kivschema_enumeration.cpp).
    void getCategoryFromFilter(std::string& filter, DSObjectType& type) override;
    // The DN searched for a category's entries (the form below with no
    // zone flag).
    std::string containerName(const std::string& category, const std::string& name) override;
    std::string getZoneContainer(const std::string& kind) override;
    // The value of "key:value" among the entry's "keywords"; "" when absent.
    std::string fetchCramValue(ADObject& object, const std::string& key) override;
    std::string getZoneDomainIdMap(ADObject& zone) override;
    void loadTargetAttributes(ADObject& object) override;
    bool supportsLocalAccounts() override;
    // Flags are only ever added; only groups (bit 0) can be flagged.
    void setZoneFlags(uint32_t flags) override;
    bool hasZoneFlag(DSObjectType type) override;

    // The six operations of standard zones.
    // The NIS maps' attribute lists; the extension objects' list otherwise.
    virtual const char* const* getAttrsForCategory(const std::string& category);
    // "uid" for "Person" and "Computer", "gid" for "Group".
    virtual std::string getExtIdName(const std::string& category);
    // The marker a new extension object of target gets (version 0: this
    // schema's marker).
    virtual std::string checkExtensionFilter(ADObject& target, int version);
    // The displayName pattern of a category's extension objects.
    virtual std::string getZoneDisplayName(const std::string& category);
    // The common name of a new extension object, also added to its "cn".
    virtual std::string extTypeToCommonName(ADObject& target, ADObject& extension);
    // The first candidate that fits extTypeFilter (0: any) and category.
    virtual ADObject matchExtension(const std::string& filter, uint32_t extTypeFilter, const std::string& category,
                                    ADObjectList candidates);

    // The attribute table of an object: its "_ExtensionsFilter", else type,
    // else getExtType; above 25 the zone table. BadDataException "Bad
    // extension type for extension attribute map: %s" otherwise.
    const ExtAttrMap& getExtAttrMap(ADObject object, int type);
    // The 25 tables with their field names, in declaration order.
    std::vector<std::pair<const char*, const ExtAttrMap*>> attributeTables() const;
    uint32_t zoneFlags() const noexcept { return m_zoneFlags; }

    // The DN searched for a category's entries below the zone (binding:
    // how the zone is found without an agent); for a NIS map with an agent
    // the first level whose zone has the map's container. BadDataException
    // "Bad category for extension object searching: %s" (rc -1) for others.
    virtual std::string containerName(const std::string& category, Binding* binding, const std::string& mapName);
    // One-level search below base through the extension binding, or the
    // agent's binding of the base's domain; an empty list without an agent
    // or binding.
    virtual ADObjectList findListByFilter(const std::string& filter, const std::string& base,
                                          const char* const* attrs, CacheOps& cacheOps);

    // --- Zone containers, extension objects and their packed values
    // (kivschema_zone.cpp, kivschema_extfind.cpp, kivschema_cram.cpp,
    // kivschema_filters.cpp).
    // The zone object's DN: remembered, else by GUID through the global
    // catalog (bind's own, the agent's, or one made from bind), a domain
    // controller and for level 1 the "zonename" setting; NotFoundException
    // "Zone %s not found" when none answers.
    std::string getZoneContainer(Binding* bind, bool verify);
    // The zone DN by GUID: gc first, then dc; ZoneNotFoundException
    // "Unknown zone GUID: %s" when the read finds nothing.
    std::string searchZoneContainerInGCorDC(Binding* gc, Binding* dc, CacheOps ops);
    // The GUID (display form) of the zone holding an extension object; the
    // default (this zone's) when no zone is above it or the walk fails.
    std::string getZoneGuid(ADObject& extension);
    using ExtSchema::getZoneGuid;
    // The packed list: a zone's "description", else "keywords"; a
    // computer's own "postalAddress". Null when absent.
    ADAttribute* fetchCramAttribute(ADObject& object);
    ADAttribute* fetchTargetCramAttribute(ADObject& target);
    // The values of key in the zone's packed list, joined with ",".
    std::string collectCramValues(ADObject& zone, const std::string& key);
    // The filter of a target's extension object (managedBy or parentLink).
    std::string makeExtensionObjectFilter(ADObject& target);
    bool isMultiValuedAttribute(const std::string& name, int type);

    static std::string getUnixNameFilter(const std::string& name);
    static bool matchNssValue(bool caseSensitive, const std::string& a, const std::string& b);
    // The entry text's fields (comment cut, split at separators).
    static void parseNetdbAliases(ADObject& entry, std::list<std::string>& fields, const std::string& kind,
                                  const std::string& separators, bool keepEmpty);
    // Drops the first field when it is the key; else marks the entry invalid.
    static void takeOutKeyFromValue(ADObject& entry, const std::string& key, std::list<std::string>& fields,
                                    const std::string& kind);
    // The Solaris attribute maps: ':'-separated fields after the key.
    static void parseAuUser(ADObject& entry);
    static void parseProfAttr(ADObject& entry);
    static void parseExecAttr(ADObject& entry);
    static void parseAuthAttr(ADObject& entry);
    static void parseUserAttr(ADObject& entry);
    // Bootparams (text kept whole), printers (names of the first field),
    // projects (the database line) and mail aliases (','-separated members).
    static void parseBootparams(ADObject& entry);
    static void parsePrinter(ADObject& entry);
    static void parseProject(ADObject& entry);
    static void parseAlias(ADObject& entry);
    static void parseHost(ADObject& entry);
    static void parseEther(ADObject& entry);
    static void parseProtocol(ADObject& entry);
    static void parseRpc(ADObject& entry);
    static void parseNet(ADObject& entry);
    static void parseService(ADObject& entry);
    static void parseNetmask(ADObject& entry);
    // A netgroup entry's triples, member netgroups and directory groups.
    static void parseNetgroup(ADObject& entry);
    // The entry cannot answer a search: null, empty, negative, marked
    // invalid, or a cn beginning with the byte 0x01.
    static bool isInvalidNisEntry(ADObject entry);

protected:
    Binding* m_extBind = nullptr;
    bool m_ownsExtBind = false;
    bool m_isVersion2Zone = false;
    ExtAttrMap m_userAttributes;
    ExtAttrMap m_groupAttributes;
    ExtAttrMap m_computerAttributes;
    ExtAttrMap m_zoneAttributes;
    ExtAttrMap m_localUserAttributes;
    ExtAttrMap m_localGroupAttributes;
    ExtAttrMap m_netgroupAttributes;
    ExtAttrMap m_protocolAttributes;
    ExtAttrMap m_rpcAttributes;
    ExtAttrMap m_hostAttributes;
    ExtAttrMap m_etherAttributes;
    ExtAttrMap m_networkAttributes;
    ExtAttrMap m_aliasAttributes;
    ExtAttrMap m_serviceAttributes;
    ExtAttrMap m_auUserAttributes;
    ExtAttrMap m_profAttrAttributes;
    ExtAttrMap m_execAttrAttributes;
    ExtAttrMap m_authAttrAttributes;
    ExtAttrMap m_bootparamsAttributes;
    ExtAttrMap m_netmaskAttributes;
    ExtAttrMap m_printerAttributes;
    ExtAttrMap m_projectAttributes;
    ExtAttrMap m_userAttrAttributes;
    ExtAttrMap m_automountAttributes;
    ExtAttrMap m_automountMapAttributes;
    const char* const* m_extObjAttrs = nullptr;
    uint32_t m_zoneFlags = 0;
    std::mutex m_extBindMutex;
    // Bindings getExtensionBinding made; they live as long as the schema.
    std::vector<std::unique_ptr<ADBinding>> m_madeBindings;

    // "agentrix.version2.compatible", its default stored by the first asker.
    bool version2Compatible();
    // A computer's extension object by its DNS name in the global catalog.
    ADObject searchComputerExtensionInGC(ADObject& target, Binding& binding, Binding* ext);

private:
    void setMarkers(int zoneVersion);
    void fillTables(int zoneVersion);
};

// The standard zone's recursive mutex, for the process-wide map from
// extension-object DN to zone GUID of the zone containers.
Mutex& kivSchemaMutex();

// The extension objects' attribute list: "keywords", "cn",
// "objectCategory", "displayName", "managedBy", "uSNChanged"; one array for
// the process, filled once.
const char* const* getExtensionObjectAttrs();

// The predicate with which extension-object searches drop candidates: the
// object's "_ExtensionsApplied" is 0 or differs from type.
bool extObjNotMatchedOrUnknown(ADObject& extension, int type);
// "(keywords=parentLink:<SID>)" for the object and each SID of its
// sIDHistory (with wrap and a history: "(|...)"); the fallback for an empty
// object.
std::string makeParentLinkFilter(const std::string& fallback, ADObject& object, bool wrap);
// "(|(managedBy=<DN escaped>)" + the parent-link terms + ")".
std::string makeManagedByFilter(const std::string& dn, const std::string& fallback, ADObject& object);

// Standard zones not tied to one zone version: every zone object is theirs.
class KIVSchemaGeneric : public KIVSchema {
public:
    // Version 0, "KIV_GENERIC", no zone DN, level 0, whatever is given;
    // "$VexoZoneVersion*" is added to the zone markers.
    KIVSchemaGeneric();
    ~KIVSchemaGeneric() override;
    // The zones as the base list gives them.
    ADObjectList getZoneList(Binding& binding, const std::string& zoneName) override;
};

// No zone: nothing is extended, nothing found, nothing listed. Version 0,
// "NULL", no zone DN, level 0; "NULL" is added to the zone markers.
class NullSchema : public KIVSchema {
public:
    NullSchema();
    ~NullSchema() override;
    ADObject nextItem(SessionData& session, DSObjectType type) override;
    ADObject currentItem(SessionData& session, DSObjectType type) override;
    ADObject fetchExtension(ADObject object, Binding& binding, CacheOps& cacheOps) override;
    ADObject makeExtendedObject(ADObject& target, Binding* binding) override;
    // BaseException 1037 "Null Schema <operation>: not implemented".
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
    ADObjectList getZoneList(Binding& binding, const std::string& zoneName) override;
    ADObject getMyZoneObject() override;
    ADObject getZoneObject(Binding* binding, CacheOps& cacheOps) override;
    Binding* getExtensionBinding(Binding* binding) override;
    ADObjectList getExtensionObjects(const std::vector<std::string>& sids, ADCacheBinding* binding,
                                     CacheOps& cacheOps, int type) override;
    bool supportsExtensionObjects() override;
    // BaseException 1037: a host without a zone gives no rights.
    void updateSecDesc4Extension(Binding* binding, ADObject& target, ADObject& extension) override;
    void getDomainsOfForeignUsers(std::set<std::string>& domains) override;
    bool supportsUnixObjects() override;
    bool supportsLocalAccounts() override;
};

// The schema of a zone level by its schema name ("NULL", "KIV_GENERIC",
// "Dynamic_Schema_2_0[:version]", "KIV_RFC_2307[:version]" (KIVSchemaR2,
// kivschemar2.h); "Dynamic_Schema_1_0[:version]" gives none). BadDataException (rc -1) naming the configuration file for any
// other name.
std::unique_ptr<ExtSchema> createSchema(const std::string& name, const std::string& zoneDN, int32_t zoneLevel);

}  // namespace vexo
