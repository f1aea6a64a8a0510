// What the standard zone gives the enumeration walk: the filter and the
// attribute list of each object type, the object handed out for an
// enumerated extension object (its target), and the object type of a
// name-service search filter, whose user, group or computer class term
// becomes a term over extension objects.
#include "binding/ldapbind.h"
#include "runtime/error_util.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "schema/kivschema.h"

#include <cstdio>

namespace vexo {

namespace {

// NIS-map entries of every kind share this filter (their base tells the
// maps apart); "\01" leaves out entries whose cn begins with byte 0x01.
const std::string& nisMapFilter()
{
    static const std::string filter = "(&(objectClass=classStore)(!(CN=\\01*)))";
    return filter;
}

const std::string& automountFilter()
{
    static const std::string filter = "(&(displayName=$VexoAutomountVersion*)(!(CN=\\01*)))";
    return filter;
}

const std::string& automountMapFilter()
{
    static const std::string filter = "(displayName=$VexoAutomountMapVersion*)";
    return filter;
}

struct CategoryTerm {
    const char* term;
    DSObjectType type;
    const char* marker;  // the displayName pattern, or null for computers
};

// Searched in this order in the lower-cased filter; the first found wins.
constexpr CategoryTerm CATEGORY_TERMS[] = {
    {"(objectcategory=group)", DS_GROUP, "$VexoGroupVersion"},
    {"(objectclass=group)", DS_GROUP, "$VexoGroupVersion"},
    {"(objectcategory=person)", DS_USER, "$VexoUserVersion"},
    {"(objectclass=user)", DS_USER, "$VexoUserVersion"},
    {"(objectcategory=computer)", DS_COMPUTER, nullptr},
    {"(objectclass=computer)", DS_COMPUTER, nullptr},
};

constexpr const char* COMPUTER_TERM = "(objectcategory=serviceconnectionpoint)";

// The category of an enumerated type; "" for 3 and above 26.
std::string enumerationCategory(DSObjectType type)
{
    if (type == DS_NONE || type < DS_USER || type > DS_AUTOMOUNT_MAP)
        return std::string();
    return cacheCategoryName(type);
}

[[noreturn]] void filterError(const std::string& text, const std::string& filter)
{
    throw LDAPException(__FILE__, __LINE__, text + filter, -7);
}

}  // namespace

std::string KIVSchema::getEnumerationFilter(DSObjectType type)
{
    static const std::string head = "(displayName=";
    static const std::string tail = ")";
    switch (type) {
    case DS_USER:
    case DS_SHADOW:
    case DS_USER_ALIAS:
        return head + getZoneDisplayName("Person") + tail;
    case DS_GROUP:
        return head + getZoneDisplayName("Group") + tail;
    case DS_LOCAL_USER:
        return head + getZoneDisplayName("LocalUser") + tail;
    case DS_LOCAL_GROUP:
        return head + getZoneDisplayName("LocalGroup") + tail;
    case DS_AUTOMOUNT:
        return automountFilter();
    case DS_AUTOMOUNT_MAP:
        return automountMapFilter();
    default:
        break;
    }
    if (type >= DS_NETGROUP && type <= DS_USER_ATTR)
        return nisMapFilter();
    return head + tail;
}

const char* const* KIVSchema::getEnumerationAttrs(DSObjectType type)
{
    return getAttrsForCategory(enumerationCategory(type));
}

ADObject KIVSchema::getEnumerationObject(ADObject& object, const std::string& category, const CacheOps& cacheOps)
{
    ADObject target = fetchTarget(object, category, cacheOps);
    if (isEmptyObject(target))
        throw NotFoundException(__FILE__, __LINE__, "Object not found", 0);
    return target;
}

void KIVSchema::getCategoryFromFilter(std::string& filter, DSObjectType& type)
{
    const std::string lower = toLower(filter);
    for (const CategoryTerm& row : CATEGORY_TERMS) {
        const std::string term = row.term;
        const std::size_t at = lower.find(term);
        if (at == std::string::npos)
            continue;
        type = row.type;
        std::string rewrite = COMPUTER_TERM;
        if (row.marker != nullptr) {
            char buffer[256];
            std::snprintf(buffer, sizeof buffer, "(displayName=%s*)", row.marker);
            rewrite = buffer;
        }
        filter.replace(at, term.size(), rewrite);
        return;
    }
    std::string category = extractAttributeValue("objectClass", filter);
    if (category.empty())
        category = extractAttributeValue("objectCategory", filter);
    if (category.empty())
        filterError("Can't determine category or objectClass from search filter: ", filter);
    type = getDSObjectType(category);
    if (type <= DS_COMPUTER)
        filterError("filter too complex for Zone search: ", filter);
    if (type < DS_NETGROUP || type > DS_AUTOMOUNT_MAP)
        filterError("filter must specify an well-know NIS or RFC2307 objectCategory: ", filter);
}

}  // namespace vexo
