// getnameinfo: the service from the services database, the host from the
// integrated lookup by address.
#include "net/kivaddrinfo.h"

#include "net/netaddr.h"
#include "net/dnswrap_integrated.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

namespace vexo::resolver {

namespace {

std::string serviceText(const SockAddr& address, int flags)
{
    const uint16_t port = address.getPort();
    if ((flags & NI_NUMERICSERV) != 0) {
        return std::to_string(ntohs(port));
    }
    struct servent entry;
    struct servent* found = nullptr;
    char work[1024];
    const char* protocol = (flags & NI_DGRAM) != 0 ? "udp" : "tcp";
    if (getservbyport_r(port, protocol, &entry, work, sizeof(work), &found) != 0 || found == nullptr
        || found->s_name == nullptr) {
        return std::string();
    }
    return found->s_name;
}

// The name of the address, or "" when the lookup finds none or fails.
std::string lookedUpName(const std::string& numeric)
{
    try {
        HostentPtr host = IntegratedLookup(numeric, true, false);
        if (host) {
            return host->name;
        }
    } catch (const std::exception&) {
    }
    return std::string();
}

// Copies text with its terminator, or EAI_OVERFLOW when it does not fit.
int copyOut(const std::string& text, char* target, socklen_t length)
{
    if (length <= text.size()) {
        return EAI_OVERFLOW;
    }
    std::memcpy(target, text.c_str(), text.size() + 1);
    return 0;
}

}  // namespace

int getNameInfo(const struct sockaddr* addr, socklen_t /*addrlen*/, char* host, socklen_t hostlen, char* serv,
                socklen_t servlen, int flags)
{
    try {
        const SockAddr address = SockAddr::fromSockaddr(addr);
        if (serv != nullptr) {
            const int rc = copyOut(serviceText(address, flags), serv, servlen);
            if (rc != 0) {
                return rc;
            }
            if (host == nullptr) {
                return 0;
            }
        }
        if (host == nullptr) {
            return EAI_NONAME;
        }
        std::string text = address.toString();
        if ((flags & NI_NUMERICHOST) == 0) {
            std::string name = lookedUpName(text);
            if (!name.empty()) {
                if ((flags & NI_NOFQDN) != 0) {
                    name.erase(std::min(name.size(), name.find('.')));
                }
                text = name;
            } else if ((flags & NI_NAMEREQD) != 0) {
                return EAI_NONAME;
            }
        }
        return copyOut(text, host, hostlen);
    } catch (const std::exception&) {
        return EAI_SYSTEM;
    }
}

}  // namespace vexo::resolver
