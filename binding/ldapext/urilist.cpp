// A URL list given to the library: every item through the resolver, and the
// "gc" scheme, which the library does not know, as "ldap" on port 3268.
#include "binding/ldapext/urlresolve.h"

#include <ldap.h>
#include <strings.h>

#include <sstream>

namespace lx::detail {
namespace {

// "gc://host[:port][/rest]" as "ldap://host:port[/rest]".
std::string gcAsLdap(const std::string& item)
{
    std::string rest = item.substr(item.find("://") + 3);
    const std::size_t slash = rest.find('/');
    std::string hostPort = rest.substr(0, slash);
    const std::string tail = slash == std::string::npos ? "" : rest.substr(slash);
    if (hostPort.find(':') == std::string::npos || hostPort.back() == ':')
        hostPort = hostPort.substr(0, hostPort.find(':')) + ":3268";
    return "ldap://" + hostPort + tail;
}

}  // namespace

int resolveUriList(const char* urls, std::string* out, bool* gc)
{
    std::string given = urls != nullptr ? urls : "";
    for (char& c : given)
        if (c == ',')
            c = ' ';
    std::istringstream in(given);
    out->clear();
    for (std::string item; in >> item;) {
        std::string resolved;
        if (const int rc = tolvenor_url_parse(item.c_str(), &resolved); rc != 0)
            return urlErrorToOption(rc);
        std::istringstream parts(resolved);
        for (std::string url; parts >> url;) {
            if (ldap_is_gc_url(url.c_str()) == 1) {
                url = gcAsLdap(url);
                *gc = true;
            }
            if (!out->empty())
                *out += ' ';
            *out += url;
        }
    }
    return 0;
}

}  // namespace lx::detail
