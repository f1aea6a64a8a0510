// TCP handles: the old ldap_init (host list and default port) over
// ldap_initialize, which is all Debian's ldap.h declares without
// LDAP_DEPRECATED, with the default port kept in the handle's record.
#include "binding/ldapext/extrecord.h"
#include "binding/ldapext/ldapext.h"
#include "binding/ldapext/recvwait.h"

#include <ldap.h>

#include <sstream>

namespace lx {
namespace {

constexpr int kLdapPort = 389;

// "host" or "host:port" as one URL; the port in the text wins over port.
std::string hostUrl(const std::string& host, int port)
{
    const std::size_t colon = host.rfind(':');
    if (colon != std::string::npos && colon + 1 < host.size() && host.find(':') == colon
        && host.find_first_not_of("0123456789", colon + 1) == std::string::npos)
        return "ldap://" + host;
    return "ldap://" + host + ":" + std::to_string(port);
}

}  // namespace

LDAP* init(const std::string& host, int port)
{
    if (port <= 0)
        port = kLdapPort;
    std::istringstream names(host);
    std::string name;
    std::string urls;
    while (names >> name) {
        if (!urls.empty())
            urls += ' ';
        urls += hostUrl(name, port);
    }
    if (urls.empty())
        urls = "ldap://:" + std::to_string(port);  // the library's default host
    LDAP* ld = nullptr;
    if (ldap_initialize(&ld, urls.c_str()) != LDAP_SUCCESS || ld == nullptr)
        return nullptr;
    if (installRecvWait(ld) != LDAP_OPT_SUCCESS) {
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        return nullptr;
    }
    detail::ExtRecord record = detail::processDefaults();
    record.defaultPort = port;
    record.ownPort = true;
    detail::putRecord(ld, record);
    return ld;
}

LDAP* initialize(const std::string& url)
{
    LDAP* ld = nullptr;
    if (ldap_initialize(&ld, url.c_str()) != LDAP_SUCCESS || ld == nullptr)
        return nullptr;
    if (installRecvWait(ld) != LDAP_OPT_SUCCESS) {
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        return nullptr;
    }
    return ld;
}

}  // namespace lx
