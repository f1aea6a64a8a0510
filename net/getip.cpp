// The host's IPv4 interfaces through the interface-configuration requests of
// a datagram socket. The kernel truncates the list silently when the area is
// too small, so the area grows until two requests report the same length.
#include "net/getip.h"

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/unique_fd.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vexo {

namespace {

constexpr int MAX_ATTEMPTS = 10;
constexpr size_t AREA_STEP = 8192;
constexpr int ALLOC_FAILED = 12;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<char, FreeDeleter>;

// Whether an interface with these flags is wanted by the selection bits.
bool selected(int32_t flags, int selection)
{
    if (selection == 0) {
        return true;
    }
    int32_t wanted = 0;
    if ((selection & IPV4_IF_UP) != 0) {
        wanted |= IFF_UP;
    }
    if ((selection & IPV4_IF_RUNNING) != 0) {
        wanted |= IFF_RUNNING;
    }
    return (flags & wanted) != 0;
}

// A request record for the interface name, cleared, name cut to 15 bytes.
struct ifreq requestFor(const char* name)
{
    struct ifreq req;
    std::memset(&req, 0, sizeof(req));
    std::memcpy(req.ifr_name, name, strnlen(name, IFNAMSIZ - 1));
    return req;
}

// The interface list: one block holding the ifconf record and the area the
// kernel filled. Raises before the caller appends anything.
Block readInterfaceList(int sock, struct ifconf*& conf)
{
    Block kept;
    int previousLength = 0;
    for (int attempt = 1; attempt <= MAX_ATTEMPTS; ++attempt) {
        const size_t area = AREA_STEP * static_cast<size_t>(attempt);
        Block block(static_cast<char*>(std::calloc(1, area + 16)));
        if (!block) {
            const int err = errno;
            throw SystemException(__FILE__, __LINE__,
                                  "Unable to fetch IP addresses: malloc failed: " + std::string(std::strerror(err)),
                                  ALLOC_FAILED);
        }
        static_assert(sizeof(struct ifconf) <= 16, "the request record sits in the first 16 bytes");
        auto* request = reinterpret_cast<struct ifconf*>(block.get());
        request->ifc_len = static_cast<int>(area);
        request->ifc_buf = block.get() + 16;
        if (ioctl(sock, SIOCGIFCONF, request) < 0) {
            const int err = errno;
            if (err == EINVAL && attempt < MAX_ATTEMPTS) {
                continue;
            }
            throw SystemException(__FILE__, __LINE__, "Unable to fetch IP addresses", err);
        }
        const int length = request->ifc_len;
        kept = std::move(block);
        conf = request;
        if (length == previousLength) {
            break;
        }
        previousLength = length;
    }
    return kept;
}

}  // namespace

void GetIpv4Addresses(std::vector<InterfaceAddr>& list, int selection)
{
    UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) {
        throw SystemException(__FILE__, __LINE__, "Unable to fetch IP addresses", errno);
    }
    struct ifconf* conf = nullptr;
    Block block = readInterfaceList(sock.get(), conf);
    if (!block || conf == nullptr) {
        return;
    }
    LoggerPtr logger = getLogger("util.getip");
    const size_t count = static_cast<size_t>(conf->ifc_len) / sizeof(struct ifreq);
    const struct ifreq* entries = conf->ifc_req;
    for (size_t i = 0; i < count; ++i) {
        const struct ifreq& entry = entries[i];
        struct sockaddr_in address;
        std::memcpy(&address, &entry.ifr_addr, sizeof(address));
        if (address.sin_addr.s_addr == 0) {
            continue;
        }
        char name[IFNAMSIZ];
        std::memcpy(name, entry.ifr_name, IFNAMSIZ);
        name[IFNAMSIZ - 1] = '\0';

        struct ifreq flagsRequest = requestFor(name);
        if (ioctl(sock.get(), SIOCGIFFLAGS, &flagsRequest) < 0) {
            continue;
        }
        const int32_t flags = static_cast<int16_t>(flagsRequest.ifr_flags);
        if ((flags & IFF_LOOPBACK) != 0 || !selected(flags, selection)) {
            continue;
        }
        struct ifreq maskRequest = requestFor(name);
        if (ioctl(sock.get(), SIOCGIFNETMASK, &maskRequest) < 0) {
            continue;
        }
        const SockAddr netmaskSock = SockAddr::fromSockaddr(&maskRequest.ifr_netmask);
        VEXO_LOG(logger, Logger::DEBUG, "Subnet mask set %s", netmaskSock.toString().c_str());
        if (entry.ifr_addr.sa_family != AF_INET) {
            continue;
        }
        struct sockaddr_in mask;
        std::memcpy(&mask, &maskRequest.ifr_netmask, sizeof(mask));
        InterfaceAddr item;
        item.name = name;
        item.flags = flags;
        item.addr = address.sin_addr.s_addr;
        item.netmask = mask.sin_addr.s_addr;
        item.addrSock = SockAddr::fromInAddr(address.sin_addr);
        item.netmaskSock = netmaskSock;
        list.push_back(std::move(item));
    }
}

bool hasRunningIpv4Interface()
{
    std::vector<InterfaceAddr> list;
    GetIpv4Addresses(list, IPV4_IF_RUNNING);
    return !list.empty();
}

}  // namespace vexo
