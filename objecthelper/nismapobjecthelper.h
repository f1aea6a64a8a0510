// The helper of a NIS map's entries (hosts, services, ...): the map's
// identity, the ages of its cached entries, their preparation, and the
// generic lookups that the map finders and the name-service filters call,
// all answered by the joined zone's schema. A lookup never raises for a
// directory failure: it answers a null handle or an empty list.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "objecthelper/extschema.h"
#include "objecthelper/objecthelper.h"

namespace vexo {

// One map's attribute list: built once, retired (never freed) by a reset.
struct NisMapAttrList {
    std::list<std::vector<const char*>> arrays;
    bool current = false;
};

class NisMapObjectHelper : public ObjectHelper {
public:
    NisMapObjectHelper(std::string objectClass, std::string mapName, int extensionType, bool caseSensitiveKeys);
    ~NisMapObjectHelper() override;

    // "agentrix.cache.expires" (3600) / "agentrix.cache.refresh" (5), then
    // the same key with "." and the map name.
    int getExpirationTime() override;
    int getRefreshTime() override;
    // Merges the zone data into a fetched entry; negative and made-up
    // entries are left as they are. Raises what the extension step raises.
    void prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps) override;

    virtual ADObject findNSSObjectByName(const std::string& key, const CacheOps& cacheOps);
    virtual ADObjectList findNSSObjectsByKeyValue(const std::string& key, const NssKeyValues& keyValues,
                                                  const CacheOps& cacheOps);
    virtual ADObject findNSSObjectByKeyValue(const std::string& key, const NssKeyValues& keyValues,
                                             const CacheOps& cacheOps);
    virtual ADObject findNSSObjectByAttr(const std::string& key, const std::string& attr, const std::string& value,
                                         const CacheOps& cacheOps);
    virtual ADObject findNSSObjectByNameOrAlias(const std::string& value, const std::string& nameAttr,
                                                const std::string& aliasAttr, const CacheOps& cacheOps);
    ADObject findNSSObjectByValue(const std::string& attr, const std::string& value, const CacheOps& cacheOps);

    // Fills an empty list once: the base list, the joined zone schema's
    // names for the class, the custom names of the category.
    static void buildAttrList(NisMapAttrList& list, const std::string& objectClass, const std::string& customCategory);
    // The list, built on first use (or the first use after a reset).
    static const char* const* attrListOf(NisMapAttrList& list, const std::string& objectClass,
                                         const std::string& customCategory);
    // Retires every map's list (the zone schema changed): the next use
    // builds it again; arrays handed out stay readable.
    static void resetAttrLists();

    const std::string& objectClass() const noexcept { return m_objectClass; }
    const std::string& mapName() const noexcept { return m_mapName; }
    int extensionType() const noexcept { return m_extensionType; }
    bool caseSensitiveKeys() const noexcept { return m_caseSensitiveKeys; }

protected:
    // A new empty list, owned to exit and retired by resetAttrLists.
    static NisMapAttrList& makeList();
    static void retire(NisMapAttrList& list);

private:
    std::string m_objectClass;
    std::string m_mapName;
    int m_extensionType;
    bool m_caseSensitiveKeys;
};

// One map of the family: Derived names OBJECT_CLASS, MAP_NAME,
// EXTENSION_TYPE, CASE_SENSITIVE and CUSTOM_CATEGORY.
template <typename Derived>
class NisMapHelperOf : public NisMapObjectHelper {
public:
    NisMapHelperOf()
        : NisMapObjectHelper(Derived::OBJECT_CLASS, Derived::MAP_NAME, Derived::EXTENSION_TYPE,
                             Derived::CASE_SENSITIVE)
    {
    }
    static Derived& instance() { return helperSingleton<Derived>(); }
    static const char* const* attrList()
    {
        return attrListOf(store(), Derived::OBJECT_CLASS, Derived::CUSTOM_CATEGORY);
    }
    static void resetAttrList() { retire(store()); }

private:
    static NisMapAttrList& store()
    {
        static NisMapAttrList& list = makeList();
        return list;
    }
};

// The registry's helper of a NIS map's object class; null for a class that
// is no NIS map.
NisMapObjectHelper* nisMapHelperFor(const std::string& objectClass);

}  // namespace vexo
