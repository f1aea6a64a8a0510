// A zone schema for one level of the hierarchy's extension walk: extension
// objects by target DN, a pre-extension answer, a failure to raise, the
// three conflict lookups answered from tables (each call recorded with the
// level), attribute names per category, local-account profile pages and
// the user population's filters.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "adobject/adobject.h"
#include "adobject/entry_value.h"
#include "binding/ldapbind.h"
#include "objecthelper/zonehier.h"
#include "schema/kivschema.h"

namespace vexo::test {

// The calls of every level, in order ("combined 0", "name 1", "uid 1",
// "populate 2 (keywords=altGuid:*)", ...).
inline std::vector<std::string>& levelCalls()
{
    // A function-local static in an inline function is one vector for the whole program, so
    // entries from an earlier test stay until a test clears them.
    static std::vector<std::string> calls;
    return calls;
}

inline std::mutex& levelCallsMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Appends under the mutex, so lookups running on several threads keep the vector whole and the
// order is that in which they took the lock. The reference from levelCalls() carries no lock; read
// it once those threads are done, or hold levelCallsMutex().
inline void recordLevelCall(const std::string& call)
{
    std::lock_guard<std::mutex> guard(levelCallsMutex());
    levelCalls().push_back(call);
}

class LevelSchema : public KIVSchema {
public:
    explicit LevelSchema(int level, const std::string& type = "LEVEL") : KIVSchema(7, type, "", level), m_level(level)
    {
    }

    // The extension object of a target (by its "_dn"): the cache attributes
    // it carries are what loadAttributes copies.
    ADObject& extend(const std::string& targetDN, uint8_t tag, const std::string& usn = "")
    {
        // At level 1, tag 5 gives "CN=ext5,CN=Users,CN=zone1,DC=vexo,DC=test"; the tag is promoted
        // to int, so it prints as a number and not as a character.
        ADObject extension("CN=ext" + std::to_string(tag) + ",CN=Users,CN=zone" + std::to_string(m_level) +
                           ",DC=vexo,DC=test");
        GuidBytes bytes{};
        // Tag and level sit in different bytes, so the same tag used at two levels still yields
        // two different GUIDs. The remaining bytes are zero from the braces above.
        bytes.b[0] = tag;
        bytes.b[15] = static_cast<uint8_t>(m_level);
        extension.setGuid(Guid(bytes));
        if (!usn.empty())
            extension["uSNChanged"] = usn;
        std::lock_guard<std::mutex> guard(m_mutex);
        // The reference points into the map and stays valid when other targets are added, so a
        // test can go on setting attributes through it, though outside the lock. A second call for
        // the same DN replaces the object.
        return extensions[targetDN] = extension;
    }

    bool preExtendObject(ADObject&, Binding&, const CacheOps&) override { return pre; }
    ADObject fetchExtension(ADObject object, Binding&, CacheOps&) override
    {
        // Runs before the lock is taken, because the mutex is not recursive and a callback that
        // calls extend() would otherwise block. A callback that returns without raising lets the
        // lookup go on.
        if (failure)
            failure();
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto found = extensions.find(entryValue(object, "_dn"));
        return found != extensions.end() ? found->second : ADObject(static_cast<ADObjectImpl*>(nullptr));
    }
    void loadAttributes(ADObject& extension, ADObject& target) override
    {
        for (const auto& [name, attribute] : extension.attributes()) {
            // Only names with a leading underscore are copied, so "uSNChanged" stays behind. "_dn"
            // and "_objectCategory" are held back because copying them would give the target the
            // identity of its extension.
            if (!name.empty() && name[0] == '_' && name != "_dn" && name != "_objectCategory")
                target[name] = attribute.m_values;
        }
    }
    int getExtType(ADObject&) override { return extType; }
    // Appends behind what the caller already has and leaves the list alone for an unknown
    // category. The pointers are handed on as they are, so their text must outlive the list, as
    // string literals do.
    void addAttributes(const std::string& category, std::vector<const char*>& list) override
    {
        if (const auto found = names.find(category); found != names.end())
            list.insert(list.end(), found->second.begin(), found->second.end());
    }

