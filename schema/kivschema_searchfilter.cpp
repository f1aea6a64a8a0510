// A name-service filter over the cache's attribute names ("_Uid",
// "_UnixName" ...) rewritten into a search of the zone's extension objects:
// the class term by getCategoryFromFilter, then the term of the asked
// attribute by the row of the type's table: a directory attribute, or a
// keyword inside "keywords". A bound on a uid or gid becomes a listing of
// the type whose values the caller compares; NIS maps keep their terms.
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "schema/kivschema.h"

#include <cstdlib>

namespace vexo {

namespace {

const std::string& operatorChars()
{
    static const std::string chars = ">=<~";
    return chars;
}

const std::string& digitChars()
{
    static const std::string chars = "0123456789";
    return chars;
}

constexpr const char* KEYWORDS = "keywords";

[[noreturn]] void fail(const std::string& text, int rc) { throw LDAPException(__FILE__, __LINE__, text, rc); }

// The first place where attribute starts a term: right after "(" and
// followed by a blank or an operator character. npos when none.
std::size_t termStart(const std::string& filter, const std::string& attribute)
{
    const std::string opening = "(" + attribute;
    for (std::size_t at = filter.find(opening); at != std::string::npos; at = filter.find(opening, at + 1)) {
        const std::size_t after = at + opening.size();
        if (after < filter.size() && (filter[after] == ' ' || operatorChars().find(filter[after]) != std::string::npos))
            return at + 1;
    }
    return std::string::npos;
}

// "_UnixName" followed by "=", "*" and ")", blanks skipped before each.
bool isIteration(const std::string& filter)
{
    std::size_t at = filter.find("_UnixName");
    if (at == std::string::npos)
        return false;
    at += std::string("_UnixName").size();
    for (const char wanted : {'=', '*', ')'}) {
        while (at < filter.size() && filter[at] == ' ')
            ++at;
        if (at >= filter.size() || filter[at] != wanted)
            return false;
        ++at;
    }
    return true;
}

bool requests(const char* const* requested, const char* name)
{
    for (std::size_t i = 0; requested != nullptr && requested[i] != nullptr; ++i) {
        if (toLower(requested[i]) == name)
            return true;
    }
    return false;
}

}  // namespace

bool KIVSchema::transformSchemaSearchFilter(const std::string& attribute, const std::string&,
                                           const std::string& filter, const char* const* requested,
                                           std::string& outFilter, std::string& matchedAttribute, int32_t& value,
                                           std::string& comparison, DSObjectType& type, bool& mapSearch,
                                           bool& iterate)
{
    const LoggerPtr logger = getLogger("base.schema.kiv");
    outFilter = filter;
    matchedAttribute.clear();
    value = 0;
    comparison = "none";
    mapSearch = false;
    VEXO_LOG(logger, Logger::DEBUG, "Transforming zoneSearch filter %s", filter.c_str());
    getCategoryFromFilter(outFilter, type);
    iterate = false;
    if ((type == DS_USER || type == DS_GROUP) && isIteration(filter)) {
        VEXO_LOG(logger, Logger::DEBUG, "Use %s iteration for filter '%s'", attribute.c_str(), filter.c_str());
        iterate = true;
    }

    const ExtAttrMap* table = nullptr;
    if (type == DS_USER)
        table = &m_userAttributes;
    else if (type == DS_GROUP)
        table = &m_groupAttributes;
    else if (type == DS_COMPUTER)
        table = &m_computerAttributes;
    else if (type == DS_SHADOW || (type >= DS_NETGROUP && type <= DS_AUTOMOUNT_MAP))
        mapSearch = true;
    else
        fail("must specify a known ADObjectHelper objectCategory", -7);

    if (mapSearch) {
        if (type == DS_NETWORK && requests(requested, "netmask")) {
            type = DS_NETMASK;
            const std::size_t at = toLower(outFilter).find("_netname");
            if (at != std::string::npos)
                outFilter.replace(at, std::string("_netName").size(), "_netmaskName");
        }
        if (isSimpleCategoryFilter(outFilter)) {
            outFilter = getEnumerationFilter(type);
            return true;
        }
        return false;
    }

    if (attribute.empty())
        return true;
    const auto row = table->find(attribute);
    if (row == table->end())
        fail(std::string("Miss-match between ") + categoryName(type) + " object type and attribute " + attribute,
             -7);
    const std::size_t at = termStart(outFilter, attribute);
    if (at == std::string::npos)
        fail("zoneSearch: Missing expected attribute: " + attribute + " filter: " + outFilter,
             16);
    if (!row->second.crammed) {
        outFilter.replace(at, attribute.size(), row->second.name);
        return true;
    }
    outFilter.replace(at, attribute.size(), KEYWORDS);
    const std::size_t start = outFilter.find_first_of(operatorChars(), at + std::string(KEYWORDS).size());
    if (start == std::string::npos)
        fail("zoneSearch: Missing start operator: " + filter + " -> " + outFilter, 21);
    const std::size_t end = outFilter.find_first_not_of(operatorChars(), start);
    if (end == std::string::npos)
        fail("zoneSearch: Missing end operator:  " + filter + " -> " + outFilter, 21);
    comparison = outFilter.substr(start, end - start);

    if ((attribute == "_Uid" || attribute == "_Gid") && comparison.find_first_of("<>") != std::string::npos) {
        matchedAttribute = attribute;
        const std::size_t digitsEnd = outFilter.find_first_not_of(digitChars(), end);
        if (digitsEnd == std::string::npos)
            fail("Bad search filter " + filter + " -> " + outFilter, -7);
        value = static_cast<int32_t>(std::strtol(outFilter.substr(end, digitsEnd - end).c_str(), nullptr, 10));
        outFilter = getEnumerationFilter(type);
        return true;
    }
    outFilter.insert(end, row->second.name + ":");
    return true;
}

}  // namespace vexo
