// A zone schema that answers from a queue and logs its calls; with the RFC
// 2307 preset it finds users and groups by their Unix identity in the
// directory and answers members' extension objects with the members
// themselves. It is a standard-zone schema (version 6, type "SCRIPTED")
// whose other slots answer as the real class. Tests put it at a level of
// the zone hierarchy (ZoneHierarchy::instance().levels).
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/zonehier.h"
#include "schema/kivschema.h"
#include "wire/dn.h"

namespace vexo::test {

class ScriptedSchema : public KIVSchema {
public:
    ScriptedSchema() : KIVSchema(6, "SCRIPTED", "", 1) {}

    struct Call {
        std::string op;
        std::string dn;
        int flags;
        const Binding* binding;
    };

    // The next answer of add, update or fetchExtension.
    void answer(ADObject object) { m_answers.push_back([object] { return object; }); }
    // The next add, update or fetchExtension raises what make throws.
    void raise(std::function<ADObject()> make) { m_answers.push_back(std::move(make)); }

    ADObject addExtendedObject(ADObject object, Binding& binding, int flags) override
    {
        return next("add", object, binding, flags);
    }
    ADObject updateExtendedObject(ADObject object, Binding& binding, int flags) override
    {
        return next("update", object, binding, flags);
    }
    void removeExtendedObject(ADObject object, Binding& binding) override
    {
        calls.push_back({"remove", entryValue(object, "_dn"), 0, &binding});
    }
    ADObject fetchExtension(ADObject object, Binding& binding, CacheOps& cacheOps) override
    {
        return next("fetch", object, binding, static_cast<int>(cacheOps));
    }
    // The helpers' tests have no zone to look up: the caller's binding
    // serves the extension objects.
    Binding* getExtensionBinding(Binding* binding) override { return binding; }
    void addAttributes(const std::string& category, std::vector<const char*>& list) override
    {
        if (category == "Person")
            list.insert(list.end(), userNames.begin(), userNames.end());
        if (category == "Group")
            list.insert(list.end(), groupNames.begin(), groupNames.end());
    }
    // Each mapped attribute of the extension onto target under its cache
    // name; extensionsFilters records the target's "_ExtensionsFilter".
    void loadAttributes(ADObject& extension, ADObject& target) override
    {
        extensionsFilters.push_back(entryValue(target, "_ExtensionsFilter"));
        const bool group = entryValue(target, "_ExtensionsFilter") == "4" && !groupAttributeMap.empty();
        for (const auto& [from, to] : group ? groupAttributeMap : attributeMap) {
            if (extension.attributeExists(from, true))
                target[to] = extension[from].m_values;
        }
        for (const auto& [name, value] : setOnLoad)
            target[name] = value;
    }
    bool supportsUnixObjects() override { return true; }
    ADObject getMyZoneObject() override { return zoneObject; }
    // The target DN asked is recorded.
    std::string getTargetDN(ADObject& extension, CacheOps&) override
    {
        targetsAsked.push_back(entryValue(extension, "_dn"));
        return targetDN;
    }
    std::string getZoneContainer(const std::string&) override { return zoneContainer; }
    std::string fetchCramValue(ADObject&, const std::string& name) override
    {
        const auto found = cramValues.find(name);
        return found != cramValues.end() ? found->second : std::string();
    }

    // With the RFC 2307 preset: a group by "gidNumber" or "cn", a user by
    // "uidNumber" or "uid", searched in the subtree of the agent's caching
    // binding (the first answer; the empty handle without one).
    ADObject findByUnixID(uint32_t id, const std::string& category, CacheOps& cacheOps) override
    {
        if (!m_rfc2307 || (category != "Group" && category != "Person"))
            return KIVSchema::findByUnixID(id, category, cacheOps);
        const char* attr = category == "Group" ? "gidNumber" : "uidNumber";
        return firstFound("(&(objectCategory=" + category + ")(" + attr + "=" + std::to_string(id) + "))", category,
                          cacheOps);
    }
    ADObject findByUnixName(const std::string& name, const std::string& category, CacheOps& cacheOps) override
    {
        if (!m_rfc2307 || (category != "Group" && category != "Person"))
            return KIVSchema::findByUnixName(name, category, cacheOps);
        const char* attr = category == "Group" ? "cn" : "uid";
        return firstFound("(&(objectCategory=" + category + ")(" + attr + "=" + escapeFilterValue(name) + "))",
                          category, cacheOps);
    }
    // With the RFC 2307 preset, as a schema without separate extension
    // objects: the members themselves, users carrying "uidNumber" (type 1),
    // groups "gidNumber" (type 4), in one search of the binding (each
    // filter recorded).
    ADObjectList getExtensionObjects(const std::vector<std::string>& values, ADCacheBinding* binding,
                                     CacheOps& cacheOps, int type) override
    {
        if (!m_rfc2307 || binding == nullptr || values.empty())
            return KIVSchema::getExtensionObjects(values, binding, cacheOps, type);
        std::string terms;
        for (const std::string& value : values)
            terms += "(distinguishedName=" + escapeFilterValue(stripExtendedDN(value)) + ")";
        const std::string filter =
            "(&(" + std::string(type == 1 ? "uidNumber" : "gidNumber") + "=*)(|" + terms + "))";
        extensionSearches.push_back(filter);
        return binding->search(filter, "", vexo::attrListForCategory(type == 1 ? "Person" : "Group"), 2, 0,
                               cacheOps, false, false);
    }