    ADObject findByUnixNameOrID(uint32_t id, const std::string& name, const std::string&, CacheOps&) override
    {
        recordLevelCall("combined " + std::to_string(m_level));
        // The ID wins over the name: with 1001 -> A and "bob" -> B, asking for (1001, "bob") gives
        // A and (1002, "bob") gives B.
        if (const auto found = byId.find(id); found != byId.end())
            return found->second;
        return answerFor(byName, name);
    }
    ADObject findExtByUnixName(const std::string& name, const std::string&, CacheOps&) override
    {
        recordLevelCall("name " + std::to_string(m_level));
        return answerFor(byName, name);
    }
    ADObject findExtByUnixID(uint32_t id, const std::string&, CacheOps&) override
    {
        recordLevelCall("uid " + std::to_string(m_level));
        const auto found = byId.find(id);
        return found != byId.end() ? found->second : ADObject(static_cast<ADObjectImpl*>(nullptr));
    }

    // Local accounts: the container, the pages of profiles.
    bool supportsLocalAccounts() override { return localAccounts; }
    std::string containerName(const std::string& category, const std::string&) override
    {
        return "CN=" + category + "s,CN=zone" + std::to_string(m_level) + ",DC=vexo,DC=test";
    }
    ADCacheBinding* getEnumerationBind(int) override { return enumerationBinding; }
    PagedObjectList searchObjectsOfType(DSObjectType type, int, const std::string&, CacheOps& cacheOps,
                                        bool) override
    {
        // Recorded before the scripted failure, so a search that raises still shows up in the
        // calls.
        recordLevelCall("search " + std::to_string(m_level) + " " + std::to_string(static_cast<int>(type)) + " " +
                        std::to_string(cacheOps));
        if (searchFailure)
            searchFailure();
        auto list = boost::make_shared<PagedObjectListImpl>();
        list->objects = ADObjectList();
        for (ADObject& profile : profiles[type])
            list->objects->push_back(profile);
        // All profiles go out as a single page, and this flag tells a paging caller that nothing
        // follows. A type without profiles gives an empty last page.
        list->lastPage = true;
        return list;
    }
    // Only leaves a record of level, type number and term; no object is loaded.
    void populateCache(DSObjectType type, const std::string& term) override
    {
        recordLevelCall("populate " + std::to_string(m_level) + " " + std::to_string(static_cast<int>(type)) + " " +
                        term);
    }

    bool pre = true;
    int extType = 1;
    bool localAccounts = true;
    std::function<void()> failure;
    std::function<void()> searchFailure;
    ADCacheBinding* enumerationBinding = nullptr;
    std::map<std::string, ADObject> extensions;
    std::map<std::string, std::vector<const char*>> names;
    std::map<std::string, ADObject> byName;
    std::map<uint32_t, ADObject> byId;
    std::map<DSObjectType, std::vector<ADObject>> profiles;

private:
    static ADObject answerFor(const std::map<std::string, ADObject>& table, const std::string& key)
    {
        const auto found = table.find(key);
        return found != table.end() ? found->second : ADObject(static_cast<ADObjectImpl*>(nullptr));
    }

    const int m_level;
    // Guards extensions alone. The other tables are read without it, so fill them before threads
    // start asking.
    std::mutex m_mutex;
};

// Puts the schemas at levels 0.. (null: a level without one).
inline void setLevels(const std::vector<std::shared_ptr<ExtSchema>>& schemas, bool hierarchical)
{
    ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
    Lock lock(hierarchy.hierarchyMutex);
    hierarchy.levels.clear();
    // The position in the vector is the level, and a null schema still takes its place: {a, null,
    // b} puts b at level 2. A LevelSchema records the level it was built with, so build it with
    // the same number.
    for (const auto& schema : schemas)
        hierarchy.levels.push_back(ZoneLevel{ADObject(static_cast<ADObjectImpl*>(nullptr)), schema});
    hierarchy.hierarchical = hierarchical;
    hierarchy.loaded = true;
}

}  // namespace vexo::test
