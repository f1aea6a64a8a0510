// KDC location from the network state's controller lists (channel
// "dns.findkdc"). krb5_dc_locator_callback is the DC locator our contexts
// carry (krb5_set_dc_locator_callback); the program exports it.
#pragma once

#include <netinet/in.h>

#include <string>

#include "krb5/krb5ext/krb5ext.h"

extern "C" krb5_error_code krb5_dc_locator_callback(krb5_context context, const krb5_data* realm,
                                                    struct krb5_dc_locator_list* list, int socktype, int family,
                                                    const char* service, int default_port);

namespace vexo {

// The realm's controllers for the service type (2 KDC, 3 KPASSWD), a forced
// controller of this thread first; 0 with addresses appended, or
// KRB5_REALM_CANT_RESOLVE / KRB5_CONFIG_NOTENUFSPACE.
krb5_error_code internal_dc_locator(const std::string& realm, int serviceType, krb5_dc_locator_list* list,
                                    int socktype, int family, int flags, int defaultPort, bool checkForcedKdc);

// The process resolver's chain for host:port (IPv4 when family is 2), the
// first record's canonical name set; null when it does not resolve.
struct addrinfo* ResolveName(const std::string& host, int port, int socktype, int family);

// Appends the chain's records one by one, dropping those equal in socket
// type and address to an entry already there; the chain is consumed.
krb5_error_code addToLocatorList(krb5_dc_locator_list* list, struct addrinfo* chain);

// Releases every entry and the array.
void clearLocatorList(krb5_dc_locator_list* list);

// The list becomes the resolved controllers of the domain (a preferred one
// first), read-only ones skipped when asked. 0 or KRB5_REALM_CANT_RESOLVE.
krb5_error_code dnsLookup(const std::string& domain, const std::string& site, int socktype,
                          krb5_dc_locator_list* list, const std::string& service, const std::string& preferred,
                          int defaultPort, bool skipReadOnly);

// Appends the IPv4 address (the address of name) as a numeric host.
krb5_error_code convertToAddrList(const struct in_addr& address, krb5_dc_locator_list* list, const std::string& name,
                                  int socktype, int port);

}  // namespace vexo
