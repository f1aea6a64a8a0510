// A directory in memory for the standard zone's reads: entries by DN,
// search answers by filter, scripted failures; every fetch and search is
// recorded ("fetch <dn> [<first attribute>]", "search <filter> @ <base>
// s<scope>[ paged]", "paged <filter>"). ZoneBinding is an ADBinding over
// it; ZoneKiv is a KIVSchema whose own bindings (to a domain, to a global
// catalog) are ZoneBindings over the same directory, counted.
#pragma once

#include <boost/make_shared.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "binding/adbinding.h"
#include "binding/ldapbind.h"
#include "runtime/error_util.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "schema/kivschema.h"
#include "wire/guid.h"

#include <ldap.h>

namespace vexo::test {

// State shared by each binding built over it: tests script the maps, and bindings read them and
// append to calls. Lookups compare DN and filter text exactly, so a difference in case or spacing
// is a miss.
struct ZoneDirectory {
    // Taken by record and count, and so covers calls; neither may be called with it already held,
    // as std::mutex is not recursive.
    std::mutex mutex;
    std::map<std::string, ADObject> entries;
    // What a global catalog answers instead, when it holds the DN.
    std::map<std::string, ADObject> gcEntries;
    // Every fetch of a global catalog fails with this LDAP code (0: none).
    int failGC = 0;
    // Keyed by filter alone: the base and scope of a search are recorded but do not narrow the
    // answer.
    std::map<std::string, std::vector<ADObject>> answers;
    // DN -> LDAP code of a failing fetch (-1765328370: a Kerberos failure).
    std::map<std::string, int> failFetch;
    // Filter -> LDAP code of a failing search.
    std::map<std::string, int> failSearch;
    // Operation ("add", "remove", "rename", "update") -> codes of its next calls.
    std::map<std::string, std::vector<int>> failWrite;
    std::vector<std::string> calls;
    // Kept here rather than in the binding so that it can still be read once the binding is gone.
    std::atomic<int> bindingsDestroyed{0};

    // Files the object under its own DN, replacing an entry already there.
    void put(ADObject object) { entries[object.getDN()] = object; }
    void record(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(call);
    }
    // Counts the calls that begin with prefix, not exact matches: "fetch CN=a" also counts "fetch
    // CN=ab", and an empty prefix counts every call.
    std::size_t count(const std::string& prefix)
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::size_t n = 0;
        for (const std::string& call : calls)
            n += call.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
};

// "<type name>: <message> rc <rc>" of the exception call raises.
inline std::string raised(const std::function<void()>& call)
{
    try {
        call();
    } catch (const VEXOException& e) {
        // Other exception types pass through to the caller.
        return std::string(e.typeName()) + ": " + e.what() + " rc " + std::to_string(e.rc());
    }
    return "<no exception>";
}

// A zone entry: DN, GUID text, category, displayName and packed values.
inline ADObject zoneEntry(const std::string& dn, const std::string& guid, const std::string& category,
                          const std::string& marker, const std::vector<std::string>& packed = {})
{
    // An empty guid, category or marker leaves that value unset instead of storing an empty one.
    ADObject object(dn);
    if (!guid.empty())
        object.setGuid(Guid(guidFromString(guid)));
    if (!category.empty())
        object["_objectCategory"] = category;
    if (!marker.empty())
        object["displayName"] = marker;
    // Packed values go to "description" on a zone object and to "keywords" on entries of another
    // category, one attribute value for each string.
    const char* cram = category == "_zone" ? "description" : "keywords";
    for (const std::string& value : packed)
        object[cram].add(value);
    return object;
}

class ZoneBinding : public ADBinding {
public:
    // The server name is built from the lowered domain: "VEXOLAB.TEST" gives "dc1.vexolab.test".
    ZoneBinding(std::shared_ptr<ZoneDirectory> directory, const std::string& domain, bool gc)
        : ADBinding(domain, "FILE:/nonexistent/zone.cache", nullptr, gc, "dc1." + toLower(domain), ""),
          m_directory(std::move(directory))
    {
    }

    ~ZoneBinding() override { ++m_directory->bindingsDestroyed; }

    // There is no connection to manage, so connect and close do nothing and the binding reports
    // itself connected from the start.
    void connect(const std::string&, const std::string&, bool) override {}
    void close() override {}
    bool isConnected() override { return true; }

