// An agent for the user lookups: objects by "<GUID=...>" from a table (each
// question recorded with its cache flags), a settable connection, a caching
// binding for negative entries, and scripted principal, name-splitting,
// trust, alternate-suffix and foreign-user answers.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/objecthelper/doubles/test_helper_agent.h"

namespace vexo::test {

// Tests fill the public tables and read back the recorded questions. A subclass that declares its
// own find hides the overloads here and needs a using declaration to keep them, as GroupsAgent
// has.
class LookupAgent : public TestHelperAgent {
public:
    LookupAgent() : TestHelperAgent(nullptr) {}

    bool isConnected() override { return connected; }
    ADObject find(const std::string& dn, const char* const*, const CacheOps& cacheOps) override
    {
        finds.emplace_back(dn, cacheOps);
        const auto found = objects.find(dn);
        // With cacheOnlyAnswers set, a known object is withheld from a read without the cache-only
        // bit. A caller that asks normally and then repeats with the bit gets null first and the
        // object second, and finds holds both questions.
        if (found == objects.end() || (cacheOnlyAnswers && (cacheOps & CACHE_OPS_CACHE_ONLY) == 0))
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        return found->second;
    }
    ADObject find(const Guid& guid, const char* const* attrs, const CacheOps& cacheOps) override
    {
        // Goes through the DN overload, so GUID questions share its table, record and cache-only
        // rule.
        return find("<GUID=" + guid.toHex() + ">", attrs, cacheOps);
    }
    ADCacheBinding* agentCacheBinding() override { return cacheBinding; }
    ADObject findPrincipal(const std::string& name, bool, CacheOps&) override
    {
        principals.push_back(name);
        const auto found = principalAnswers.find(name);
        // A miss here is a default-constructed ADObject, not the null handle that find returns.
        return found != principalAnswers.end() ? found->second : ADObject();
    }
    void parseName(std::string& name, std::string& domain) override
    {
        const auto at = name.rfind('@');
        if (at != std::string::npos) {
            // Taken before name is cut, since the cut drops the domain part.
            domain = name.substr(at + 1);
            name = name.substr(0, at);
        }
    }
    bool isOutboundOnlyTrust(const std::string& domain, bool def) override
    {
        const auto found = outboundOnly.find(domain);
        return found != outboundOnly.end() ? found->second : def;
    }
    int findAltUpnForest(const std::string& suffix, std::vector<std::string>&, bool) override
    {
        const auto found = altUpnCodes.find(suffix);
        // An unlisted suffix answers 0, and the caller's vector is left untouched in either case.
        return found != altUpnCodes.end() ? found->second : 0;
    }
    ADObject getForeignUser(const std::string& shortName, const std::string& domain, CacheOps&) override
    {
        // Noted before the failure hook, so a raising lookup is recorded too. The answer is the
        // same foreignUser whatever name was asked.
        foreignAsked.push_back(shortName + "@" + domain);
        if (foreignFailure)
            foreignFailure();
        return foreignUser;
    }

    bool connected = true;
    // Objects are answered only to cache-only reads (the directory is away).
    bool cacheOnlyAnswers = false;
    // Not owned; the test keeps the binding alive while the agent may hand it out.
    ADCacheBinding* cacheBinding = nullptr;
    // "<GUID=hex>" -> object.
    std::map<std::string, ADObject> objects;
    std::vector<std::pair<std::string, CacheOps>> finds;
    std::map<std::string, ADObject> principalAnswers;
    std::vector<std::string> principals;
    std::map<std::string, bool> outboundOnly;
    std::map<std::string, int> altUpnCodes;
    ADObject foreignUser{static_cast<ADObjectImpl*>(nullptr)};
    std::function<void()> foreignFailure;
    std::vector<std::string> foreignAsked;
};

}  // namespace vexo::test
