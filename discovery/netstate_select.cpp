// Choosing the controllers of a domain, and recording the choice in the
// domain record and the saved settings ("dc.<domain>", "domaincontroller",
// "globalcatalog").
#include "runtime/ulkexcept.h"
#include "runtime/log.h"
#include "net/netclock.h"
#include "discovery/netstate.h"
#include "discovery/netstate_cacheaccess.h"
#include "discovery/netstate_checks.h"
#include "discovery/netstate_locate.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {


DomainInfoPtr domainRecord(const std::string& name)
{
    auto& slot = NetworkState::domainMap[name];
    if (!slot) {
        slot = std::make_shared<DomainInfo>();
        slot->name = name;
        slot->swept = netNow();
    }
    return slot;
}

// A name the saved list's line form can hold: no ':' or ',' and no control
// byte, which would break its line or add lines for other types.
bool savableName(const std::string& name)
{
    for (const unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == ':' || c == ',')
            return false;
    return true;
}

void updateKsetFromDCList(const std::string& domain, const std::string& server, int type)
{
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "NST:updateKsetFromDCList: domain=%s dc=%s serviceType:%s", domain.c_str(),
             server.c_str(), ServiceTypeToString(type).c_str());
    const DCInfoPtr info = NetworkState::getDCInfo(server, true);
    if (!info) {
        VEXO_LOG(networkStateLogger(), Logger::WARN,
                 "Unable to get DCInfo for server:%s,this server may be dead now,kset update abandoned",
                 server.c_str());
        return;
    }
    DCPairList list;
    getDCListFromKset(domain, list, false);
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "NST:updateDCListFromDCInfo: server=%s (dci%s) serviceType=%s",
             server.c_str(), info->name.c_str(), ServiceTypeToString(type).c_str());
    const bool writable = (info->flags & DCInfo::FLAG_WRITABLE) != 0;
    for (int i = 0; i < SERVICE_TYPE_COUNT; ++i) {
        if (i == SERVICE_KDC || i == SERVICE_KPASSWD)
            continue;
        if (!CheckGoodService(i, info, writable))
            continue;
        if (i == SERVICE_LDAP) {
            const bool force = type == SERVICE_LDAP || type == SERVICE_KDC || type == SERVICE_KPASSWD;
            for (int member : {SERVICE_LDAP, SERVICE_KDC, SERVICE_KPASSWD})
                list.update(member, server, writable, force);
        } else {
            list.update(i, server, writable, i == type);
        }
    }
    const std::string value = formatDCList(list);
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "O:NST:updateDCListFromDCInfo: serviceType:%s %s",
             ServiceTypeToString(type).c_str(), value.c_str());
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "NST:updateKsetFromDCList: SaveSetting %s", value.c_str());
    saveSetting("dc." + domain, value, 1, 1, 0);
    if (domain == joinedDomain()) {
        const std::string& first = list[SERVICE_LDAP].first;
        saveSetting("domaincontroller", first.empty() ? server : first, 1, 1, 0);
    }
}

// Records one chosen controller; stateLock is held by the caller.
void recordChoice(const std::string& domain, const SrvEntry& candidate, int type, bool stamp)
{
    const auto found = NetworkState::dcMap.find(candidate.host);
    if (found == NetworkState::dcMap.end()) {
        VEXO_LOG(networkStateLogger(), Logger::TRACE, "NST: no record of %s, not recorded", candidate.host.c_str());
        return;
    }
    const DCInfoPtr dci = found->second;
    const DomainInfoPtr info = domainRecord(domain);
    if (dci->flags & DCInfo::FLAG_TIMESERV)
        info->timeServer = dci;
    if (dci->flags & DCInfo::FLAG_KDC)
        info->kdc = dci;
    if (dci->flags & DCInfo::FLAG_LDAP) {
        info->ldap = dci;
        if (type == SERVICE_SMB)
            info->smb = dci;
    }
    if (dci->flags & DCInfo::FLAG_GC)
        info->gc = dci;
    info->forest = dci->forest;
    info->nbDomain = dci->nbDomain;
    info->dead = false;
    if (stamp)
        info->swept = netNow();

    VEXO_LOG(networkStateLogger(), Logger::DEBUG, "SaveDC: domain=%s, server=%s serviceType:%s", domain.c_str(),
             dci->name.c_str(), ServiceTypeToString(type).c_str());
    if (!savableName(dci->name)) {
        VEXO_LOG(networkStateLogger(), Logger::WARN, "Controller name not saved in kset: %s", printableName(dci->name).c_str());
        return;
    }
    if (type == SERVICE_GC && (dci->flags & DCInfo::FLAG_GC) != 0 &&
        toLower(loadSettingOrDefault("forest", "")) == dci->forest) {
        VEXO_LOG(networkStateLogger(), Logger::TRACE, "Update GC to %s", dci->name.c_str());
        saveSetting("globalcatalog", dci->name, 1, 1, 0);
    }
    const std::string key = domain.empty() ? joinedDomain() : domain;
    if (dci->domain == key) {
        updateKsetFromDCList(key, dci->name, type);
    } else {
        VEXO_LOG(networkStateLogger(), Logger::TRACE,
                 "Server %s in domain %s instead of current domain %s, won't save into kset.", dci->name.c_str(),
                 dci->domain.c_str(), key.c_str());
    }
}

}  // namespace

