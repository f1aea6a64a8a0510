// What the system needs of OpenLDAP beyond its published interface, as a
// layer over the distribution's unpatched library: connectionless handles
// (LDAP over UDP through our own datagram I/O provider) and the handle
// options the bindings add. Nothing here defines a global ldap_*, ber_* or
// sasl_* symbol.
#pragma once

#include <cstddef>
#include <string>

typedef struct ldap LDAP;

namespace lx {

// Added handle options.
inline constexpr int OPT_USE_UDP = 0x1001;         // int; connectionless flag, set only on initCldap handles
inline constexpr int OPT_DEFAULT_PORT = 0x1003;    // int, read only; port the handle was made for
inline constexpr int OPT_SASL_SSF_LEVEL = 0x6113;  // int 0-3; security layer the SASL bind negotiates

// Largest datagram a connectionless reply may use.
inline constexpr std::size_t MAX_DATAGRAM = 64 * 1024;

// A connectionless handle to host:port: the host's first IPv4 address from
// the process resolver, an IPv4 UDP socket connected to it (the kernel then
// drops datagrams from any other address or port), our datagram provider on
// the handle. Null when there is no IPv4 address, no socket or no handle
// (errno tells which).
LDAP* initCldap(const std::string& host, int port);

// The same over a datagram socket the caller made and connected; the handle
// owns fd from then on, even on failure. For tests and the fuzz harness.
LDAP* initCldapFd(int fd, const std::string& url);

// ldap_set_option/ldap_get_option with the added options answered here;
// every other option goes to the library. ld may be null (global defaults).
int setOption(LDAP* ld, int option, const void* value);
int getOption(LDAP* ld, int option, void* value);

// Releases the handle's extension record, then the handle
// (ldap_unbind_ext_s). Null is accepted.
int unbind(LDAP* ld);

}  // namespace lx
