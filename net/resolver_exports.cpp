// The seven standard resolver names of the process, forwarding to the core
// library's resolver. Linked into hostprobe (exported through its dynamic
// symbol list, so the LDAP, Kerberos and TLS libraries and anything loaded
// with dlopen resolve through the integrated lookup) and into one test
// program; never into a shared object or a core library archive, where it
// would silently replace the system library's resolver in any program that
// pulls it in.
#include "net/kivaddrinfo.h"

#include <netdb.h>

extern "C" {

int getaddrinfo(const char* name, const char* service, const struct addrinfo* req, struct addrinfo** pai)
{
    return vexo::resolver::getAddrInfo(name, service, req, pai);
}

void freeaddrinfo(struct addrinfo* ai) noexcept { vexo::resolver::freeAddrInfo(ai); }

int getnameinfo(const struct sockaddr* sa, socklen_t salen, char* host, socklen_t hostlen, char* serv,
                socklen_t servlen, int flags)
{
    return vexo::resolver::getNameInfo(sa, salen, host, hostlen, serv, servlen, flags);
}

struct hostent* gethostbyname(const char* name) { return vexo::resolver::getHostByName(name); }

int gethostbyname_r(const char* name, struct hostent* result_buf, char* buf, size_t buflen, struct hostent** result,
                    int* h_errnop)
{
    return vexo::resolver::getHostByNameR(name, result_buf, buf, buflen, result, h_errnop);
}

struct hostent* gethostbyaddr(const void* addr, socklen_t len, int type)
{
    return vexo::resolver::getHostByAddr(addr, len, type);
}

int gethostbyaddr_r(const void* addr, socklen_t len, int type, struct hostent* result_buf, char* buf, size_t buflen,
                    struct hostent** result, int* h_errnop)
{
    return vexo::resolver::getHostByAddrR(addr, len, type, result_buf, buf, buflen, result, h_errnop);
}

}  // extern "C"
