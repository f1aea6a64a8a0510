// The candidate controllers of a domain for one service: the saved
// favourite, the site's service records, the domain-wide records; probed
// with SniffList unless the caller forbids it.
#include "net/findsrv.h"
#include "runtime/ulkexcept.h"
#include "runtime/log.h"
#include "discovery/directory_access.h"
#include "discovery/netstate.h"
#include "discovery/netstate_cacheaccess.h"
#include "discovery/netstate_locate.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {


struct ServiceRow {
    const char* prefix;
    const char* label;
    int32_t port;
};

// SMB and NTP servers are found through the LDAP records.
const ServiceRow kServices[SERVICE_TYPE_COUNT] = {
    {"_ldap", "LDAP", 389}, {"_gc", "GC", 3268},      {"_kerberos", "KDC", 88},
    {"_kpasswd", "KPasswd", 464}, {"_ldap", "SMB", 445}, {"_ldap", "LDAP", 389},
};

std::string hostsOf(const SrvEntryList& list)
{
    std::list<std::string> names;
    for (const auto& e : list)
        names.push_back(e.host);
    return joinList(names);
}

// Whether a read entry carries directory attributes, not only the names
// the binding adds ("_dn"...).
bool holdsAttributes(const ADObject& entry)
{
    for (const auto& [name, attribute] : entry.attributes())
        if (!name.empty() && name[0] != '_' && !attribute.empty())
            return true;
    return false;
}

}  // namespace

void LocateGCFromConfiguration(const std::string& domain, const std::string& site, SrvEntryList& list)
{
    DirectoryAccess& directory = directoryAccess();
    const std::string cache = directory.machineCCacheName();
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "NST:LocateGCFromConfiguration: domain=%s site=%s server=%s cache=%s",
             domain.c_str(), site.c_str(), "", cache.c_str());
    const std::unique_ptr<DomainReader> reader = directory.openDomain(domain, cache, false, site);
    DomainReader& binding = *reader;

    ADObject root = binding.fetch("", nullptr, "(objectclass=*)", false);
    checkNullObject(root);
    const std::string naming = root["configurationNamingContext"];
    const std::size_t at = naming.find("CN=Configuration");
    if (at == std::string::npos) {
        VEXO_LOG(networkStateLogger(), Logger::ERROR, "%s",
                 ("failed to find Configuration Naming Contextfor domain '" + domain + "' in site '" + site +
                  "'. Domain might be mis-configured!!")
                     .c_str());
        return;
    }

    // Directory-service agents flagged as global catalogs; names only.
    static const char* const kNoAttributes[] = {"1.1", nullptr};
    const ADObjectList agents =
        binding.search("(&(objectcategory=ntdsdsa)(options=1))", naming.substr(at), kNoAttributes, 2, 0, false, false);
    if (!agents || agents->empty()) {
        VEXO_LOG(networkStateLogger(), Logger::WARN, "%s",
                 ("failed to find any DC with GC service for domain '" + domain + "' in site '" + site + "'").c_str());
        return;
    }
    for (ADObject agent : *agents) {
        // The agent sits below its server object, which holds the host name.
        ADObject server = binding.fetch(directory.parentDN(agent["_dn"]), nullptr, "(objectclass=*)", false);
        if (!server || !holdsAttributes(server))
            continue;
        SrvEntry entry;
        entry.host = toLower(server["dNSHostName"]);
        entry.port = 3268;
        list.push_back(entry);
    }
}

void sortSrvEntries(SrvEntryList& entries)
{
    // Priorities and weights are unsigned as on the wire (RFC 2782): the
    // least preferred priorities, 32768 and up, sort last.
    entries.sort([](const SrvEntry& a, const SrvEntry& b) {
        if (a.priority != b.priority)
            return a.priority < b.priority;
        return a.weight > b.weight;
    });
}

void mergeSrvEntries(SrvEntryList& into, const SrvEntryList& from)
{
    for (const auto& e : from) {
        bool present = false;
        for (const auto& have : into)
            present = present || (have.host == e.host && have.port == e.port);
        if (!present)
            into.push_back(e);
    }
}

