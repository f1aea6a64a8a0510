// What the enumeration walk's tests and benchmark share: a caching binding
// of one domain whose directory is a scripted binding
// (tests/net/healing_script.h) that serves paged searches page by page, the
// cookie being the index of the next entry; an agent that hands that
// binding out; and a standard-zone schema whose bases, domains and
// handed-out objects the test sets. walk_fixture.h adds the object cache.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "binding/ldapbind.h"
#include "cache/adcachebind.h"
#include "cache/session_data.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
#include "schema/kivschema.h"
#include "tests/net/healing_script.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "wire/guid.h"

namespace vexo::test {

inline constexpr const char* kUserFilter = "(displayName=$VexoUserVersion*)";
inline constexpr const char* kGroupFilter = "(displayName=$VexoGroupVersion*)";
inline constexpr const char* kNisFilter = "(&(objectClass=classStore)(!(CN=\\01*)))";

inline std::string zoneUserDN(int n) { return "CN=u" + std::to_string(n) + ",CN=Users,CN=z,CN=Zones,DC=vexo,DC=test"; }

// The entries one domain lists, by filter, and its page requests.
struct PagedEntries {
    std::mutex mutex;
    std::map<std::string, std::vector<ADObject>> byFilter;
    // Every page request: "<filter> @ <base> cookie=<cookie>".
    std::vector<std::string> pages;
    // Every one-shot search: "<filter> @ <base>".
    std::vector<std::string> searches;
    // Page requests of a filter fail with this LDAP code (0: none).
    std::map<std::string, int> failing;

    void list(const std::string& filter, std::vector<ADObject> entries)
    {
        std::lock_guard<std::mutex> guard(mutex);
        byFilter[filter] = std::move(entries);
    }
    std::size_t pageCount()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return pages.size();
    }
};

// An entry with a GUID made from n, as a directory sends it.
inline ADObject pagedEntry(int n, const std::string& dn, std::map<std::string, std::string> values = {})
{
    char hex[33];
    std::snprintf(hex, sizeof hex, "%08x5e5e5e5e5e5e5e5e5e5e5e5e", static_cast<unsigned>(n));
    ADObject entry(Guid(hex).toExtendedDN() + ";" + dn);
    for (const auto& [name, value] : values)
        entry[name] = value;
    return entry;
}

class PagedScriptBinding : public HealingScriptBinding {
public:
    PagedScriptBinding(std::shared_ptr<Script> script, std::shared_ptr<PagedEntries> entries, const std::string& domain)
        : HealingScriptBinding(std::move(script), domain, false, "dc1." + domain), m_entries(std::move(entries))
    {
    }

    void doPagedSearch(PagedObjectListImpl& list, int pageSize) override
    {
        if (pageSize == 0) {
            list.cookie.clear();
            return;
        }
        std::vector<ADObject> all;
        {
            std::lock_guard<std::mutex> guard(m_entries->mutex);
            m_entries->pages.push_back(list.filter + " @ " + list.base + " cookie=" + list.cookie);
            const auto failing = m_entries->failing.find(list.filter);
            if (failing != m_entries->failing.end() && failing->second != 0)
                throw LDAPException(__FILE__, __LINE__, "page: scripted " + std::to_string(failing->second),
                                    failing->second);
            all = m_entries->byFilter[list.filter];
        }
        const std::size_t start = list.cookie.empty() ? 0 : std::stoul(list.cookie);
        list.objects = ADObjectList();
        std::size_t next = start;
        for (; next < all.size() && next < start + static_cast<std::size_t>(pageSize); ++next)
            list.objects->push_back(all[next].clone());
        list.cookie = next < all.size() ? std::to_string(next) : std::string();
        list.lastPage = list.cookie.empty();
    }
    using HealingScriptBinding::doPagedSearch;
    ADObjectList search(const std::string& filter, const std::string& base, AttrList, int, int, bool, bool) override
    {
        std::lock_guard<std::mutex> guard(m_entries->mutex);
        m_entries->searches.push_back(filter + " @ " + base);
        ADObjectList out;
        for (const ADObject& entry : m_entries->byFilter[filter])
            out->push_back(ADObject(entry).clone());
        return out;
    }
    using HealingScriptBinding::search;

private:
    std::shared_ptr<PagedEntries> m_entries;
};

