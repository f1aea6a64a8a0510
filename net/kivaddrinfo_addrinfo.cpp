// getaddrinfo and freeaddrinfo over the route-checked forward lookup. Each
// node is one zero-filled block holding the addrinfo and its sockaddr_in,
// the canonical name apart, as the system library lays them out, so a list
// handed to either freeaddrinfo is released correctly.
#include "net/kivaddrinfo.h"

#include "runtime/log.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace vexo::resolver {

namespace {

constexpr size_t LOOKUP_AREA = 8192;

struct AddrInfoNode {
    struct addrinfo info;
    struct sockaddr_in address;
};

bool allDigits(const char* text)
{
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
    }
    return true;
}

// Decimal service text; 0 for an empty text or a value beyond 65535.
unsigned long decimalPort(const char* text)
{
    unsigned long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        if (value > 65535) {
            return 0;
        }
    }
    return value;
}

// The port (network order) of a named service for protocol, or -1.
int servicePort(const char* name, const char* protocol)
{
    struct servent entry;
    struct servent* found = nullptr;
    char work[1024];
    if (getservbyname_r(name, protocol, &entry, work, sizeof(work), &found) != 0 || found == nullptr) {
        return -1;
    }
    return static_cast<uint16_t>(found->s_port);
}

// Port and socket type from the service; 0 or an EAI code.
int resolveService(const char* service, int& socktype, uint16_t& port)
{
    port = 0;
    if (service == nullptr) {
        return 0;
    }
    if (allDigits(service)) {
        const unsigned long value = decimalPort(service);
        if (value < 1 || value > 65535) {
            return EAI_NONAME;
        }
        port = htons(static_cast<uint16_t>(value));
        return 0;
    }
    int found = -1;
    if (socktype == 0) {
        found = servicePort(service, "tcp");
        if (found >= 0) {
            socktype = SOCK_STREAM;
        } else {
            found = servicePort(service, "udp");
            if (found >= 0) {
                socktype = SOCK_DGRAM;
            }
        }
    } else {
        found = servicePort(service, socktype == SOCK_STREAM ? "tcp" : "udp");
    }
    if (found < 0) {
        return EAI_SERVICE;
    }
    port = static_cast<uint16_t>(found);
    return 0;
}

}  // namespace

int eaiFromHostError(int err) noexcept
{
    switch (err) {
    case HOST_NOT_FOUND:
        return EAI_NONAME;
    case TRY_AGAIN:
        return EAI_AGAIN;
    case NO_RECOVERY:
        return EAI_FAIL;
    case NO_DATA:
        return EAI_NODATA;
    case NETDB_INTERNAL:
        return errno == ENOMEM ? EAI_MEMORY : EAI_SYSTEM;
    default:
        return EAI_SYSTEM;
    }
}

int AddAddrInfo(struct addrinfo** list, const struct addrinfo& templ, uint32_t address)
{
    auto* node = static_cast<AddrInfoNode*>(std::calloc(1, sizeof(AddrInfoNode)));
    if (node == nullptr) {
        return EAI_MEMORY;
    }
    node->info.ai_flags = 0;
    node->info.ai_family = AF_INET;
    node->info.ai_socktype = templ.ai_socktype;
    node->info.ai_protocol = 0;
    node->info.ai_addrlen = sizeof(struct sockaddr_in);
    node->address.sin_family = AF_INET;
    if (templ.ai_addr != nullptr) {
        node->address.sin_port = reinterpret_cast<const struct sockaddr_in*>(templ.ai_addr)->sin_port;
    }
    node->address.sin_addr.s_addr = address;
    node->info.ai_addr = reinterpret_cast<struct sockaddr*>(&node->address);
    node->info.ai_canonname = nullptr;
    node->info.ai_next = *list;
    *list = &node->info;
    return 0;
}

void FreeAddrInfoList(struct addrinfo* list) noexcept
{
    while (list != nullptr) {
        struct addrinfo* next = list->ai_next;
        std::free(list->ai_canonname);
        // ai_addr lies inside the node's block; a separately allocated
        // address (not made here) would be freed by its own owner.
        std::free(list);
        list = next;
    }
}

int LookupAddrInfo(const char* host, const struct addrinfo& templ, int flags, struct addrinfo** list)
{
    char area[LOOKUP_AREA];
    struct hostent entry;
    int err = 0;
    const struct hostent* found = GetHostByNameRouteChecked(host, &entry, area, sizeof(area), &err);
    if (found == nullptr) {
        return eaiFromHostError(err);
    }
    for (char** p = found->h_addr_list; p != nullptr && *p != nullptr; ++p) {
        uint32_t address;
        std::memcpy(&address, *p, sizeof(address));
        const int rc = AddAddrInfo(list, templ, address);
        if (rc != 0) {
            return rc;
        }
    }
    if ((flags & AI_CANONNAME) != 0 && *list != nullptr && found->h_name != nullptr) {
        (*list)->ai_canonname = strdup(found->h_name);
        if ((*list)->ai_canonname == nullptr) {
            return EAI_MEMORY;
        }
    }
    return 0;
}

int getAddrInfo(const char* host, const char* service, const struct addrinfo* hints, struct addrinfo** res)
{
    LoggerPtr logger = getLogger("dns.addrinfo.cache");
    VEXO_LOG(logger, Logger::TRACE, "Call real addrinfo for %s", host != nullptr ? host : "(null)");
    struct addrinfo* list = nullptr;
    int rc = 0;
    try {
        int flags = 0;
        int socktype = 0;
        if (hints != nullptr) {
            if (hints->ai_family != AF_UNSPEC && hints->ai_family != AF_INET) {
                rc = EAI_NODATA;
            }
            flags = hints->ai_flags;
            socktype = hints->ai_socktype;
        }
        uint16_t port = 0;
        if (rc == 0) {
            rc = resolveService(service, socktype, port);
        }
        std::string name = host != nullptr ? host : "";
        if (host == nullptr) {
            flags |= AI_NUMERICHOST;
            name = (flags & AI_PASSIVE) != 0 ? "0.0.0.0" : "127.0.0.1";
        }
        struct sockaddr_in templAddress;
        std::memset(&templAddress, 0, sizeof(templAddress));
        templAddress.sin_family = AF_INET;
        templAddress.sin_port = port;
        struct addrinfo templ;
        std::memset(&templ, 0, sizeof(templ));
        templ.ai_family = AF_INET;
        templ.ai_socktype = socktype;
        templ.ai_addrlen = sizeof(struct sockaddr_in);
        templ.ai_addr = reinterpret_cast<struct sockaddr*>(&templAddress);
        if (rc == 0 && (flags & AI_NUMERICHOST) != 0) {
            const in_addr_t address = inet_addr(name.c_str());
            rc = address == INADDR_NONE ? EAI_NONAME : AddAddrInfo(&list, templ, address);
        } else if (rc == 0) {
            rc = LookupAddrInfo(name.c_str(), templ, flags, &list);
        }
    } catch (const std::exception&) {
        rc = EAI_SYSTEM;
    }
    if (rc != 0) {
        FreeAddrInfoList(list);
        list = nullptr;
        VEXO_LOG(logger, Logger::DEBUG, "getaddrinfo failed to lookup %s rc=%d", host != nullptr ? host : "(null)",
                 rc);
    }
    if (res != nullptr) {
        *res = list;
    } else {
        FreeAddrInfoList(list);
    }
    return rc;
}

void freeAddrInfo(struct addrinfo* list) noexcept { FreeAddrInfoList(list); }

}  // namespace vexo::resolver
