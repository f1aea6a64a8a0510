// A started stand-in agent for the account-name tests and the fuzz target:
// joined domain EXAMPLE.COM in the single-domain forest EXAMPLE.COM, a
// partner domain reached only outbound, an MIT realm, a domain that the
// tests block, alternate UPN suffixes in three forests and three NTLM pairs.
#pragma once

#include "agent/adagent.h"
#include "msrpc/ntlmdomainmap.h"
#include "runtime/properties.h"

#include <algorithm>
#include <memory>
#include <string>

namespace vexo::test {

// Sets a key as the configuration file would (final and raw value), so that
// list readers see it too: blanks separate list items.
inline void setConfig(const std::string& key, const std::string& value)
{
    ValueList items;
    std::size_t start = 0;
    while (start < value.size()) {
        const std::size_t end = std::min(value.find(' ', start), value.size());
        if (end > start)
            items.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    Props().setProperty(key, items, false);
}

inline void addDomainEntry(ADAgent& agent, const std::string& cn, const std::string& sid, int direction)
{
    ADObject entry;
    entry["cn"] = cn;
    entry.setSID(sid);
    entry["trustDirection"] = std::to_string(direction);
    agent.domainInfo->push_back(entry);
}

inline std::unique_ptr<ADAgent> makeTestAgent()
{
    Props().put("kset.forest", "EXAMPLE.COM");
    auto agent = std::make_unique<ADAgent>(false);
    agent->domain = "EXAMPLE.COM";
    agent->started = true;
    addDomainEntry(*agent, "EXAMPLE.COM", "S-1-5-21-1-2-3", 3);
    addDomainEntry(*agent, "PARTNER.NET", "S-1-5-21-4-5-6", 2);
    addDomainEntry(*agent, "MITREALM.ORG", MIT_REALM_PLACEHOLDER_SID, 2);
    addDomainEntry(*agent, "BLOCKED.EXAMPLE", "S-1-5-21-7-8-9", 3);
    agent->altUpnSuffixes = {
        {"aaa.net", {"alt.org"}},
        {"example.com", {"alt.org", "local.org"}},
        {"zzz.net", {"far.org"}},
    };
    agent->ntlmDomainMap->addMap("example.com", "EXAMPLE");
    agent->ntlmDomainMap->addMap("partner.net", "PARTNER");
    agent->ntlmDomainMap->addMap("blocked.example", "BLOCKNTLM");
    return agent;
}

}  // namespace vexo::test
