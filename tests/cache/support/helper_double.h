// The caching binding's object helpers for tests: in-memory DN, marker and
// user-name indexes, scripted freshness and recorded merges. The DN index
// is kept by the cache itself: the double is also each cache's object helper
// (index, clearIndexes), as the real cached helper will be.
//
//   vexo::test::HelperDouble helpers;            // registered while it lives
//   cache.setObjectHelper(&helpers.ad);
//   helpers.setStale(guid, true);                // expired() answers true
//   helpers.takeMerges();                        // "prepare ad <dn> base=<guid|null> ops=7"
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "adobject/entry_value.h"
#include "cache/binding_helpers.h"
#include "cache/cache_helper.h"
#include "cache/random_guid.h"
#include "runtime/string_util.h"

namespace vexo::test {

// Stands in for the caching binding's helpers and records what the binding asks of them. Lookups
// go through small in-memory indexes, one per helper, while staleness, forced refreshes and the
// call records are kept once in the owner and shared by its helpers. A cache that has one of the
// object helpers attached keeps that helper's DN index in step with its records; marker and user
// names are planted or created on request. The owner's single mutex guards all of this, and
// scripted state changes only through the setters.
class HelperDouble : public BindingHelpers {
public:
    // One object helper: its own DN index.
    class Object : public BindingObjectHelper, public CacheHelperInterface {
    public:
        Object(HelperDouble& owner, std::string name) : m_owner(owner), m_name(std::move(name)) {}

        // --- The binding's side.
        Guid indexOf(const std::string& dn) override
        {
            // An extended DN carries its GUID in the text, so it is answered without the index,
            // even for an object never cached. rfind with position 0 is a prefix test, and it is
            // case-sensitive.
            if (dn.rfind("<GUID=", 0) == 0)
                return Guid(guidFromExtendedDN(dn));
            std::lock_guard<std::mutex> guard(m_owner.m_mutex);
            // DNs are folded to lower case here and wherever m_dns is written; an entry stored
            // unfolded would never be found.
            const auto found = m_dns.find(toLower(dn));
            return found == m_dns.end() ? Guid() : found->second;
        }
        bool expired(ADObject& object, const CacheOps& cacheOps) override
        {
            (void)cacheOps;
            std::lock_guard<std::mutex> guard(m_owner.m_mutex);
            // Staleness belongs to the owner, so a GUID marked stale is stale for the plain, ad
            // and gc helpers alike.
            return m_owner.m_staleAll || m_owner.m_stale.count(object.getGuid()) != 0;
        }
        void prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps) override
        {
            // Only records the call: neither object is changed, so a test sees which merge was
            // asked for, not its result.
            m_owner.recordMerge("prepare " + m_name, fresh, cached, cacheOps);
        }
        void preserveCachedAttrs(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps) override
        {
            m_owner.recordMerge("preserve " + m_name, fresh, cached, cacheOps);
        }
        bool mustRefresh(ADObject& object) override
        {
            std::lock_guard<std::mutex> guard(m_owner.m_mutex);
            return m_owner.m_mustRefresh.count(object.getGuid()) != 0;
        }
        bool cachedAttributesMatch(ADObject& object, const char* const* attrs) override
        {
            static const std::string attrHash = "_AttrHash";
            const uint32_t stored = getUIntAttr(object, attrHash, 0);
            // A stored 0 means no list was noted and never matches. A null attrs has the id 0 too,
            // so it matches no object either.
            return stored != 0 && stored == m_owner.attrListId(attrs);
        }
        const char* const* attrListForCategory(const std::string& category) override
        {
            return m_owner.attrListForCategory(category);
        }

        // --- The cache's side: the DN index follows the records.
        void index(ADObject& object) override
        {
            const std::string dn = entryValue(object, "_dn");
            std::lock_guard<std::mutex> guard(m_owner.m_mutex);
            // Objects without a DN are skipped, as they would all share the empty key. A later
            // object with the same DN takes the entry over.
            if (!dn.empty())
                m_dns[toLower(dn)] = object.getGuid();
        }
        void clearIndexes(ADObject& object) override
        {
            const std::string dn = entryValue(object, "_dn");
            std::lock_guard<std::mutex> guard(m_owner.m_mutex);
            const auto found = m_dns.find(toLower(dn));
            // The entry goes only if it still points at this object. If G1 was indexed under a DN
            // and G2 then took that DN over, clearing G1 must leave G2 findable.
            if (found != m_dns.end() && found->second == object.getGuid())
                m_dns.erase(found);
        }
        void clearAllIndexes() override
        {
            std::lock_guard<std::mutex> guard(m_owner.m_mutex);
            m_dns.clear();
        }
        bool checkIndexed(ADObject& object) override
        {
            checkNullObject(object);
            return false;
        }

