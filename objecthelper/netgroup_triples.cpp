// Netgroup triples in their text form, the netgroup names of directory
// groups and the value of one attribute in a name-service filter.
#include <string>
#include <string_view>

#include "objecthelper/helper_loggers.h"
#include "objecthelper/netgroupobjecthelper.h"
#include "objecthelper/nssfilter.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

constexpr int LDAP_INVALID_SYNTAX = 21;
constexpr const char* BLANKS = " \t";
constexpr const char* NAME_CHARS = ".-_abcdefghijklmnopqrstuvwxyz1234567890";

using objecthelper_detail::netgroupLogger;

// One field starting at pos: empty when pos holds the separator itself,
// else the word after blanks up to a blank, tab or one of ends. False when
// no word or no end follows; end is where the word stopped.
bool readField(const std::string& text, std::size_t pos, char separator, const char* ends, std::string& field,
               std::size_t& end)
{
    if (pos < text.size() && text[pos] == separator) {
        end = pos;
        return true;
    }
    const std::size_t start = text.find_first_not_of(BLANKS, pos);
    if (start == std::string::npos)
        return false;
    end = text.find_first_of(std::string(BLANKS) + ends, start);
    if (end == std::string::npos)
        return false;
    const std::string word = text.substr(start, end - start);
    if (!word.empty())
        field = word;
    return true;
}

bool badTriple(const std::string& text, const char* field)
{
    VEXO_LOG(netgroupLogger(), Logger::DEBUG, "Badly formatted netgroup triple: %s when parsing %s", text.c_str(),
             field);
    return false;
}

}  // namespace

std::string makeTriple(const std::string& host, const std::string& user, const std::string& domain)
{
    return "(" + host + "," + user + "," + domain + ")";
}

bool parseTriple(const std::string& text, std::string& host, std::string& user, std::string& domain)
{
    const std::size_t open = text.find('(');
    if (open == std::string::npos)
        return badTriple(text, "open paren");
    std::size_t end = 0;
    if (!readField(text, open + 1, ',', ",", host, end))
        return badTriple(text, "host");
    const std::size_t hostSeparator = text.find(',', end);
    if (hostSeparator == std::string::npos)
        return badTriple(text, "user");
    if (!readField(text, hostSeparator + 1, ',', ",", user, end))
        return badTriple(text, "user");
    const std::size_t userSeparator = text.find(',', end);
    if (userSeparator == std::string::npos)
        return badTriple(text, "domain");
    if (!readField(text, userSeparator + 1, ')', ")", domain, end))
        return badTriple(text, "domain");
    VEXO_LOG(netgroupLogger(), Logger::DEBUG, "Parsed %s to %s", text.c_str(), makeTriple(host, user, domain).c_str());
    return true;
}

std::string sanitizeNetgroupName(const std::string& name)
{
    const std::string replacement = Props().get("agentrix.netgroup.at.replacement", "-at-");
    std::string sanitized = toLower(name);
    const std::size_t at = sanitized.find('@');
    if (at != std::string::npos)
        sanitized.replace(at, 1, replacement);
    for (char& c : sanitized) {
        if (std::string_view(NAME_CHARS).find(c) == std::string_view::npos)
            c = '_';
    }
    return sanitized;
}

std::string getFilterValue(const std::string& name, const std::string& filter)
{
    const std::size_t at = toUpper(filter).find(toUpper(name) + "=");
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + name.size() + 1;
    const std::size_t end = filter.find(')', start);
    if (end == std::string::npos || end == start)
        throw LDAPException(__FILE__, __LINE__, "Missing closing ')' in search filter: " + filter,
                            LDAP_INVALID_SYNTAX);
    return filter.substr(start, end - start);
}

}  // namespace vexo