    // With the RFC 2307 preset the extension objects are the members
    // themselves.
    bool supportsExtensionObjects() override { return !m_rfc2307 && KIVSchema::supportsExtensionObjects(); }

    // RFC 2307: the user or group object is its own extension; its Unix
    // attributes become the cache's, and a user's shell is enabled. Users
    // and groups are found by Unix name or id with a search of the agent's
    // caching binding (dcBinding).
    void rfc2307()
    {
        m_rfc2307 = true;
        attributeMap = {{"uid", "_UnixName"},        {"uidNumber", "_Uid"},
                        {"gidNumber", "_Gid"},       {"loginShell", "_LoginShell"},
                        {"unixHomeDirectory", "_HomeDirectory"}, {"gecos", "_GECOS"}};
        groupAttributeMap = {{"gidNumber", "_Gid"}, {"cn", "_UnixName"}};
        setOnLoad = {{"_ShellEnabled", "TRUE"}};
        selfExtension = true;
    }

    std::vector<Call> calls;
    std::map<std::string, std::string> attributeMap;
    // Used instead of attributeMap for groups ("_ExtensionsFilter" 4).
    std::map<std::string, std::string> groupAttributeMap;
    std::map<std::string, std::string> setOnLoad;
    std::vector<std::string> extensionsFilters;
    std::vector<const char*> userNames;
    std::vector<const char*> groupNames;
    ADObject zoneObject{static_cast<ADObjectImpl*>(nullptr)};
    std::string targetDN;
    std::vector<std::string> targetsAsked;
    std::string zoneContainer;
    std::map<std::string, std::string> cramValues;
    // fetchExtension answers the object itself when no answer is queued.
    bool selfExtension = false;
    // The filters of the RFC 2307 searches, in order.
    std::vector<std::string> unixSearches;
    std::vector<std::string> extensionSearches;

private:
    ADObject firstFound(const std::string& filter, const std::string& category, CacheOps& cacheOps)
    {
        unixSearches.push_back(filter);
        HelperAgent* agent = helperAgent();
        ADCacheBinding* binding = agent != nullptr ? agent->agentCacheBinding() : nullptr;
        if (binding == nullptr)
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        const ADObjectList found =
            binding->search(filter, "", vexo::attrListForCategory(category), 2, 0, cacheOps, false, false);
        for (ADObject& object : *found) {
            if (object)
                return object;
        }
        return ADObject(static_cast<ADObjectImpl*>(nullptr));
    }
    ADObject next(const char* op, ADObject& object, Binding& binding, int flags)
    {
        calls.push_back({op, entryValue(object, "_dn"), flags, &binding});
        if (m_answers.empty())
            return selfExtension ? object : ADObject(static_cast<ADObjectImpl*>(nullptr));
        const auto answer = m_answers.front();
        m_answers.pop_front();
        return answer();
    }

    std::deque<std::function<ADObject()>> m_answers;
    bool m_rfc2307 = false;
};

// Makes schema the joined zone's (level 1, base zone set) while it lives.
class ScopedSchemaLevel {
public:
    explicit ScopedSchemaLevel(std::shared_ptr<ExtSchema> schema, const std::string& baseZone = "vx-zone7")
    {
        ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
        Lock lock(hierarchy.hierarchyMutex);
        hierarchy.levels = {ZoneLevel{}, ZoneLevel{ADObject(static_cast<ADObjectImpl*>(nullptr)), std::move(schema)}};
        hierarchy.baseZone = ADObject("CN=" + baseZone);
    }
    ~ScopedSchemaLevel()
    {
        ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
        Lock lock(hierarchy.hierarchyMutex);
        hierarchy.levels.clear();
        hierarchy.baseZone = ADObject(static_cast<ADObjectImpl*>(nullptr));
    }
    ScopedSchemaLevel(const ScopedSchemaLevel&) = delete;
    ScopedSchemaLevel& operator=(const ScopedSchemaLevel&) = delete;
};

}  // namespace vexo::test
