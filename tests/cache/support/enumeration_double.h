// Doubles of what the cache's enumeration code asks of the layers above it
// (cache/enumeration_source.h): a source with a zone hierarchy of scripted
// schemas, a Unix-name index per helper over the agent's cache, scripted
// index states, overrides, ignore lists and reloads; a schema whose
// directory walk, bulk loads and enumeration bindings the test scripts.
// FakeSource registers itself while it lives.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cache/adcachebind.h"
#include "cache/enumeration_source.h"
#include "cache/session_data.h"
#include "cache/vexocache.h"
#include "runtime/ulkexcept.h"

namespace vexo::test {

// Scripts the two sides that the cache's enumeration code calls: a schema serving one level of the
// zone hierarchy, and a source that hands out schemas by level and keeps the Unix-name indexes. A
// test fills the public fields, runs the enumeration code and then reads the recorded calls from
// the same objects. Calls are recorded before a scripted failure is thrown, so a failed call still
// shows. The indexes hold only GUIDs; the objects come from the cache the test assigns. Schemas,
// bindings and cache are plain pointers that nothing here deletes, so they must outlive their use.
class FakeSchema : public EnumerationSchema {
public:
    explicit FakeSchema(std::string typeName = "Standard") : m_type(std::move(typeName)) {}

    // --- Enumeration over bindings: one per domain.
    ADCacheBinding* getEnumerationBind(int index, DSObjectType) override
    {
        // The sign is tested before the cast, since a negative index would become a huge size_t.
        // With two domains, 0 and 1 answer and 2 throws; with none, 0 already throws.
        if (index < 0 || static_cast<std::size_t>(index) >= domains.size())
            throw DomainNotFoundException(__FILE__, __LINE__, "Schema only supports one binding", 1);
        return domains[static_cast<std::size_t>(index)];
    }
    const char* const* getEnumerationAttrs(DSObjectType) override { return nullptr; }
    std::string getEnumerationBase(DSObjectType, int index) override
    {
        return "OU=Domain" + std::to_string(index) + ",DC=vexo,DC=test";
    }
    // Objects carrying "orphan" have no zone object.
    ADObject getEnumerationObject(ADObject& object, const std::string& category, const CacheOps&) override
    {
        categories.push_back(category);
        if (object.attributeExists("orphan", false))
            throw ExtSchemaException(__FILE__, __LINE__, "orphan " + object.getDN(), 1);
        return object;
    }
    std::string containerName(const std::string& category, const std::string& name) override
    {
        return "CN=" + name + ",CN=" + category + ",DC=vexo,DC=test";
    }
    SchemaSearchFilter transformSchemaSearchFilter(const std::string&, const std::string&,
                                                   const std::string& searchFilter) override
    {
        // Works on a copy, so the fallback to the caller's filter never sticks in nextLevelFilter
        // and the next call starts from the scripted value again.
        SchemaSearchFilter out = nextLevelFilter;
        if (out.filter.empty())
            out.filter = searchFilter;
        return out;
    }

    // --- The directory walk of a session: items by type, in order.
    ADObject nextItem(SessionData&, DSObjectType type) override
    {
        // Keeps the call record and the queues consistent when several threads walk at once. Tests
        // reach items and walkCalls without this lock, so they must do so while no walk runs.
        std::lock_guard<std::mutex> guard(m_mutex);
        walkCalls.push_back(type);
        if (failWalk)
            throw ExtSchemaException(__FILE__, __LINE__, "walk failed", 1);
        // operator[] creates an empty queue for a type nobody scripted, so that type ends at once
        // with the null object, just like a used-up queue.
        std::vector<ADObject>& queue = items[type];
        if (queue.empty())
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        ADObject next = queue.front();
        queue.erase(queue.begin());
        return next;
    }
    ADObject currentItem(SessionData&, DSObjectType) override { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }
    void doEndList(SessionData& session, DSObjectType type) override
    {
        ++endLists;
        session.cursor(type).schemaEnded = true;
    }
    // Counts bulk loads; can fail or take a while.
    void populateCache(DSObjectType type, const std::string&) override
    {
        // Counted before the delay, so another thread can see a load that is still under way.
        // onLoad runs last, and only for a load that did not fail.
        ++loads;
        loadedTypes.push_back(type);
        if (loadDelay.count() > 0)
            std::this_thread::sleep_for(loadDelay);
        if (failLoad)
            throw ExtSchemaException(__FILE__, __LINE__, "bulk load failed", 1);
        if (onLoad)
            onLoad();
    }
    const std::string& getType() override { return m_type; }
    bool ignoreUnixName(const std::string& name, DSObjectType) override { return ignored.count(name) != 0; }

    std::vector<ADCacheBinding*> domains;
    SchemaSearchFilter nextLevelFilter;
    std::vector<std::string> categories;
    std::map<int, std::vector<ADObject>> items;
    std::vector<int> walkCalls;
    bool failWalk = false;
    int endLists = 0;
    std::atomic<int> loads{0};
    std::vector<int> loadedTypes;
    std::chrono::milliseconds loadDelay{0};
    bool failLoad = false;
    std::function<void()> onLoad;
    std::set<std::string> ignored;

private:
    std::string m_type;
    std::mutex m_mutex;
};

class FakeSource : public EnumerationSource {
public:
    // Remembers the source registered before and puts it back on destruction. Nested doubles must
    // therefore end in reverse order, or a finished one could be registered again.
    FakeSource() { m_previous = setEnumerationSource(this); }
    ~FakeSource() override { setEnumerationSource(m_previous); }
    FakeSource(const FakeSource&) = delete;
    FakeSource& operator=(const FakeSource&) = delete;