        // Plants an index entry (an object cached by an earlier process).
        void indexDN(const std::string& dn, const Guid& guid)
        {
            std::lock_guard<std::mutex> guard(m_owner.m_mutex);
            m_dns[toLower(dn)] = guid;
        }

    private:
        HelperDouble& m_owner;
        std::string m_name;
        std::map<std::string, Guid> m_dns;
    };

    class Marker : public BindingMarkerHelper {
    public:
        explicit Marker(HelperDouble& owner) : m_owner(owner) {}
        Guid getMarkerGuid(const std::string& key, bool create) override
        {
            // Runs before the mutex is taken, so the callback may itself call peek or plant; under
            // the lock those would deadlock, as the mutex is not recursive.
            if (onAsk)
                onAsk(key, create);
            std::lock_guard<std::mutex> guard(m_owner.m_mutex);
            m_owner.m_markerAsked.push_back(key + (create ? " create" : " lookup"));
            // Unlike DNs and user names, marker keys are compared as given, case included.
            const auto found = m_keys.find(key);
            if (found != m_keys.end())
                return found->second;
            if (!create)
                return Guid();
            const Guid guid = randomGuid();
            // Remembered at once, so asking again for the key, with or without create, gives the
            // same GUID. A plain lookup that fails stores nothing.
            m_keys[key] = guid;
            return guid;
        }
        // Called (outside the double's lock) on every lookup.
        std::function<void(const std::string& key, bool create)> onAsk;
        // As the domain helper's freshness.
        bool expired(ADObject& object, const CacheOps& cacheOps) override { return m_owner.ad.expired(object, cacheOps); }
        // The index entry of key, the null GUID when there is none.
        Guid peek(const std::string& key)
        {
            std::lock_guard<std::mutex> guard(m_owner.m_mutex);
            const auto found = m_keys.find(key);
            return found == m_keys.end() ? Guid() : found->second;
        }
        void plant(const std::string& key, const Guid& guid)
        {
            std::lock_guard<std::mutex> guard(m_owner.m_mutex);
            m_keys[key] = guid;
        }

    private:
        HelperDouble& m_owner;
        std::map<std::string, Guid> m_keys;
    };

    class User : public BindingUserHelper {
    public:
        explicit User(HelperDouble& owner) : m_owner(owner) {}
        Guid indexOf(const std::string& attr, const std::string& name, const std::string& domain) override
        {
            std::lock_guard<std::mutex> guard(m_owner.m_mutex);
            const auto found = m_names.find(key(attr, name, domain));
            return found == m_names.end() ? Guid() : found->second;
        }
        void plant(const std::string& attr, const std::string& name, const std::string& domain, const Guid& guid)
        {
            std::lock_guard<std::mutex> guard(m_owner.m_mutex);
            m_names[key(attr, name, domain)] = guid;
        }

    private:
        // All three parts are folded, so ("sAMAccountName", "Bob", "VEXO") becomes
        // "samaccountname|bob|vexo". plant and indexOf both build their key here and so cannot
        // disagree on its form.
        static std::string key(const std::string& attr, const std::string& name, const std::string& domain)
        {
            return toLower(attr) + "|" + toLower(name) + "|" + toLower(domain);
        }
        HelperDouble& m_owner;
        std::map<std::string, Guid> m_names;
    };

    // The body runs after all members are built, so the helpers are complete once registered.
    // Doubles that overlap must end in reverse order, since each one restores the helpers it
    // found.
    HelperDouble() { m_previous = setBindingHelpers(this); }
    ~HelperDouble() override { setBindingHelpers(m_previous); }
    HelperDouble(const HelperDouble&) = delete;
    HelperDouble& operator=(const HelperDouble&) = delete;

    BindingObjectHelper& objectHelper() override { return plain; }
    BindingObjectHelper& adObjectHelper() override { return ad; }
    BindingObjectHelper& gcObjectHelper() override { return gc; }
    BindingMarkerHelper& markerObjectHelper() override { return marker; }
    BindingUserHelper& userObjectHelper() override { return user; }

