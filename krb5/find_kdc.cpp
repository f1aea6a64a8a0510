#include "krb5/find_kdc.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include "discovery/dcinfo.h"
#include "krb5/dc_lookup.h"
#include "net/kivaddrinfo.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

const char FIND_KDC_CHANNEL[] = "dns.findkdc";

const LoggerPtr& findKdcLogger()
{
    static thread_local LoggerPtr l = getLogger(FIND_KDC_CHANNEL);
    return l;
}

const char* serviceName(int type)
{
    switch (type) {
    case SERVICE_KDC:
        return "KDC";
    case SERVICE_KPASSWD:
        return "KPASSWD";
    default:
        return "UNKNOWN";
    }
}

bool sameEntry(const addrinfo* a, const addrinfo* b)
{
    return a->ai_socktype == b->ai_socktype && a->ai_addrlen == b->ai_addrlen &&
           std::memcmp(a->ai_addr, b->ai_addr, a->ai_addrlen) == 0;
}

bool writable(const DCInfoPtr& info)
{
    return info && (info->flags & DCInfo::FLAG_WRITABLE) != 0;
}

std::string hostAndPort(const SrvEntry& entry)
{
    return entry.port != 0 ? entry.host + ":" + std::to_string(entry.port) : entry.host;
}

}  // namespace

void clearLocatorList(krb5_dc_locator_list* list)
{
    for (int32_t i = 0; i < list->count; ++i) {
        resolver::freeAddrInfo(list->entries[i]);
    }
    std::free(list->entries);
    list->entries = nullptr;
    list->count = 0;
    list->capacity = 0;
}

addrinfo* ResolveName(const std::string& host, int port, int socktype, int family)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = family;
    hints.ai_socktype = socktype;
    const std::string service = std::to_string(port);
    addrinfo* chain = nullptr;
    const int res = resolver::getAddrInfo(host.c_str(), service.c_str(), &hints, &chain);
    if (res != 0 || chain == nullptr) {
        VEXO_LOG(findKdcLogger(), Logger::DEBUG, "Failed to lookup %s res=%d", host.c_str(), res);
        return nullptr;
    }
    if (chain->ai_canonname == nullptr) {
        // freeAddrInfo releases the name with free().
        chain->ai_canonname = ::strdup(host.c_str());
    }
    return chain;
}

krb5_error_code addToLocatorList(krb5_dc_locator_list* list, addrinfo* chain)
{
    while (chain != nullptr) {
        addrinfo* record = chain;
        chain = chain->ai_next;
        record->ai_next = nullptr;
        bool duplicate = false;
        for (int32_t i = 0; i < list->count && !duplicate; ++i) {
            duplicate = sameEntry(list->entries[i], record);
        }
        if (duplicate) {
            resolver::freeAddrInfo(record);
            continue;
        }
        if (list->count >= list->capacity) {
            auto* grown = static_cast<addrinfo**>(
                std::realloc(list->entries, (static_cast<size_t>(list->count) + 1) * sizeof(addrinfo*)));
            if (grown == nullptr) {
                resolver::freeAddrInfo(record);
                // What is not added is released too: nobody else holds it.
                resolver::freeAddrInfo(chain);
                return KRB5_CONFIG_NOTENUFSPACE;
            }
            list->entries = grown;
            list->capacity = list->count + 1;
        }
        list->entries[list->count++] = record;
    }
    return 0;
}

krb5_error_code internal_dc_locator(const std::string& realm, int serviceType, krb5_dc_locator_list* list,
                                    int socktype, int family, int flags, int defaultPort, bool checkForcedKdc)
{
    (void)family;  // the controllers are asked for over IPv4 whatever the library passes
    VEXO_LOG(findKdcLogger(), Logger::DEBUG, "DC locator for %s, service:%s(%d), default port:%d", realm.c_str(),
             serviceName(serviceType), serviceType, defaultPort);
    const std::string domain = toLower(realm);
    try {
        DcLookup& lookup = dcLookup();
        SrvEntryList candidates;
        int queryFlags = flags | (checkForcedKdc ? 2 : 0);
        bool forced = false;
        const std::string kdc = lookup.getForcedKdc(domain);
        if (!kdc.empty()) {
            DCInfoPtr info = lookup.getDCInfo(kdc);
            if (info && info->up.load()) {
                if (checkForcedKdc && !writable(info)) {
                    queryFlags = flags | 2;
                } else {
                    SrvEntry entry;
                    entry.host = toLower(kdc);
                    entry.port = defaultPort;
                    candidates.push_back(entry);
                    forced = true;
                    VEXO_LOG(findKdcLogger(), Logger::DEBUG, "Using forced DC %s:%d", kdc.c_str(), defaultPort);
                }
            }
        }
        if (!forced) {
            lookup.getDCsForDomain(domain, serviceType, candidates, queryFlags);
        }
        if (candidates.empty()) {
            VEXO_LOG(findKdcLogger(), Logger::DEBUG, "Unable to locate service (type %d) (port:%d) for domain %s ",
                     serviceType, defaultPort, realm.c_str());
            return KRB5_REALM_CANT_RESOLVE;
        }
        int resolved = 0;
        for (const SrvEntry& candidate : candidates) {
            const std::string shown = candidate.extra.empty() ? hostAndPort(candidate) : candidate.extra;
            VEXO_LOG(findKdcLogger(), Logger::DEBUG, "hostname %s port %d toAddrString %s ", candidate.host.c_str(),
                     candidate.port, shown.c_str());
            addrinfo* chain = ResolveName(candidate.host, candidate.port, socktype, AF_INET);
            if (chain == nullptr) {
                continue;
            }
            const krb5_error_code code = addToLocatorList(list, chain);
            if (code != 0) {
                return code;
            }
            ++resolved;
        }
        return resolved > 0 ? 0 : KRB5_REALM_CANT_RESOLVE;
    } catch (...) {
        // The entries added so far stay for the library to release.
        return KRB5_REALM_CANT_RESOLVE;
    }
}

