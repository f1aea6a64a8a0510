// The trusts of the joined domain, and of the forests it trusts, written to
// the log for diagnosis. Nothing is kept.
#include "discovery/network_agent.h"
#include "runtime/log.h"
#include "discovery/netstate.h"

namespace vexo {

namespace {

// Logs "<prefix> -> name type attributes direction" and gives the attributes.
int logTrust(const char* prefix, ADObject& trust, std::string& name)
{
    name = domainNameOf(trust);
    const int type = getIntAttr(trust, "trustType", 0);
    const int attributes = getIntAttr(trust, "trustAttributes", 0);
    const int direction = getIntAttr(trust, "trustDirection", 0);
    VEXO_LOG(networkStateLogger(), Logger::DEBUG, "%s -> %s %x %x %x", prefix, name.c_str(),
             static_cast<unsigned>(type), static_cast<unsigned>(attributes), static_cast<unsigned>(direction));
    return attributes;
}

// The trust objects of a domain; a null list when the search failed.
ADObjectList trustsOf(NetworkAgent& agent, const std::string& domain)
{
    ADObjectList found;
    if (!agent.getDomainTrusts(domain, "", TRUST_SEARCH_FILTER, TRUST_SEARCH_ATTRIBUTES, found))
        return ADObjectList(nullptr);
    return found;
}

constexpr int kForestTransitive = 0x8;

}  // namespace

void NetworkState::getDomains()
{
    NetworkAgent* agent = networkAgent();
    if (agent == nullptr)
        return;
    const ADObjectList trusts = trustsOf(*agent, joinedDomain());
    if (!trusts)
        return;
    for (ADObject trust : *trusts) {
        std::string name;
        if ((logTrust("First level", trust, name) & kForestTransitive) == 0)
            continue;
        const ADObjectList remote = trustsOf(*agent, name);
        if (!remote)
            continue;
        for (ADObject other : *remote) {
            std::string remoteName;
            logTrust("remote", other, remoteName);
        }
    }
}

}  // namespace vexo