bool GetDomainControllersFromDNS(const std::string& domain, int serviceType, int flags, SrvEntryList& list,
                                 bool useSystemDir)
{
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "NST:GetDCsFromDNS domain:%s serviceType:%s flags:0x%x", domain.c_str(),
             ServiceTypeToString(serviceType).c_str(), static_cast<unsigned>(flags));
    CacheAccess guard(false, false);
    if (NetworkState::isDomainBlocked(domain)) {
        VEXO_LOG(networkStateLogger(), Logger::DEBUG, "GetDCsFromDNS: domain %s is blocked", domain.c_str());
        return false;
    }
    if (serviceType < 0 || serviceType >= SERVICE_TYPE_COUNT)
        throw BaseException(__FILE__, __LINE__, "service type unrecognized", 1008);
    const ServiceRow& row = kServices[serviceType];
    const bool joined = domain == joinedDomain();
    std::string site = NetworkState::getSite(domain, joined);

    const std::string favourite =
        (flags & 0x10) != 0 ? std::string() : NetworkState::getDCFromKset(domain, serviceType, (flags & 0x02) != 0,
                                                                            useSystemDir);
    bool probed = false;
    bool searchDns = true;
    if (!favourite.empty()) {
        const DCInfoPtr known = NetworkState::internalGetDCInfo(favourite, false);
        if (known && !known->up) {
            VEXO_LOG(networkStateLogger(), Logger::DEBUG, "Favorite DC is marked dead (%s). Rescan entire list",
                     favourite.c_str());
        } else {
            VEXO_LOG(networkStateLogger(), Logger::TRACE, "trying kset for domain->%s", favourite.c_str());
            SrvEntry entry;
            entry.host = toLower(favourite);
            entry.port = row.port;
            list.push_back(entry);
            if ((flags & 0x01) == 0) {
                if ((flags & 0x04) == 0) {
                    NetworkState::SniffList(list, flags | 0x20, serviceType, domain);
                    probed = true;
                }
                if (!list.empty()) {
                    VEXO_LOG(networkStateLogger(), Logger::TRACE, "O:NST:GetDCsFromDNS: %s (favorite) sniffed? %s",
                             favourite.c_str(), probed ? "Yes" : "No");
                    searchDns = false;
                }
            }
        }
    }
    if (!searchDns)
        return probed;

    const std::string domainName = std::string(row.prefix) + "._tcp." + domain;
    if (site.empty()) {
        SrvEntryList scratch;
        if (PropLookup(domainName, scratch) >= 0) {
            NetworkState::SniffList(scratch, flags, serviceType, domain);
            probed = true;
            if (!scratch.empty())
                if (const DCInfoPtr first = NetworkState::getDCInfo(scratch.front().host, true))
                    site = first->clientSite;
        }
        VEXO_LOG(networkStateLogger(), Logger::DEBUG, "GetDCsFromDNS: Setting site to %s", site.c_str());
    }
    if (!site.empty()) {
        const std::string siteName = std::string(row.prefix) + "._tcp." + site + "._sites." + domain;
        SrvEntryList siteList;
        if (PropLookup(siteName, siteList) < 0) {
            VEXO_LOG(networkStateLogger(), Logger::DEBUG, "Failed to find %s service for domain:%s in site:%s", row.label,
                     domain.c_str(), site.c_str());
        } else {
            sortSrvEntries(siteList);
            mergeSrvEntries(list, siteList);
            if ((flags & 0x01) == 0 || (flags & 0x80) == 0) {
                if ((flags & 0x04) == 0) {
                    NetworkState::SniffList(list, flags, serviceType, domain);
                    probed = true;
                }
                if (!list.empty()) {
                    VEXO_LOG(networkStateLogger(), Logger::TRACE, "O:NST:GetDCsFromDNS: %s (%s) %s", siteName.c_str(),
                             probed ? "Pinged" : "NotPinged", hostsOf(list).c_str());
                    return probed;
                }
            }
        }
    }

    SrvEntryList domainList;
    if (PropLookup(domainName, domainList) < 0) {
        VEXO_LOG(networkStateLogger(), Logger::DEBUG, "Failed to find all %s service providers for domain:%s", row.label,
                 domain.c_str());
        // A forest without "_gc" records still lists its global catalogs in
        // the configuration partition; they replace the whole list.
        if (serviceType == SERVICE_GC) {
            SrvEntryList gcList;
            LocateGCFromConfiguration(domain, site, gcList);
            if (!gcList.empty()) {
                if ((flags & 0x04) == 0) {
                    NetworkState::SniffList(gcList, flags, SERVICE_GC, domain);
                    probed = true;
                }
                if (!gcList.empty()) {
                    list = gcList;
                    VEXO_LOG(networkStateLogger(), Logger::TRACE, "O:NST:GetDCsFromDNS: GCFromConfig (sniffed=%d) %s",
                             probed ? 1 : 0, hostsOf(list).c_str());
                    return probed;
                }
            }
        }
    }
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "%s", "NST:GetDCsFromDNS: No service records found");
    if (!domainList.empty()) {
        sortSrvEntries(domainList);
        mergeSrvEntries(list, domainList);
    }
    if ((flags & 0x04) == 0 && !list.empty()) {
        NetworkState::SniffList(list, flags, serviceType, domain);
        probed = true;
        VEXO_LOG(networkStateLogger(), Logger::TRACE, "NST:GetDCsFromDNS: No service records found but Pinged favorite %s",
                 hostsOf(list).c_str());
    }
    return probed;
}

}  // namespace vexo
