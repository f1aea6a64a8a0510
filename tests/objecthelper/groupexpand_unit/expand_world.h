// What the member-walk tests share: an agent whose object cache is a file
// of the test's own, a caching binding per domain over one scripted
// directory (health set by the test), groups and members filed in the
// directory (and, when asked, in the cache) with extended-DN member values,
// and a second forest reached by SID.
//
// Every helper singleton is made while caching is off, so none of them
// opens an index file of the machine when the test's cache is switched on.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "adobject/entry_value.h"
#include "binding/adbinding.h"
#include "cache/adcachebind.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/categories.h"
#include "objecthelper/group_expand.h"
#include "objecthelper/group_object_helper.h"
#include "runtime/string_util.h"
#include "tests/cache/support/directory_double.h"
#include "tests/cache/support/helper_double.h"
#include "tests/cache/support/paged_fixture.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "wire/dn.h"

namespace vexo::test {

inline const char* const PERSON_CATEGORY = "CN=Person,CN=Schema,CN=Configuration,DC=vexo,DC=test";
inline const char* const GROUP_CATEGORY = "CN=Group,CN=Schema,CN=Configuration,DC=vexo,DC=test";
inline const char* const FSP_CATEGORY = "CN=Foreign-Security-Principal,CN=Schema,CN=Configuration,DC=vexo,DC=test";
inline const char* const COMPUTER_CATEGORY = "CN=Computer,CN=Schema,CN=Configuration,DC=vexo,DC=test";
inline const char* const DOMAIN_SID = "S-1-5-21-1-2-3";

// A caching binding over the scripted directory whose health the test sets.
class ExpandBinding : public PagedTestBinding {
public:
    using PagedTestBinding::PagedTestBinding;
    bool isHealthy() override { return healthy; }
    bool healthy = true;
};

// The directory's ranged read of "member" stops after limit values with
// LDAPException code (once).
class PartialReadBinding : public DirectoryBinding {
public:
    PartialReadBinding(std::shared_ptr<Directory> directory, const std::string& domain, std::size_t limit, int code)
        : DirectoryBinding(std::move(directory), domain, false), m_limit(limit), m_code(code)
    {
    }
    void getAttributeValues(ADObject& object, const std::string& name, bool keepExtendedDN) override
    {
        DirectoryBinding::getAttributeValues(object, name, keepExtendedDN);
        if (m_done)
            return;
        m_done = true;
        ADValues& values = object[name].m_values;
        values.resize(std::min(values.size(), m_limit));
        throw LDAPException(__FILE__, __LINE__, "ranged read cut short", m_code);
    }

private:
    std::size_t m_limit;
    int m_code;
    bool m_done = false;
};

// An agent that also knows a second forest: the domain of a domain SID,
// the domains reached only over an outbound trust, objects by SID (the
// calls recorded with their operations); objects by DN through the caching
// bindings.
class ExpandAgent : public TestHelperAgent {
public:
    ExpandAgent() : TestHelperAgent(nullptr) {}
    std::string domainFromSID(const SID& sid) override
    {
        const auto found = domainsBySid.find(sid.domainSID().toString());
        return found != domainsBySid.end() ? found->second : std::string();
    }
    bool isOutBoundTrust(const SID& sid, bool def) override
    {
        if (outboundOnly.count(sid.domainSID().toString()) != 0)
            return true;
        return domainsBySid.count(sid.domainSID().toString()) != 0 ? false : def;
    }
    ADObject find(const SID& sid, const char* const*, const CacheOps& cacheOps) override
    {
        sidLookups.emplace_back(sid.toString(), cacheOps);
        if (failSidLookups)
            throw LDAPException(__FILE__, __LINE__, "lookup failed", 81);
        const auto found = bySid.find(sid.toString());
        return found != bySid.end() ? found->second : ADObject(static_cast<ADObjectImpl*>(nullptr));
    }
    // By DN through the caching binding of the DN's domain.
    ADObject find(const std::string& dn, const char* const* attrs, const CacheOps& cacheOps) override
    {
        dnLookups.push_back(dn);
        if (failDnLookups)
            throw LDAPException(__FILE__, __LINE__, "lookup by DN failed", 81);
        return getBinding(toLower(dnToDomain(dn)))->fetch(dn, attrs, "(objectclass=*)", cacheOps, false);
    }
    using TestHelperAgent::find;

