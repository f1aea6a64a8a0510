// The schema of SFU zones: the Unix identity of a user or group lives in
// attributes of its own directory entry (the msSFU30 names, their RFC 2307
// counterparts, or attributes the zone object maps), and an entry belongs
// to the zone when it carries the zone's NIS domain below one of the zone's
// search bases, in the joined domain or one of the zone's alternate
// domains. Computers and NIS-map entries keep their extension objects as in
// a standard zone.
//
// Both built-in name sets are built once by the constructor; each entry is
// read and written with the set that fits it (isR2Object), so requests on
// several threads never see each other's names. A zone's own mapping is
// loaded once by init and replaces both.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "schema/kivschema.h"

namespace vexo {

// The attribute names one name set gives users and groups.
struct SFUNameSet {
    ExtAttrMap user;
    ExtAttrMap group;
};

class SFUSchema : public KIVSchema {
public:
    // schemaName "SFU_3_0" starts with the RFC 2307 names, any other with
    // the msSFU30 names; the schema reports the type "KIV_RFC_2307".
    SFUSchema(int zoneVersion, const std::string& schemaName, std::string zoneDN, int zoneLevel);
    ~SFUSchema() override;

    // --- Attribute names and the zone's mapping (sfuschema.cpp,
    // sfuschema_mapping.cpp).
    // Loads the zone's mapping through binding, else through the agent's
    // binding; without either nothing is loaded.
    void init(Binding* binding) override;
    // Reads the zone object: its NIS domain (saved as "sfudomain" when an
    // agent runs) and its mapping. True for all eight user and group
    // mappings, false for none or when the zone object cannot be read;
    // ZoneBadMapException for some of them, or for a mapped value that is
    // no attribute name (then nothing of the mapping is applied).
    bool loadMappedAttributes(Binding* binding);
    // Writes the default name set into the user and group maps (nothing
    // once a zone mapping is loaded).
    void setupAttributeMaps();
    // The name set of an entry: false when "agentrix.sfu.schema.force.mssfu30"
    // is set, true when it has any RFC 2307 name, false when it has any
    // msSFU30 name, else the schema's default.
    bool isR2Object(ADObject& object);
    // The names the entry is read and written with (the zone's mapping
    // when loaded, else the set r2 selects).
    const SFUNameSet& nameSet(bool r2) const;
    // The zone's NIS domain; without a binding and before any load, the
    // "sfudomain" setting.
    std::string getNisDomain(Binding* binding);
    std::string getNisDomainAttribute();
    void addAttributes(const std::string& category, std::vector<const char*>& list) override;
    void addUserAttributes(std::vector<const char*>& list);
    void addGroupAttributes(std::vector<const char*>& list);
    std::string getMemberAttribute() override;
    // Zones: "$VexoZoneVersion9" 36, "$VexoZoneVersion2" 29, others 0.
    int getExtType(ADObject& object) override;
    bool isR2() const noexcept { return m_isR2; }
    bool mappingLoaded() const noexcept { return m_mappingLoaded; }

    // --- Search bases, alternate domains and enumeration
    // (sfuschema_domains.cpp, sfuschema_enumeration.cpp).
    // The zone's search base in the binding's domain, as stored; "" for none.
    std::string getSearchBase(Binding& binding) override;
    // 0: the agent's caching binding; n: the n-th alternate domain's.
    // DomainNotFoundException past the last, for a domain the agent cannot
    // bind to, and without an agent.
    ADCacheBinding* getEnumerationBind(int index) override;
    using KIVSchema::getEnumerationBind;
    std::string getEnumerationBase(DSObjectType type, int index) override;
    const char* const* getEnumerationAttrs(DSObjectType type) override;
    std::string getEnumerationFilter(DSObjectType type) override;
    ADObject getEnumerationObject(ADObject& object, const std::string& category, const CacheOps& cacheOps) override;
    // The zone's users (type 1) or groups among the SIDs, in one search.
    ADObjectList getExtensionObjects(const std::vector<std::string>& sids, ADCacheBinding* binding,
                                     CacheOps& cacheOps, int type) override;
    // A user or group belongs to the zone: from the joined or an alternate
    // domain, below the search base, with the zone's NIS domain.
    bool preExtendObject(ADObject& object, Binding& binding, const CacheOps& cacheOps) override;

