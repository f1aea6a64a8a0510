// TCP handles: the old ldap_init (host list and default port) over
// ldap_initialize, which is all Debian's ldap.h declares without
// LDAP_DEPRECATED, with the default port kept in the handle's record.
#include "binding/ldapext/extrecord.h"
#include "binding/ldapext/ldapconf.h"
#include "binding/ldapext/ldapext.h"
#include "binding/ldapext/recvwait.h"
#include "binding/ldapext/urlresolve.h"

#include <ldap.h>
#include <strings.h>

#include <sstream>

namespace lx {
namespace {

constexpr int kLdapPort = 389;
constexpr int kGcPort = 3268;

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
    detail::loadLdapConf();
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
    detail::loadLdapConf();
    // A connectionless URL makes a datagram handle to its first server.
    if (::strncasecmp(url.c_str(), "cldap://", 8) == 0) {
        std::string resolved;
        if (detail::tolvenor_url_parse(url.c_str(), &resolved) != 0)
            return nullptr;
        std::string first = resolved.substr(0, resolved.find(' '));
        first.replace(0, first.find("://"), "ldap");
        LDAPURLDesc* desc = nullptr;
        if (ldap_url_parse(first.c_str(), &desc) != LDAP_URL_SUCCESS || desc == nullptr)
            return nullptr;
        const std::string host = desc->lud_host != nullptr ? desc->lud_host : "";
        const int port = desc->lud_port > 0 ? desc->lud_port : kLdapPort;
        ldap_free_urldesc(desc);
        return host.empty() ? nullptr : initCldap(host, port);
    }
    std::string urls;
    bool gc = false;
    if (detail::resolveUriList(url.c_str(), &urls, &gc) != 0)
        return nullptr;
    LDAP* ld = nullptr;
    if (ldap_initialize(&ld, urls.c_str()) != LDAP_SUCCESS || ld == nullptr)
        return nullptr;
    if (installRecvWait(ld) != LDAP_OPT_SUCCESS) {
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        return nullptr;
    }
    if (gc) {
        detail::ExtRecord record = detail::processDefaults();
        record.defaultPort = kGcPort;
        record.ownPort = true;
        detail::putRecord(ld, record);
    }
    return ld;
}

}  // namespace lx