    bool hierarchyLoaded() override { return loaded; }
    EnumerationSchema* schemaAt(int level) override
    {
        const auto found = levels.find(level);
        return found == levels.end() ? nullptr : found->second;
    }
    int zoneLevelOf(EnumerationSchema* schema) override
    {
        // The null schema stands for the level a test sets in lastLevel. Others are found by
        // address; a schema entered at levels 1 and 3 answers 1, the lowest, and an unknown one
        // -1.
        if (schema == nullptr)
            return lastLevel;
        for (const auto& [level, candidate] : levels) {
            if (candidate == schema)
                return level;
        }
        return -1;
    }
    void populateHierarchy() override { ++hierarchyLoads; }

    // The index: key -> GUID, in key order; the objects come from cache.
    ADObject indexFirst(HelperKind kind, std::string& keyOut) override
    {
        std::map<std::string, Guid>& index = indexOf(kind);
        if (index.empty())
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        // Written even when fetch then finds no object, so a caller can step past an index entry
        // whose record is gone. An empty index leaves keyOut untouched.
        keyOut = index.begin()->first;
        return fetch(index.begin()->second);
    }
    ADObject indexNext(HelperKind kind, const std::string& current, std::string& keyOut) override
    {
        // Simulates an index that does not advance: the caller gets its own key back, even at the
        // end, while the object is still that of the next entry.
        if (repeatKey)
            keyOut = current;
        std::map<std::string, Guid>& index = indexOf(kind);
        // upper_bound does not need current to be in the index: with "alice" and "carol", "bob"
        // leads to "carol". The walk thus survives the removal of the entry it stands on.
        const auto next = index.upper_bound(current);
        if (next == index.end())
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        if (!repeatKey)
            keyOut = next->first;
        return fetch(next->second);
    }
    void setShell(ADObject& user, bool, const CacheOps&) override
    {
        // Completes the user in place: the shell is filled in and the partial mark dropped.
        // Nothing is stored in the cache here.
        shellsSet.push_back(user.getDN());
        user["loginShell"] = "/bin/bash";
        user.removeAttribute("_PartialUserInfo");
    }
    const char* const* userAttrList() override { return userAttrs; }
    bool indexModified(HelperKind kind) override { return state(kind) == 3; }
    void setIndexBuilding(HelperKind kind) override { state(kind) = 1; }
    void setIndexBuilt(HelperKind kind) override { state(kind) = 2; }
    int32_t indexState(HelperKind kind) override { return state(kind); }
    void restoreIndexState(HelperKind kind, int32_t value) override { state(kind) = value; }
    // A marker older than markerAge seconds (or acquired at 0) is expired.
    bool markerExpired(ADObject& marker, const CacheOps&) override
    {
        // With markerAge 3600 and the clock at 10000, a marker acquired at 6400 is still fresh and
        // one at 6399 is expired.
        return marker.getAcquired() == 0 || marker.getAcquired() < static_cast<int64_t>(std::time(nullptr)) - markerAge;
    }
    bool objectExpired(ADObject& object, const CacheOps&) override { return expiredDNs.count(object.getDN()) != 0; }
    const char* const* attrListForCategory(const std::string&) override { return nullptr; }
    bool applyUserOverrides(ADObject& user) override { return refused.count(user.getDN()) == 0; }
    bool applyGroupOverrides(ADObject& group) override { return refused.count(group.getDN()) == 0; }
    int reloadAll(bool force, bool fromDirectory) override
    {
        // The record reads "force dir", "force", "noforce dir" or "noforce", and is made before
        // the scripted throw.
        reloads.push_back(std::string(force ? "force" : "noforce") + (fromDirectory ? " dir" : ""));
        if (reloadThrows)
            throw ExtSchemaException(__FILE__, __LINE__, "reload failed", 1);
        return reloadOpt;
    }

    std::map<std::string, Guid>& indexOf(HelperKind kind) { return kind == HelperKind::Group ? groupIndex : userIndex; }
    // Returns a reference, so the setters above and the tests write the same value. 1 is building,
    // 2 built and 3 modified; no building or built call yields 3, so a test sets it here or
    // through restoreIndexState.
    int32_t& state(HelperKind kind) { return kind == HelperKind::Group ? groupState : userState; }

    VexoCache* cache = nullptr;
    bool loaded = false;
    std::map<int, EnumerationSchema*> levels;
    int lastLevel = 1;
    int hierarchyLoads = 0;
    std::map<std::string, Guid> userIndex;
    std::map<std::string, Guid> groupIndex;
    bool repeatKey = false;
    std::vector<std::string> shellsSet;
    const char* const* userAttrs = nullptr;
    int32_t userState = 0;
    int32_t groupState = 0;
    int64_t markerAge = 3600;
    std::set<std::string> expiredDNs;
    std::set<std::string> refused;
    std::vector<std::string> reloads;
    int reloadOpt = 0;
    bool reloadThrows = false;

private:
    // Without a cache each index lookup gives the null object, so a test that fills an index must
    // also set cache.
    ADObject fetch(const Guid& guid) { return cache != nullptr ? cache->fetch(guid) : ADObject(static_cast<ADObjectImpl*>(nullptr)); }
    EnumerationSource* m_previous = nullptr;
};

}  // namespace vexo::test