krb5_error_code dnsLookup(const std::string& domain, const std::string& site, int socktype,
                          krb5_dc_locator_list* list, const std::string& service, const std::string& preferred,
                          int defaultPort, bool skipReadOnly)
{
    VEXO_LOG(findKdcLogger(), Logger::TRACE, "kerberos dns lookup of %s:%s (%s) - prefer %s", service.c_str(),
             domain.c_str(), site.empty() ? "unknown site" : site.c_str(),
             preferred.empty() ? "none" : preferred.c_str());
    DcLookup& lookup = dcLookup();
    SrvEntryList candidates;
    if (!preferred.empty()) {
        SrvEntry entry;
        entry.host = toLower(preferred);
        entry.port = defaultPort;
        candidates.push_back(entry);
    }
    try {
        const int type = service == "_kerberos" ? SERVICE_KDC : SERVICE_KPASSWD;
        lookup.getDCsForDomain(domain, type, candidates, skipReadOnly ? 1 : 0);
    } catch (const std::exception&) {
        candidates.clear();
    }
    if (candidates.empty()) {
        VEXO_LOG(findKdcLogger(), Logger::DEBUG, "Failed to find any dc for %s", domain.c_str());
        return KRB5_REALM_CANT_RESOLVE;
    }
    krb5_dc_locator_list found{nullptr, 0, 0};
    std::string names;
    for (const SrvEntry& candidate : candidates) {
        if (skipReadOnly && !writable(lookup.getDCInfo(candidate.host))) {
            VEXO_LOG(findKdcLogger(), Logger::DEBUG, "Skipping RODC %s", candidate.host.c_str());
            continue;
        }
        addrinfo* chain = ResolveName(candidate.host, candidate.port, socktype, AF_INET);
        if (chain == nullptr) {
            continue;
        }
        auto* grown = static_cast<addrinfo**>(
            std::realloc(found.entries, (static_cast<size_t>(found.count) + 1) * sizeof(addrinfo*)));
        if (grown == nullptr) {
            resolver::freeAddrInfo(chain);
            break;
        }
        found.entries = grown;
        found.entries[found.count++] = chain;
        found.capacity = found.count;
        names += (names.empty() ? "" : " ") + hostAndPort(candidate);
    }
    if (found.count == 0) {
        return KRB5_REALM_CANT_RESOLVE;
    }
    clearLocatorList(list);
    *list = found;
    VEXO_LOG(findKdcLogger(), Logger::DEBUG, "Kerberos lookup of %s: DNS resolve to %s", domain.c_str(), names.c_str());
    return 0;
}

krb5_error_code convertToAddrList(const in_addr& address, krb5_dc_locator_list* list, const std::string& name,
                                  int socktype, int port)
{
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &address, text, sizeof(text)) == nullptr) {
        VEXO_LOG(findKdcLogger(), Logger::DEBUG, "Failed to lookup %s - resetting", name.c_str());
        return KRB5_REALM_CANT_RESOLVE;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_INET;
    hints.ai_socktype = socktype;
    const std::string service = std::to_string(port);
    addrinfo* chain = nullptr;
    const int res = resolver::getAddrInfo(text, service.c_str(), &hints, &chain);
    if (res != 0 || chain == nullptr) {
        VEXO_LOG(findKdcLogger(), Logger::DEBUG, "Failed to lookup %s res=%d - resetting", text, res);
        return KRB5_REALM_CANT_RESOLVE;
    }
    const krb5_error_code code = addToLocatorList(list, chain);
    if (code != 0) {
        return code;
    }
    VEXO_LOG(findKdcLogger(), Logger::DEBUG, "Kerberos lookup of %s: fast resolve to %s:%d", name.c_str(), text, port);
    return 0;
}

}  // namespace vexo

extern "C" krb5_error_code krb5_dc_locator_callback(krb5_context, const krb5_data* realm,
                                                    struct krb5_dc_locator_list* list, int socktype, int family,
                                                    const char* service, int default_port)
{
    using namespace vexo;
    if (realm == nullptr || list == nullptr) {
        return EINVAL;
    }
    const bool check = dcLookup().checkForcedKdc();
    const int type = service != nullptr && std::strcmp(service, "_kerberos") == 0 ? SERVICE_KDC
                                                                                    : SERVICE_KPASSWD;
    return internal_dc_locator(std::string(realm->data != nullptr ? realm->data : "", realm->length), type, list,
                               socktype, family, 0, default_port, check);
}