    // Gives 0 for no list, 2 and 3 for the helpers' own lists, and otherwise a hash of the names.
    // A copy of the "Person" list is another address and gets a hash, not 2.
    uint32_t attrListId(const char* const* attrs) override
    {
        if (attrs == nullptr)
            return 0;
        // The helpers' own lists are known by their address, as the real
        // lists will be.
        if (attrs == attrListForCategory("Person"))
            return 2;
        if (attrs == attrListForCategory(""))
            return 3;
        std::string names;
        // The comma after each name keeps {"ab", "c"} apart from {"a", "bc"}. Case does not
        // matter, but order does.
        for (std::size_t i = 0; attrs[i] != nullptr; ++i)
            names += toLower(attrs[i]) + ",";
        // Setting the lowest bit keeps the id from being 0, which would read as no list.
        return static_cast<uint32_t>(std::hash<std::string>{}(names)) | 1u;
    }
    const char** allAttrListPlus(const char* const* attrs) override
    {
        std::size_t extra = 0;
        while (attrs != nullptr && attrs[extra] != nullptr)
            ++extra;
        const std::size_t base = sizeof ALL_ATTRS / sizeof ALL_ATTRS[0];
        // One slot more than the names, left null by calloc, ends the list: two extra names make 3
        // + 2 + 1 = 6 slots. The caller owns the array and releases it with free; the strings are
        // not copied and must outlive it. Names in both lists appear twice.
        auto* out = static_cast<const char**>(std::calloc(base + extra + 1, sizeof(const char*)));
        if (out == nullptr)
            throw std::bad_alloc();
        for (std::size_t i = 0; i < base; ++i)
            out[i] = ALL_ATTRS[i];
        for (std::size_t i = 0; i < extra; ++i)
            out[base + i] = attrs[i];
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_widened;
        return out;
    }
    const char* const* attrListForCategory(const std::string& category) override
    {
        // Static, so the addresses stay the same for the whole run; attrListId recognises the
        // lists by them.
        static const char* const person[] = {"sAMAccountName", "userPrincipalName", "uSNChanged", "description",
                                              nullptr};
        static const char* const other[] = {"cn", "objectCategory", "uSNChanged", nullptr};
        return category == "Person" || category == "user" ? person : other;
    }

    // --- Scripting and records.
    void setStale(const Guid& guid, bool stale)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (stale)
            m_stale.insert(guid);
        else
            m_stale.erase(guid);
    }
    void setStaleAll(bool stale)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_staleAll = stale;
    }
    // There is no way to take a mark back; it lasts as long as the double.
    void setMustRefresh(const Guid& guid)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_mustRefresh.insert(guid);
    }
    // "prepare|preserve <helper> <dn> base=<guid hex|null> ops=<decimal>",
    // and forgets them.
    std::vector<std::string> takeMerges()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> out;
        out.swap(m_merges);
        return out;
    }
    // Entries read "<key> create" or "<key> lookup" in call order. Taking them empties the record,
    // so the next call shows only newer asks.
    std::vector<std::string> takeMarkerAsks()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> out;
        out.swap(m_markerAsked);
        return out;
    }
    // A running total that reading does not reset; compare two readings to count the calls between
    // them.
    int widened()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_widened;
    }

    // Has no null at its end, as allAttrListPlus takes its length from sizeof; a null added here
    // would cut the widened list short.
    static constexpr const char* ALL_ATTRS[] = {"objectCategory", "objectClass", "uSNChanged"};

    // These members are built before the mutex and sets declared further down, so their
    // constructors may keep the reference to the owner but must not use it.
    Object plain{*this, "plain"};
    Object ad{*this, "ad"};
    Object gc{*this, "gc"};
    Marker marker{*this};
    User user{*this};

private:
    // Builds the line before locking, so the mutex is held only for the append. A null cached
    // object is written as base=null, which tells a first fetch from a merge with a cached record.
    void recordMerge(const std::string& what, ADObject& fresh, ADObject& cached, CacheOps cacheOps)
    {
        const std::string base = cached ? cached.getGuid().toHex() : std::string("null");
        const std::string line =
            what + " " + entryValue(fresh, "_dn") + " base=" + base + " ops=" + std::to_string(cacheOps);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_merges.push_back(line);
    }

    // Shared by the owner and its helpers, and not recursive: a method that holds it must not call
    // another that locks.
    std::mutex m_mutex;
    BindingHelpers* m_previous = nullptr;
    // Orders GUIDs by their 16 raw bytes, which is all std::set needs; the order itself has no
    // meaning.
    struct GuidOrder {
        bool operator()(const Guid& a, const Guid& b) const
        {
            return std::memcmp(a.data(), b.data(), 16) < 0;
        }
    };
    std::set<Guid, GuidOrder> m_stale;
    std::set<Guid, GuidOrder> m_mustRefresh;
    bool m_staleAll = false;
    std::vector<std::string> m_merges;
    std::vector<std::string> m_markerAsked;
    int m_widened = 0;
};

}  // namespace vexo::test