void NetworkState::getDCsForDomain(const std::string& domain, int serviceType, SrvEntryList& result, int flags,
                                   bool useSystemDir)
{
    CacheAccess guard(false, false);
    const std::string d = toLower(domain);
    const bool probe = (flags & 0x004) == 0;
    const bool stamp = (flags & 0x020) != 0;
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "NST:getDCsForDomain: domain=%s serviceType:%s flag=0x%x", d.c_str(),
             ServiceTypeToString(serviceType).c_str(), static_cast<unsigned>(flags));
    if (isMitRealm(d) && serviceType != SERVICE_KDC && serviceType != SERVICE_KPASSWD)
        throw BaseException(__FILE__, __LINE__, "There is no directory service for MIT realm: " + d, 1034);
    SrvEntryList candidates;
    const bool found = GetDomainControllersFromDNS(d, serviceType, flags, candidates, useSystemDir);
    if (candidates.empty()) {
        if (probe) {
            Lock lock(stateLock);
            const DomainInfoPtr info = domainRecord(d);
            if (found)
                info->dead = true;
            if (stamp)
                info->swept = netNow();
        }
        VEXO_LOG(networkStateLogger(), Logger::DEBUG, "GetDCsForDomain %s (%d) flag %x: none found!", d.c_str(), serviceType,
                 static_cast<unsigned>(flags));
    } else {
        std::list<SrvEntry> taken;
        if ((flags & 0x001) != 0)
            taken.assign(candidates.rbegin(), candidates.rend());
        else
            taken.push_back(candidates.front());
        for (const auto& candidate : taken) {
            if (probe) {
                Lock lock(stateLock);
                recordChoice(d, candidate, serviceType, stamp);
            }
            VEXO_LOG(networkStateLogger(), Logger::TRACE, "result: %s", candidate.host.c_str());
            result.push_front(candidate);
        }
    }
    std::list<std::string> hosts;
    for (const auto& e : result)
        hosts.push_back(e.host);
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "O:NST:getDCsForDomain: result: %s", joinList(hosts).c_str());
}

std::string NetworkState::getDCForDomain(const std::string& domain, int serviceType, bool writable,
                                         const std::string& defaultDC, bool useSystemDir)
{
    const std::string d = domain.empty() ? joinedDomain() : toLower(domain);
    SrvEntryList result;
    try {
        getDCsForDomain(d, serviceType, result, writable ? 0x002 : 0, useSystemDir);
    } catch (const VEXOException& e) {
        VEXO_LOG(networkStateLogger(), Logger::WARN, "Unable to find a usable DC for domain:%s, reason:%s", d.c_str(),
                 e.what());
        return defaultDC;
    }
    const std::string dc = result.empty() ? std::string() : result.front().host;
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "O:NST:getDCForDomain: domain=%s dc=%s", d.c_str(), dc.c_str());
    return dc.empty() ? defaultDC : dc;
}

std::string NetworkState::getPreferredSite(const std::string& domain)
{
    CacheAccess guard(false, false);
    const std::string d = toLower(domain);
    try {
        SrvEntryList scratch;
        getDCsForDomain(d, SERVICE_LDAP, scratch, 0, false);
    } catch (const VEXOException& e) {
        VEXO_LOG(networkStateLogger(), Logger::DEBUG, "getDCsForDomain failed: %s", e.what());
    }
    return getSite(d, true);
}

std::map<std::string, DomainInfoPtr> NetworkState::getDomainMap()
{
    Lock lock(stateLock);
    return domainMap;
}

void NetworkState::setForcedKdc(const std::string& domain, const std::string& kdc)
{
    VEXO_LOG(networkStateLogger(), Logger::DEBUG, "setForcedKDC %s->%s", domain.c_str(), kdc.c_str());
    threadContext().forcedKdcs[toUpper(domain)] = kdc;
}

}  // namespace vexo
