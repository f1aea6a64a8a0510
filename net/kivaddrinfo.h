// The process resolver under internal names. Every host lookup goes through
// the integrated lookup (hosts file, DNS with the answer cache, the host's own
// interfaces); nothing here calls the system library's resolver. Only IPv4 is
// served. The library's own code calls these names; the standard names are
// given to the process by net/resolver_exports.cpp, which is linked into
// hostprobe (and one test program) only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netdb.h>
#include <sys/socket.h>

namespace vexo {
struct Hostent;
}

namespace vexo::resolver {

// Size of the work area that getHostByName and getHostByAddr pack into.
constexpr size_t HOST_WORK_AREA = 1024;

// Forward lookup of one host name. The entry and its 1024-byte work area
// belong to the calling thread and are overwritten by its next call; null
// when the name does not resolve, h_errno then holding the reason.
struct hostent* getHostByName(const char* name);

// Reentrant forward lookup packed into buf: 0 with *out = result, or -1
// with *out null and *err the h_errno code (NETDB_INTERNAL and errno ERANGE
// when buf is too small).
int getHostByNameR(const char* name, struct hostent* result, char* buf, size_t len, struct hostent** out,
                   int* err);

// Reverse lookup of one IPv4 address (type AF_INET, length 4) into
// per-thread storage, like getHostByName. Another type fails with
// NETDB_INTERNAL and EAFNOSUPPORT, another length with NETDB_INTERNAL and
// EINVAL, without any lookup.
struct hostent* getHostByAddr(const void* addr, socklen_t len, int type);
int getHostByAddrR(const void* addr, socklen_t len, int type, struct hostent* result, char* buf, size_t buflen,
                   struct hostent** out, int* err);

// The getaddrinfo contract for IPv4 (hints of family 0 or AF_INET; other
// families give EAI_NODATA). The nodes are freed with freeAddrInfo (or the
// system library's freeaddrinfo: one block per node, the name apart).
int getAddrInfo(const char* host, const char* service, const struct addrinfo* hints, struct addrinfo** res);
void freeAddrInfo(struct addrinfo* list) noexcept;

// The getnameinfo contract: service from the services database, host from
// the integrated lookup by address.
int getNameInfo(const struct sockaddr* addr, socklen_t addrlen, char* host, socklen_t hostlen, char* serv,
                socklen_t servlen, int flags);

// Forward lookup with the DNS answer's route check switched on: the entry is
// packed into the caller's buffer; null on failure with *err set to the
// h_errno code (NETDB_INTERNAL with errno ERANGE for a short buffer).
struct hostent* GetHostByNameRouteChecked(const char* name, struct hostent* result, char* buf, size_t len,
                                          int* err);

// The lookups behind the functions above: *err = 0, or HOST_NOT_FOUND (not
// found while DNS is alive, or no address), TRY_AGAIN (not found while DNS
// is down, or any exception), NETDB_INTERNAL with errno ERANGE (buffer too
// small). A null name gives HOST_NOT_FOUND.
struct hostent* GetHostByNameCommon(const char* name, struct hostent* result, char* buf, size_t len, int* err,
                                    bool routeCheck);
// addr: four bytes of an IPv4 address in network order.
struct hostent* GetHostByAddrCommon(const void* addr, struct hostent* result, char* buf, size_t len, int* err);

// Packs host into result and buf: name and pointer arrays from the front,
// addresses (8-aligned) and alias texts from the back. 0, or 28 when buf is
// too small.
int PackHostent(const Hostent& host, struct hostent* result, char* buf, size_t len);

// Resolves host (route check on) into nodes built from templ, prepended one
// per address, the first node named with AI_CANONNAME in flags. 0, or an
// EAI code with *list holding whatever nodes were built.
int LookupAddrInfo(const char* host, const struct addrinfo& templ, int flags, struct addrinfo** list);
// Prepends one node for the IPv4 address (network order) with templ's
// fields; EAI_MEMORY when it cannot be allocated.
int AddAddrInfo(struct addrinfo** list, const struct addrinfo& templ, uint32_t address);
// Frees every node of a list built here.
void FreeAddrInfoList(struct addrinfo* list) noexcept;
// The EAI code of a failed forward lookup's h_errno code (errno decides
// between EAI_MEMORY and EAI_SYSTEM for NETDB_INTERNAL).
int eaiFromHostError(int hostError) noexcept;

}  // namespace vexo::resolver
