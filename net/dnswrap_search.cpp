// The search-domain step of a host lookup: a short name tried under each
// configured search domain.
#include "net/dnswrap_lookup.h"

#include "net/dnscache.h"
#include "net/dnswrap_config.h"
#include "net/dnswrap_integrated.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

#include <list>

namespace vexo {

namespace {

// "dns.search", else resolv.conf's domain and then each search entry, each
// appended to base.
std::list<std::string> searchCandidates(const std::string& base)
{
    std::list<std::string> candidates;
    std::shared_ptr<const ValueList> configured = Props().getValueList("dns.search", "");
    if (!configured->empty()) {
        for (const std::string& domain : *configured)
            candidates.push_back(base + domain);
        return candidates;
    }
    std::string domain, search;
    readResolvDomainSearch(domain, search);
    if (!domain.empty())
        candidates.push_back(base + domain);
    std::list<std::string> searchDomains;
    tokenize(search, " \t", searchDomains);
    for (const std::string& entry : searchDomains)
        candidates.push_back(base + entry);
    return candidates;
}

}  // namespace

HostentPtr SearchDomainLookup(const std::string& name, bool plainNameTried, bool routeCheck)
{
    if (name.empty())
        return nullptr;
    if (!plainNameTried) {
        if (HostentPtr host = IntegratedLookup(name, false, true))
            return host;
    }
    std::string base = name.back() == '.' ? name : name + ".";
    // Every candidate holds a ".", so its own lookup never searches again.
    for (const std::string& candidate : searchCandidates(base)) {
        if (HostentPtr host = IntegratedLookup(candidate, false, true)) {
            storeHostRecord(name, host, routeCheck);
            return host;
        }
    }
    return nullptr;
}

}  // namespace vexo