// A caching binding of domain over the scripted directory; the bindings of
// its own that paged searches run on read the same directory.
class PagedCacheBinding : public ADCacheBinding {
public:
    PagedCacheBinding(CacheAgent* agentArg, std::shared_ptr<PagedEntries> entries, const std::string& domain)
        : ADCacheBinding(agentArg, "FILE:/nonexistent/enum.ccache", domain, "", "", false),
          m_entries(std::move(entries))
    {
        setBinding(std::make_unique<PagedScriptBinding>(script, m_entries, getDomain()));
    }

    std::shared_ptr<Script> script = std::make_shared<Script>();

protected:
    std::unique_ptr<ADCacheBinding> makeSearchBinding() override
    {
        auto made = std::make_unique<PagedCacheBinding>(agent, m_entries, getDomain());
        made->script = script;
        made->setBinding(std::make_unique<PagedScriptBinding>(script, m_entries, getDomain()));
        return made;
    }

private:
    std::shared_ptr<PagedEntries> m_entries;
};

// The agent of the walk: its domain binding, its bindings by domain, its
// object cache, and whether it shuts down.
class WalkAgent : public TestHelperAgent {
public:
    WalkAgent() : TestHelperAgent(nullptr) {}
    ADCacheBinding* agentDomainBinding() override { return domainBinding; }
    bool agentShuttingDown() override { return shuttingDown; }

    ADCacheBinding* domainBinding = nullptr;
    bool shuttingDown = false;
};

// A standard zone of version 6 whose enumeration bases, further domains
// and handed-out objects the test sets. By default an entry is handed out
// as itself; objectFor answers (or throws) for the DNs it holds.
class WalkSchema : public KIVSchema {
public:
    WalkSchema() : KIVSchema(6, "Dynamic_Schema_2_0", "CN=z,CN=Zones,DC=vexo,DC=test", 1) {}

    std::string getEnumerationBase(DSObjectType type, int index) override
    {
        if (index >= static_cast<int>(1 + moreDomains.size()))
            throw DomainNotFoundException(__FILE__, __LINE__, "no such domain index", 0);
        const auto base = bases.find(type);
        const std::string found = base != bases.end() ? base->second : "CN=Users,CN=z,CN=Zones,DC=vexo,DC=test";
        // A base of its own in each further domain: search markers are
        // filed by base and filter.
        return index == 0 ? found : "CN=d" + std::to_string(index) + "," + found;
    }
    ADCacheBinding* getEnumerationBind(int index) override
    {
        if (index == 0 || moreDomains.empty())
            return KIVSchema::getEnumerationBind(index);
        if (index > static_cast<int>(moreDomains.size()))
            throw DomainNotFoundException(__FILE__, __LINE__, "Schema only supports one binding", 0);
        return moreDomains[static_cast<std::size_t>(index - 1)];
    }
    using KIVSchema::getEnumerationBind;
    Binding* getExtensionBinding(Binding* binding) override { return binding; }
    ADObject getEnumerationObject(ADObject& object, const std::string& category, const CacheOps& cacheOps) override
    {
        if (recordCategories)
            categories.push_back(category);
        if (!objectFor.empty()) {
            const auto found = objectFor.find(entryValue(object, "_dn"));
            if (found != objectFor.end())
                return found->second(object);
        }
        if (useRealObject)
            return KIVSchema::getEnumerationObject(object, category, cacheOps);
        return object;
    }
    int limitSearchCount(int count) override { return cap > 0 ? cap : count; }

    std::map<DSObjectType, std::string> bases;
    std::vector<ADCacheBinding*> moreDomains;
    std::map<std::string, std::function<ADObject(ADObject&)>> objectFor;
    std::vector<std::string> categories;
    bool recordCategories = true;
    bool useRealObject = false;
    int cap = 0;
};

// Every object a session's walk of type hands out, by "_dn", until the end.
inline std::vector<std::string> walkAll(ExtSchema& schema, SessionData& session, DSObjectType type, int most = 100)
{
    std::vector<std::string> out;
    for (int i = 0; i < most; ++i) {
        ADObject item = schema.nextItem(session, type);
        if (isEmptyObject(item))
            break;
        out.push_back(entryValue(item, "_dn"));
    }
    return out;
}

}  // namespace vexo::test