    // Answers in a fixed order: the global catalog failure, the global catalog's own entry, the
    // scripted failure for the DN, then the common entries. A global catalog without its own entry
    // for a DN therefore falls through to the same data as a domain binding, while one that has it
    // never reaches failFetch.
    ADObject fetch(const std::string& dn, AttrList attrs, const std::string&, bool) override
    {
        // Recorded before a failure can be thrown, so failed fetches count too. Only the first
        // attribute is noted; a null or empty list leaves just the DN.
        m_directory->record("fetch " + dn + (attrs != nullptr && attrs[0] != nullptr ? " " + std::string(attrs[0]) : ""));
        if (isGC() && m_directory->failGC != 0)
            throw LDAPException(__FILE__, __LINE__, "fetch " + dn + " : scripted GC", m_directory->failGC);
        // A clone is returned, so that a caller's changes do not alter the stored entry.
        if (isGC() && m_directory->gcEntries.count(dn) != 0)
            return m_directory->gcEntries[dn].clone();
        const auto failing = m_directory->failFetch.find(dn);
        // Being listed is enough to fail; the code only selects the exception type and its value.
        if (failing != m_directory->failFetch.end()) {
            if (failing->second == -1765328370)
                throw KerberosException(failing->second, "scripted kerberos failure", __FILE__, __LINE__);
            throw LDAPException(__FILE__, __LINE__, "fetch " + dn + " : scripted", failing->second);
        }
        const auto found = m_directory->entries.find(dn);
        // An unknown DN yields a null object, not an exception.
        if (found == m_directory->entries.end())
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        return found->second.clone();
    }
    ADObjectList search(const std::string& filter, const std::string& base, AttrList, int scope, int, bool,
                        bool paged) override
    {
        m_directory->record("search " + filter + " @ " + base + " s" + std::to_string(scope) +
                            (paged ? " paged" : ""));
        const auto failing = m_directory->failSearch.find(filter);
        if (failing != m_directory->failSearch.end())
            throw LDAPException(__FILE__, __LINE__, "search : scripted", failing->second);
        // A filter with no scripted answer gives an empty list; operator[] adds an empty entry for
        // it.
        ADObjectList list;
        for (const ADObject& object : m_directory->answers[filter])
            list->push_back(ADObject(object).clone());
        return list;
    }
    using LDAPBinding::search;
    // Returns the whole answer as one page already marked last, which is why the doPagedSearch
    // overrides have nothing to fetch. failSearch is not consulted here.
    boost::shared_ptr<PagedObjectListImpl> pagedSearch(int, const std::string& filter, const std::string& base,
                                                       AttrList attrs, bool) override
    {
        m_directory->record("paged " + filter + (attrs != nullptr && attrs[0] != nullptr ? " " + std::string(attrs[0]) : ""));
        auto pages = boost::make_shared<PagedObjectListImpl>();
        pages->base = base;
        pages->filter = filter;
        for (const ADObject& object : m_directory->answers[filter])
            pages->objects->push_back(ADObject(object).clone());
        pages->lastPage = true;
        return pages;
    }
    ADObjectList children(ADObject, AttrList) override { return ADObjectList(); }
    void add(ADObject entry) override
    {
        // write comes first because it may throw: a scripted failure then leaves the entries as
        // they were. remove relies on the same order.
        write("add", entry.getDN());
        m_directory->put(entry.clone());
    }
    void remove(ADObject entry, bool) override
    {
        write("remove", entry.getDN());
        m_directory->entries.erase(entry.getDN());
    }
    // rename and update are recorded and can fail on script, but leave the stored entries
    // unchanged.
    void rename(ADObject entry, const std::string& newName) override { write("rename", entry.getDN() + " " + newName); }
    void update(ADObject entry, int) override { write("update", entry.getDN()); }
    void move(ADObject, const std::string&) override {}
    void doPagedSearch(boost::shared_ptr<PagedObjectListImpl>, int) override {}
    void doPagedSearch(PagedObjectListImpl&, int) override {}
    void getAttributeValues(ADObject&, const std::string&, bool) override {}

private:
    // Records the operation, then uses up one scripted code, if there is one. With codes {0, 68}
    // the first call succeeds, the second throws 68 and later calls succeed.
    void write(const std::string& operation, const std::string& what)
    {
        m_directory->record(operation + " " + what);
        std::vector<int>& codes = m_directory->failWrite[operation];
        if (codes.empty())
            return;
        const int code = codes.front();
        // Dropped before the throw, so that each code applies to one call and a retry meets the
        // next.
        codes.erase(codes.begin());
        if (code != 0)
            throw LDAPException(__FILE__, __LINE__, operation + " : scripted " + std::to_string(code), code);
    }

    std::shared_ptr<ZoneDirectory> m_directory;
};

// A standard zone whose own bindings are ZoneBindings over the directory.
class ZoneKiv : public KIVSchema {
public:
    // The bindings this schema makes share the one directory, so an entry added through one can be
    // fetched through another.
    ZoneKiv(std::shared_ptr<ZoneDirectory> directory, int version = 6, const std::string& zoneDN = "", int level = 1)
        : KIVSchema(version, "Dynamic_Schema_2_0", zoneDN, level), directory(std::move(directory))
    {
    }
    ~ZoneKiv() override = default;

    // Ignores the binding passed in; domainsMade keeps the requested names in order, repeats
    // included.
    std::unique_ptr<ADBinding> makeDomainBinding(const std::string& domain, ADBind&) override
    {
        domainsMade.push_back(domain);
        ++bindingsMade;
        return std::make_unique<ZoneBinding>(directory, domain, false);
    }
    std::unique_ptr<ADBinding> makeGCBinding(ADBinding& from) override
    {
        ++gcMade;
        // Takes the domain of the binding it is made from; the true flag marks a global catalog,
        // which brings failGC and gcEntries into play.
        return std::make_unique<ZoneBinding>(directory, from.getDomain(), true);
    }
    using KIVSchema::containerName;
    using KIVSchema::version2Compatible;

    // The new extension object of a target; none by default.
    ADObject makeExtendedObject(ADObject& target, Binding* binding) override
    {
        return make ? make(target) : KIVSchema::makeExtendedObject(target, binding);
    }
    // Notes "<filter> @ <base>" before handing over to the real lookup, so a lookup that throws is
    // listed too.
    ADObjectList findListByFilter(const std::string& filter, const std::string& base, const char* const* attrs,
                                  CacheOps& cacheOps) override
    {
        listFilters.push_back(filter + " @ " + base);
        return KIVSchema::findListByFilter(filter, base, attrs, cacheOps);
    }

    // While unset, makeExtendedObject uses the base class.
    std::function<ADObject(ADObject&)> make;
    std::vector<std::string> listFilters;

    std::shared_ptr<ZoneDirectory> directory;
    std::vector<std::string> domainsMade;
    std::atomic<int> bindingsMade{0};
    std::atomic<int> gcMade{0};
};

}  // namespace vexo::test
