// The URL resolver: bare schemes and the joined domain's name become its
// controller (or global catalog); other domains become their SRV lists.
#include "binding/ldapext/urlresolve.h"

#include "binding/ldapext/debuglog.h"
#include "binding/ldapext/settings.h"

#include <ldap.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace lx::detail {
namespace {

constexpr std::size_t kMaxCandidate = 255;

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool prefixMatchesNoCase(const char* text, const char* prefix)
{
    return ::strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// The scheme after an optional "<" and "URL:"; empty when none is known.
std::string urlScheme(const char* url)
{
    if (*url == '<')
        ++url;
    if (prefixMatchesNoCase(url, "URL:"))
        url += 4;
    for (const char* scheme : {"ldap", "ldaps", "ldapi", "gc", "cldap"}) {
        const std::string prefix = std::string(scheme) + "://";
        if (prefixMatchesNoCase(url, prefix.c_str()))
            return scheme;
    }
    return {};
}

bool isBareScheme(const char* url)
{
    return ::strcasecmp(url, "ldap://") == 0 || ::strcasecmp(url, "gc://") == 0 || ::strcasecmp(url, "cldap://") == 0;
}

// Debian's parser knows neither "gc" nor "cldap": such a URL is parsed as
// "ldap" and keeps its own scheme.
int parseCandidate(const std::string& candidate, std::string* scheme, std::string* host)
{
    const std::string own = urlScheme(candidate.c_str());
    std::string text = candidate;
    if (own == "gc" || own == "cldap") {
        const std::size_t at = lowered(text).find(own + "://");
        text.replace(at, own.size(), "ldap");
    }
    LDAPURLDesc* desc = nullptr;
    const int rc = ldap_url_parse(text.c_str(), &desc);
    if (rc != LDAP_URL_SUCCESS)
        return rc;
    *scheme = !own.empty() ? own : (desc->lud_scheme != nullptr ? desc->lud_scheme : "ldap");
    *host = desc->lud_host != nullptr ? desc->lud_host : "";
    ldap_free_urldesc(desc);
    return 0;
}

void appendWords(const std::string& list, std::vector<std::string>& words)
{
    std::istringstream in(list);
    for (std::string word; in >> word;)
        words.push_back(word);
}

}  // namespace

int kset_setting_name(int selector, std::string* out)
{
    static const char* const byIndex[] = {"domain", "site", "domaincontroller", "host", "prew2k.host",
                                          "globalcatalog", "forest"};
    if (selector < 0 || selector > 6)
        return -9;
    return loading_setting(byIndex[selector], out);
}

int get_dc_from_dcpairlist(const char* domain, std::string* out)
{
    if (domain == nullptr || out == nullptr)
        return -9;
    const std::string name = "dc." + lowered(domain);
    std::string value;
    const int rc = loading_setting(name.c_str(), &value);
    if (rc != 0 || value.empty())
        return rc;
    LX_DEBUG(LDAP_DBG_ANY, false, "get_dc_from_dcpairlist: get ldap dc: \n");
    const std::size_t start = value.find("LDAP:");
    const std::size_t comma = start == std::string::npos ? std::string::npos : value.find(',', start + 5);
    // Without an "LDAP:" entry the list names no LDAP controller.
    if (comma == std::string::npos)
        return rc;
    *out = value.substr(start + 5, std::min<std::size_t>(comma - start - 5, 255));
    return rc;
}

int ldap_site_domain2hostlist(const char* domain, const char* site, bool isGC, int transport, std::string* out)
{
    if (domain == nullptr || out == nullptr || transport == 3)
        return -9;
    std::string dc;
    if (get_dc_from_dcpairlist(domain, &dc) == 0 && !dc.empty()) {
        *out = dc + (isGC ? ":3268" : ":389");
        return 0;
    }
    const std::string service = isGC ? "gc" : "ldap";
    const std::string protocol = transport == 2 ? "_udp" : "_tcp";
    std::string query = "_" + service + "." + protocol + ".";
    if (site != nullptr && *site != '\0')
        query += std::string(site) + "._sites.";
    query += domain;
    return srv_hostlist(query, out);
}

int ldap_domain2hostlist(const char* domain, std::string* out)
{
    if (domain == nullptr || out == nullptr)
        return -9;
    std::string dc;
    if (get_dc_from_dcpairlist(domain, &dc) == 0 && !dc.empty()) {
        *out = dc + ":389";
        return 0;
    }
    return srv_hostlist(std::string("_ldap._tcp.") + domain, out);
}

int ldap_is_gc_url(const char* url)
{
    return url != nullptr && urlScheme(url) == "gc" ? 1 : 0;
}

int tolvenor_url_parse(const char* url, std::string* out)
{
    if (out == nullptr)
        return -9;
    if (url == nullptr)
        url = "";
    const bool gc = ldap_is_gc_url(url) == 1;
    std::string target;
    std::string base;
    kset_setting_name(gc ? 5 : 2, &target);
    kset_setting_name(gc ? 6 : 0, &base);

    std::string candidate;
    bool lookup = true;
    if (isBareScheme(url)) {
        if (!target.empty()) {
            LX_DEBUG(LDAP_DBG_ANY, false, "tolvenor_url_parse: Connecting to %s (GC=%d)\n", target.c_str(), gc ? 1 : 0);
            candidate = std::string(url) + target;
            lookup = false;
        } else if (!base.empty()) {
            candidate = std::string(url) + base;
        } else {
            LX_DEBUG(LDAP_DBG_ANY, false,
                     "tolvenor_url_parse: Failed to get joined domain info, machine not joined?\n");
            return 5;
        }
    } else {
        candidate.assign(url, ::strnlen(url, kMaxCandidate));
    }

    std::string scheme;
    std::string host;
    if (const int rc = parseCandidate(candidate, &scheme, &host); rc != 0) {
        out->clear();
        return rc;
    }
    if (!lookup) {
        *out = candidate;
        return 0;
    }
    if (!base.empty() && !target.empty() && ::strcasecmp(host.c_str(), base.c_str()) == 0) {
        *out = scheme + "://" + target;
        return 0;
    }

    std::vector<std::string> items;
    std::string site;
    if (kset_setting_name(1, &site) == 0 && !site.empty()) {
        std::string list;
        if (ldap_site_domain2hostlist(host.c_str(), site.c_str(), gc, 1, &list) == 0)
            appendWords(list, items);
    }
    std::string list;
    if (ldap_site_domain2hostlist(host.c_str(), nullptr, gc, 1, &list) == 0)
        appendWords(list, items);
    if (items.empty()) {
        LX_DEBUG(LDAP_DBG_ANY, false,
                 "tolvenor_url_parse: Failed to find target service for domain %s, assuming this is the actual "
                 "server name.\n",
                 host.c_str());
        *out = url;
        return 0;
    }
    out->clear();
    for (const std::string& item : items) {
        if (!out->empty())
            *out += ' ';
        *out += scheme + "://" + item;
    }
    return 0;
}

int urlErrorToOption(int rc)
{
    if (rc == 1)
        return LDAP_NO_MEMORY;
    if (rc >= 2 && rc <= 10)
        return LDAP_PARAM_ERROR;
    return rc;
}

}  // namespace lx::detail
