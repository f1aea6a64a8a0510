// What a service name asks for: type, port and domain.
#include "net/findsrv.h"

#include "runtime/string_util.h"

namespace vexo {

namespace {

constexpr int GC_PORT = 3268;
constexpr int LDAP_PORT = 389;
constexpr int KERBEROS_PORT = 88;
constexpr int KPASSWD_PORT = 464;

std::string afterMarker(const std::string& text, const char* marker)
{
    std::string::size_type at = text.find(marker);
    if (at == std::string::npos)
        return std::string();
    return text.substr(at + std::char_traits<char>::length(marker));
}

}  // namespace

SrvServiceName parseSrvServiceName(const std::string& name)
{
    SrvServiceName service;
    if (startsWith(name, "_gc")) {
        service.globalCatalog = true;
        service.port = GC_PORT;
    } else if (startsWith(name, "_ldap")) {
        service.port = LDAP_PORT;
    } else if (startsWith(name, "_kerberos")) {
        service.port = KERBEROS_PORT;
    } else if (startsWith(name, "_kpasswd")) {
        service.port = KPASSWD_PORT;
    }
    std::string lower = toLower(name);
    if (lower.find("._sites.") != std::string::npos)
        service.domain = afterMarker(lower, "._sites.");
    else if (lower.find("._tcp.") != std::string::npos)
        service.domain = afterMarker(lower, "._tcp.");
    else
        service.domain = lower;  // every caller passes "._tcp."; keep the whole name
    return service;
}

std::string srvOverrideKey(const SrvServiceName& service)
{
    return std::string("dns.") + (service.globalCatalog ? "gc" : "dc") + "." + service.domain;
}

}  // namespace vexo
