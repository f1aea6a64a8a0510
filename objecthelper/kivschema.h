// The schema of an ordinary zone, as far as the NIS maps need it: where a
// map's entries live (below "CN=NisMaps," of the zone), how their texts are
// parsed into cache attributes, and the searches over them. The zone-schema
// component will carry the rest of it; until then the other categories
// answer as a host without a zone does.
//
// NullSchema, the schema of a host without a zone, derives from it and
// answers every lookup with nothing.
#pragma once

#include <list>
#include <map>
#include <string>
#include <vector>

#include "objecthelper/extschema.h"

namespace vexo {

using NssKeyValues = std::map<std::string, std::string>;

class KIVSchema : public ExtSchema {
public:
    KIVSchema(int zoneVersion, std::string typeName, std::string zoneDN, int zoneLevel);

    ADObject addExtendedObject(ADObject object, Binding& binding, int flags) override;
    ADObject updateExtendedObject(ADObject object, Binding& binding, int flags) override;
    void removeExtendedObject(ADObject object, Binding& binding) override;
    // A NIS-map entry is its own extension (marked applied); nothing else.
    ADObject fetchExtension(ADObject object, Binding& binding, CacheOps& cacheOps) override;
    std::string getType() override;
    // "description" and "adminDescription" for the NIS-map categories.
    void addAttributes(const std::string& category, std::vector<const char*>& list) override;
    // NIS-map entries: description to the map's key attribute, the map's
    // parser, the map's marker when displayName is absent.
    void loadAttributes(ADObject& extension, ADObject& target) override;

    ADObject findByUnixName(const std::string& name, const std::string& category, CacheOps& cacheOps) override;
    ADObject findByNssValue(const std::string& attr, const std::string& value, const std::string& category,
                            CacheOps& cacheOps, bool caseSensitive) override;
    ADObjectList findByNssKeyValue(const std::string& key, const NssKeyValues& keyValues,
                                   const std::string& category, CacheOps& cacheOps, bool caseSensitive) override;

    // The filter of a key/value search over a map; "" for a category that is
    // no NIS map. BadDataException "filter exceeded buffer size. value = %s"
    // (code: the formatted length) for a value too long to format.
    virtual std::string findByNssKeyValueFilter(const std::string& key, const NssKeyValues& keyValues,
                                                const std::string& category, bool caseSensitive);
    // The one entry of the filter's search whose attr holds value.
    virtual ADObject findByNssValueWithFilter(const std::string& attr, const std::string& value,
                                              const std::string& filter, const std::string& category,
                                              CacheOps& cacheOps, bool caseSensitive);
    // The first candidate that fits extTypeFilter (0: any) and category.
    virtual ADObject matchExtension(const std::string& filter, uint32_t extTypeFilter, const std::string& category,
                                    ADObjectList candidates);

    // The DN searched for a category's entries; BadDataException "Bad
    // category for extension object searching: %s" for others.
    using ExtSchema::containerName;
    virtual std::string containerName(const std::string& category, int zoneFlag, const std::string& mapName);
    // The DN of an automount map: below the nearest zone, from this one
    // outwards, whose container exists (read with the flags 7); this zone's
    // when none has it or nothing can be read.
    std::string automountMapDN(const std::string& mapName);
    virtual const char* const* getAttrsForCategory(const std::string& category);
    // One-level search below base through the agent's caching binding of the
    // base's domain; an empty list without an agent or binding.
    virtual ADObjectList findListByFilter(const std::string& filter, const std::string& base,
                                          const char* const* attrs, CacheOps& cacheOps);
    // The map's extension type from the entry's marker; 0 for others.
    int getExtType(ADObject& object) override;
    // The value of "key:value" among the entry's "keywords"; "" when absent.
    std::string fetchCramValue(ADObject& object, const std::string& key) override;

    static bool matchNssValue(bool caseSensitive, const std::string& a, const std::string& b);
    static std::string getUnixNameFilter(const std::string& name);
    static std::string getAdminDescriptionFilter(const std::string& value, bool anywhere);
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

    int zoneVersion() const noexcept { return m_zoneVersion; }
    const std::string& zoneDN() const noexcept { return m_zoneDN; }
    int zoneLevel() const noexcept { return m_zoneLevel; }

private:
    int m_zoneVersion;
    std::string m_typeName;
    std::string m_zoneDN;
    int m_zoneLevel;
};

// No zone: nothing is extended. add and update answer an empty handle,
// remove does nothing, fetchExtension answers an empty handle; type "NULL";
// no Unix objects; the NIS-map lookups find nothing.
class NullSchema : public KIVSchema {
public:
    NullSchema();
    ADObject addExtendedObject(ADObject object, Binding& binding, int flags) override;
    ADObject updateExtendedObject(ADObject object, Binding& binding, int flags) override;
    void removeExtendedObject(ADObject object, Binding& binding) override;
    ADObject fetchExtension(ADObject object, Binding& binding, CacheOps& cacheOps) override;
    std::string getType() override;
    bool supportsUnixObjects() override;
    void addAttributes(const std::string& category, std::vector<const char*>& list) override;
    void loadAttributes(ADObject& extension, ADObject& target) override;
    ADObject findByUnixName(const std::string& name, const std::string& category, CacheOps& cacheOps) override;
    ADObject findByNssValueWithFilter(const std::string& attr, const std::string& value, const std::string& filter,
                                      const std::string& category, CacheOps& cacheOps, bool caseSensitive) override;
    ADObjectList findByNssKeyValue(const std::string& key, const NssKeyValues& keyValues,
                                   const std::string& category, CacheOps& cacheOps, bool caseSensitive) override;
    // BaseException 1037: a host without a zone gives no rights.
    void updateSecDesc4Extension(Binding& binding, const std::string& sid, ADObject& extension) override;
    // No zone, no extension objects to read: null.
    Binding* getExtensionBinding(Binding* binding) override;
};

}  // namespace vexo