    // --- The entry as its own extension (sfuschema_extend.cpp).
    ADObject fetchTarget(ADObject& extension, const std::string& category, const CacheOps& cacheOps) override;
    std::string getTargetDN(ADObject& extension, CacheOps& cacheOps) override;
    ADObject fetchExtension(ADObject object, Binding& binding, CacheOps& cacheOps) override;
    void loadAttributes(ADObject& extension, ADObject& target) override;
    ADObject makeExtendedObject(ADObject& target, Binding* binding) override;
    ADObject addExtendedObject(ADObject object, Binding& binding, int flags) override;
    // Writes with the entry's name set; when the directory lacks one of
    // those attributes (LDAP 16) once more with the other set.
    ADObject updateExtendedObject(ADObject object, Binding& binding, int flags) override;
    void removeExtendedObject(ADObject object, Binding& binding) override;
    // Only computers have an extension object to give rights on.
    void updateSecDesc4Extension(Binding* binding, ADObject& target, ADObject& extension) override;
    bool supportsExtensionObjects() override;
    bool supportsLocalAccounts() override;

    // --- Lookups and filters (sfuschema_lookups.cpp; nisDomainTerm in sfuschema_mapping.cpp).
    // The one entry the filter finds, the joined domain first, then each
    // alternate; empty for none or more than one.
    ADObject findByFilter(const std::string& filter, const std::string& category, CacheOps& cacheOps) override;
    ADObject findByUPN(const std::string& upn, const std::string& category, CacheOps& cacheOps) override;
    // BadDataException "Bad category for SFU filter: %s" for a category
    // other than "Person" and "Group".
    std::string getUnixIdFilter(uint32_t id, const std::string& category, Binding* binding) override;
    std::string getUnixNameFilter(const std::string& name, const std::string& category, Binding* binding) override;
    std::string getUPNFilter(const std::string& upn, const std::string& category, Binding* binding) override;
    void getCategoryFromFilter(std::string& filter, DSObjectType& type) override;
    ADObjectList getZoneList(Binding& binding, const std::string& zoneName) override;

    // "(attribute=escaped NIS domain)".
    std::string nisDomainTerm(Binding* binding);

private:
    std::recursive_mutex m_mutex;
    std::atomic<bool> m_isR2;
    std::atomic<bool> m_mappingLoaded{false};
    std::string m_nisDomain;
    std::string m_nisDomainAttribute;
    SFUNameSet m_r2Names;
    SFUNameSet m_sfuNames;
    SFUNameSet m_mappedNames;

    ADObject writeOnce(ADObject object, Binding& binding, int flags, bool r2);
    // The zone's mapping, search bases and alternate domains from its
    // packed values onto target.
    void loadZoneKeywords(ADObject& zone, ADObject& target);
};

// The name set an entry is written with on this thread, set for the span
// of one write (the second attempt of updateExtendedObject).
class SFUNameSetChoice {
public:
    SFUNameSetChoice(const SFUSchema& schema, bool r2);
    ~SFUNameSetChoice();
    SFUNameSetChoice(const SFUNameSetChoice&) = delete;
    SFUNameSetChoice& operator=(const SFUNameSetChoice&) = delete;
    // The set chosen for schema on this thread; null when none is.
    static const bool* chosen(const SFUSchema& schema);

private:
    const SFUSchema* m_previousSchema;
    bool m_previousR2;
};

// A mapped name is an attribute description: a letter, then letters,
// digits and "-", options after ";".
bool isAttributeDescription(const std::string& name);

}  // namespace vexo
