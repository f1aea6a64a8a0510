// The agent's domain-information list: which domains are known, which are
// Kerberos realms of another kind, which are reached only outbound.
#include "agent/adagent.h"

#include "adobject/entry_value.h"
#include "runtime/ulkexcept.h"
#include "runtime/log.h"
#include "discovery/netstate.h"
#include "runtime/string_util.h"

#include <cstdlib>

namespace {

constexpr int kBlockedRc = 1036;

const vexo::LoggerPtr& domainInfoLogger()
{
    static const vexo::LoggerPtr logger = vexo::getLogger("base.adagent.domaininfo");
    return logger;
}

}  // namespace

bool ADAgent::isKnownDomain(const std::string& name, bool checkBlocked)
{
    if (checkBlocked && vexo::NetworkState::isDomainBlocked(name))
        throw BaseException(__FILE__, __LINE__, vexo::stringPrintf("domain name is blocked: %s", name.c_str()),
                            kBlockedRc);
    if (!started)
        return true;
    if (name.empty())
        return false;
    const std::string upper = vexo::toUpper(name);
    {
        vexo::Lock lock(domainInfoMutex);
        for (const vexo::ADObject& entry : *domainInfo) {
            if (vexo::entryValue(entry, "cn") == upper)
                return true;
        }
    }
    return isDNSKnownDomain(name);
}

bool ADAgent::isDNSKnownDomain(const std::string& name)
{
    // The Kerberos SRV lookup is not wired in yet, so a domain outside the
    // list is rejected whether or not it is blocked.
    VEXO_LOG(domainInfoLogger(), vexo::Logger::DEBUG,
             "rejecting domain %s.  Blocked, not in DNS or our domain list", name.c_str());
    return false;
}

bool ADAgent::isMitRealm(const std::string& name)
{
    if (!started || name.empty())
        return false;
    const std::string upper = vexo::toUpper(name);
    const vexo::SID placeholder(MIT_REALM_PLACEHOLDER_SID);
    vexo::Lock lock(domainInfoMutex);
    for (vexo::ADObject entry : *domainInfo) {
        if (entry && vexo::entryValue(entry, "cn") == upper && entry.getSID() == placeholder)
            return true;
    }
    return false;
}

bool ADAgent::isOutboundOnlyTrust(const std::string& name, bool def)
{
    if (outboundTrustState == 2 || name.empty())
        return false;
    const std::string upper = vexo::toUpper(name);
    if (upper == domain)
        return false;
    vexo::Lock lock(domainInfoMutex);
    if (domainInfo->empty())
        return false;
    for (const vexo::ADObject& entry : *domainInfo) {
        if (vexo::entryValue(entry, "cn") != upper)
            continue;
        const std::string direction = vexo::entryValue(entry, "trustDirection");
        return !direction.empty() && std::strtol(direction.c_str(), nullptr, 10) == 2;
    }
    return def;
}

bool ADAgent::isOutBoundTrust(const vexo::SID& sid, bool def)
{
    if (outboundTrustState == 2 || sid.isNull())
        return false;
    const vexo::SID domainSid = sid.domainSID();
    vexo::Lock lock(domainInfoMutex);
    for (vexo::ADObject entry : *domainInfo) {
        if (!entry)
            continue;
        const vexo::SID entrySid = entry.getSID();
        if (entrySid.isNull() || (entrySid != sid && entrySid != domainSid))
            continue;
        const std::string direction = vexo::entryValue(entry, "trustDirection");
        return !direction.empty() && std::strtol(direction.c_str(), nullptr, 10) == 2;
    }
    return def;
}

vexo::ADObjectList ADAgent::getDomainInfoList()
{
    vexo::ADObjectList copies;
    vexo::Lock lock(domainInfoMutex);
    for (vexo::ADObject entry : *domainInfo) {
        if (entry)
            copies->push_back(entry.clone());
    }
    return copies;
}
