// The LDAP ping request: its filter, the exchange over a connectionless
// binding with one retry, and the configured preferred site of a forest.
#include "discovery/siteinfo.h"

#include "discovery/directory_access.h"
#include "wire/dn.h"
#include "discovery/siteinfo_channel.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

#include <cmath>

namespace {

constexpr const char* kPreferredSiteKey = "agentrix.preferred.site";

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// "06000000" -> \06\00\00\00; an odd length ends in a one-digit pair. Each
// pair is escaped as filter text so that a stray parenthesis cannot end the
// term (valid hex text passes unchanged).
std::string pairForm(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        out += "\\" + vexo::escapeFilterValue(hex.substr(i, 2));
    return out;
}

// The value of the wire bytes the hex text denotes, first pair lowest.
uint32_t littleEndianValue(const std::string& hex)
{
    uint32_t value = 0;
    for (std::size_t pair = 0; pair < 4 && pair * 2 < hex.size(); ++pair) {
        uint32_t byte = static_cast<uint32_t>(hexDigit(hex[pair * 2]));
        if (pair * 2 + 1 < hex.size())
            byte = byte * 16 + static_cast<uint32_t>(hexDigit(hex[pair * 2 + 1]));
        value |= byte << (8 * pair);
    }
    return value;
}

}  // namespace

uint32_t SiteInfo::buildFilter(const std::string& defaultNtVer, std::string& filter) const
{
    filter = "(&";
    // A domain name holds none of the escaped characters, so real requests
    // keep their bytes; anything else cannot leave its term.
    if (!dnsDomain.empty())
        filter += "(DnsDomain=" + vexo::escapeFilterValue(dnsDomain) + ".)";
    if (!host.empty())
        filter += "(Host=" + vexo::escapeFilterValue(vexo::toUpper(host)) + ")";
    if (!user.empty())
        filter += "(User=" + vexo::escapeFilterValue(vexo::toUpper(user)) + ")";
    if (!aac.empty())
        filter += "(AAC=" + pairForm(aac) + ")";
    if (!domainSid.empty())
        filter += "(DomainSid=" + pairForm(domainSid) + ")";
    if (!domainGuid.empty())
        filter += "(DomainGuid=" + pairForm(domainGuid) + ")";
    const std::string& version = ntVer.empty() ? defaultNtVer : ntVer;
    filter += "(NtVer=" + pairForm(version) + "))";
    return littleEndianValue(version);
}

bool SiteInfo::loadSiteInfo(NetLogonResponse& response, float timeout)
{
    const vexo::LoggerPtr logger = vexo::getLogger(vexo::detail::kSiteInfoChannel);
    try {
        const auto seconds = static_cast<int64_t>(timeout);
        const auto microseconds = static_cast<int64_t>((timeout - static_cast<float>(seconds)) * 1000000.0f);
        const std::unique_ptr<vexo::ConnectionlessReader> reader =
            vexo::directoryAccess().openConnectionless(vexo::toLower(server), seconds, microseconds);
        vexo::ConnectionlessReader& binding = *reader;

        const char* const attrs[] = {"netlogon", nullptr};
        std::string filter;
        response.requestedNtVer = buildFilter(DEFAULT_NTVER, filter);
        vexo::ADObjectList list = binding.search(filter, "", attrs);
        if (!(list && !list->empty()) && ntVer.empty()) {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "Trying alternate NtVer needed if NT4Emulator registry key is set");
            response.requestedNtVer = buildFilter(ALTERNATE_NTVER, filter);
            list = binding.search(filter, "", attrs);
        }
        if (list && !list->empty()) {
            decodeNetLogon(list->front(), response);
            return true;
        }
        VEXO_LOG(logger, vexo::Logger::DEBUG, "Failed to retrieve Site Info request from server: %s", server.c_str());
        return false;
    } catch (const std::exception&) {
        VEXO_LOG(logger, vexo::Logger::DEBUG, "loadSiteInfo got exception");
        return false;
    }
}

bool querySiteInfo(const std::string& domain, const std::string& server, NetLogonResponse& response, float timeout)
{
    SiteInfo request;
    request.dnsDomain = domain;
    request.server = server;
    return request.loadSiteInfo(response, timeout);
}

std::string getSiteOverride(const std::string& forest)
{
    if (forest.empty())
        return {};
    vexo::Properties& props = vexo::Props();
    const std::string forestKey = std::string(kPreferredSiteKey) + "." + vexo::toLower(forest);
    // A value no configuration line can hold tells "absent" from "empty".
    const std::string absent(1, '\0');
    std::string site = props.get(forestKey, absent);
    if (site == absent)
        site = props.get(kPreferredSiteKey, "");
    if (!site.empty())
        VEXO_LOG(vexo::getLogger(vexo::detail::kSiteInfoChannel), vexo::Logger::DEBUG,
                 "Overriding preferred site for forest %s with %s", forest.c_str(), site.c_str());
    return site;
}