    std::vector<std::string> dnLookups;
    bool failDnLookups = false;
    std::map<std::string, std::string> domainsBySid;
    std::set<std::string> outboundOnly;
    std::map<std::string, ADObject> bySid;
    std::vector<std::pair<std::string, CacheOps>> sidLookups;
    bool failSidLookups = false;
};

inline std::string hex32(int n)
{
    char text[33];
    std::snprintf(text, sizeof text, "%032x", n);
    return text;
}

class ExpandWorld {
public:
    // realIndexes (in a sandbox only, its /var private): the cache's objects
    // are indexed by the directory-object helper's own DN and SID index.
    explicit ExpandWorld(bool realIndexes = false)
    {
        if (!realIndexes) {
            // Made (and their indexes opened) while caching is off.
            ADObjectHelper::instance();
            helperForCategory("Person");
            GroupObjectHelper::instance().indexOf("~none");
        }
        NoCacheMode::reset();
        if (realIndexes)
            cache.setObjectHelper(&ADObjectHelper::instance());
        else
            cache.setObjectHelper(&helpers.ad);
        cache.open(dir.path() + "/dc.cache", 1);
        EXPECT_FALSE(cache.isDisabled());
        binding = addDomain("VEXO.TEST");
        agent.setDCBinding(binding);
        agent.started = true;
        agent.connected = true;
        agent.cacheBinding = binding;
        agent.dcCache = &cache;
        agent.domain = "VEXO.TEST";
    }
    ~ExpandWorld() { NoCacheMode::set(); }
    ExpandWorld(const ExpandWorld&) = delete;
    ExpandWorld& operator=(const ExpandWorld&) = delete;

    // A caching binding of the domain (upper and lower case names).
    ExpandBinding* addDomain(const std::string& domain, std::shared_ptr<Directory> of = nullptr)
    {
        bindings.push_back(std::make_unique<ExpandBinding>(&agent, of ? of : directory, domain, kBindServer));
        ExpandBinding* made = bindings.back().get();
        agent.bindings[toUpper(domain)] = made;
        agent.bindings[toLower(domain)] = made;
        return made;
    }

    // The member value of an entry: its GUID and SID ahead of the DN.
    static std::string value(int n, const std::string& dn, const std::string& sid = {})
    {
        return makeExtendedDN(Guid(hex32(n)).bytes(), SID(sid.empty() ? sidOf(n) : sid), dn);
    }
    static std::string sidOf(int n) { return std::string(DOMAIN_SID) + "-" + std::to_string(1000 + n); }

    // A user in the directory; unixName empty: none.
    std::string user(int n, const std::string& dn, const std::string& unixName, DirAttributes extra = {})
    {
        DirAttributes attrs = {{"objectCategory", {PERSON_CATEGORY}}, {"_SID", {sidOf(n)}}};
        if (!unixName.empty())
            attrs["_UnixName"] = {unixName};
        for (auto& [name, values] : extra)
            attrs[name] = values;
        directory->put(Guid(hex32(n)), dn, attrs);
        return value(n, dn);
    }
    // A group in the directory with its member values.
    std::string group(int n, const std::string& dn, const std::vector<std::string>& members, DirAttributes extra = {})
    {
        DirAttributes attrs = {{"objectCategory", {GROUP_CATEGORY}},
                               {"_SID", {sidOf(n)}},
                               {"groupType", {"2147483650"}},
                               {"uSNChanged", {"100"}},
                               {"member", ADValues(members.begin(), members.end())}};
        for (auto& [name, values] : extra)
            attrs[name] = values;
        directory->put(Guid(hex32(n)), dn, attrs);
        return value(n, dn);
    }
    // The group object the walk starts from: as the directory holds it,
    // without its members.
    ADObject groupObject(const std::string& dn)
    {
        ADObject object = directory->entryOf(dn, kBindServer);
        object.removeAttribute("member");
        object["_objectCategory"] = "Group";
        return object;
    }
    // A copy of the directory entry in the cache, fresh.
    ADObject cacheCopy(const std::string& dn, const std::vector<std::pair<std::string, ADValues>>& extra = {})
    {
        ADObject object = directory->entryOf(dn, kBindServer);
        object.removeAttribute("member");
        for (const auto& [name, values] : extra)
            object[name] = values;
        cache.store(object);
        return object;
    }
    ADObject cached(const std::string& dn)
    {
        ADObject object = directory->entryOf(dn, kBindServer);
        return cache.fetch(object.getGuid());
    }

    // The member search filter over DNs as the walk builds it.
    static std::string dnFilter(const std::vector<std::string>& dns, bool groupsOnly)
    {
        std::string terms;
        for (const std::string& dn : dns)
            terms += "(distinguishedName=" + escapeFilterValue(dn) + ")";
        std::string filter = dns.size() >= 2 ? "(|" + terms + ")" : terms;
        return groupsOnly ? "(&(objectCategory=Group)" + filter + ")" : filter;
    }
    std::vector<std::string> searches()
    {
        std::vector<std::string> out;
        for (const DirectoryCall& call : directory->calls("search"))
            out.push_back(call.filter);
        return out;
    }

    static std::vector<std::string> values(ADObject& object, const char* name)
    {
        if (!object.attributeExists(name, false))
            return {};
        return {object[name].m_values.begin(), object[name].m_values.end()};
    }

    ScratchDir dir{"groupexpand"};
    HelperDouble helpers;
    DBStore store;
    VexoCache cache{&store};
    ExpandAgent agent;
    std::shared_ptr<Directory> directory = std::make_shared<Directory>();
    std::vector<std::unique_ptr<ExpandBinding>> bindings;
    ExpandBinding* binding = nullptr;
};

}  // namespace vexo::test
