// SFU zones: lookups and the filters they run. Users and groups are found
// by the attributes of their own entries, narrowed to the zone's NIS
// domain; the joined domain is searched first, then each alternate domain
// while nothing was found. An ambiguous id or name finds nothing.
#include "schema/sfuschema.h"

#include <ldap.h>

#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "objecthelper/objecthelper.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "schema/empty_object.h"
#include "schema/schema_loggers.h"
#include "schema/sfuschema_names.h"
#include "wire/dn.h"

namespace vexo {

namespace {

using schema::sfuLogger;

using schema::none;

const char* const USER_TERM = "(&(objectClass=User)(|(objectCategory=person)(objectCategory=computer))";
const char* const GROUP_TERM = "(&(objectCategory=group)";

[[noreturn]] void badCategory(const std::string& category)
{
    throw BadDataException(__FILE__, __LINE__, "Bad category for SFU filter: " + category, -1);
}

// Inserts term after the first occurrence of needle in the lower-cased
// filter; false when it does not occur.
bool insertAfter(std::string& filter, const std::string& lowered, const char* needle, const std::string& term)
{
    const std::size_t at = lowered.find(needle);
    if (at == std::string::npos)
        return false;
    filter.insert(at + std::char_traits<char>::length(needle), term);
    return true;
}

}  // namespace

ADObject SFUSchema::findByFilter(const std::string& filter, const std::string& category, CacheOps& cacheOps)
{
    if (isNisMapCategory(category))
        return KIVSchema::findByFilter(filter, category, cacheOps);
    const LoggerPtr logger = sfuLogger();
    const char* const* attrs = attrListForCategory(category);
    if (hasZoneFlag(getDSObjectType(category))) {
        VEXO_LOG(logger, Logger::DEBUG, "Skip %s ext objects at zone level %d", category.c_str(), m_zoneLevel);
        return none();
    }
    for (int index = 0;; ++index) {
        ADCacheBinding* binding = nullptr;
        try {
            binding = getEnumerationBind(index);
        } catch (const DomainNotFoundException&) {
            break;
        }
        ADObjectList found;
        try {
            found = binding->search(filter, getSearchBase(*binding), attrs, 2, 0, cacheOps, false, false);
        } catch (const LDAPException& failure) {
            if (failure.rc() == LDAP_FILTER_ERROR)
                break;
            throw;
        }
        if (!found || found->empty())
            continue;
        if (found->size() == 1)
            return found->front();
        VEXO_LOG(logger, Logger::WARN, "found >1 entry matching %s in zone", filter.c_str());
        break;
    }
    return none();
}

ADObject SFUSchema::findByUPN(const std::string&, const std::string&, CacheOps&) { return ADObject(); }

std::string SFUSchema::getUnixIdFilter(uint32_t id, const std::string& category, Binding* binding)
{
    if (category != "Person" && category != "Group")
        badCategory(category);
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    const bool user = category == "Person";
    const auto signedId = static_cast<int32_t>(id);
    std::string idTerm;
    if (m_mappingLoaded) {
        const std::string& attribute = user ? m_mappedNames.user.at("_Uid").name : m_mappedNames.group.at("_Gid").name;
        idTerm = "(|(" + attribute + "=" + std::to_string(signedId) + ")(" + attribute + "=" + std::to_string(id) +
                 "))";
    } else {
        // Both name sets, the id signed and unsigned.
        const std::string lower = user ? "uid" : "gid";
        const std::string upper = user ? "Uid" : "Gid";
        const std::string s = std::to_string(signedId);
        const std::string u = std::to_string(id);
        idTerm = "(|(" + lower + "Number=" + s + ")(msSFU30" + upper + "Number=" + s + ")(" + lower + "Number=" + u +
                 ")(msSFU30" + upper + "Number=" + u + "))";
    }
    return (user ? USER_TERM : GROUP_TERM) + nisDomainTerm(binding) + idTerm + ")";
}

std::string SFUSchema::getUnixNameFilter(const std::string& name, const std::string& category, Binding* binding)
{
    if (isNisMapCategory(category))
        return KIVSchema::getUnixNameFilter(name, category, binding);
    if (category != "Person" && category != "Group")
        badCategory(category);
    const bool user = category == "Person";
    const std::string escaped = escapeFilterValue(name);
    std::string nameTerm;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        if (m_mappingLoaded) {
            const std::string& attribute = (user ? m_mappedNames.user : m_mappedNames.group).at("_UnixName").name;
            nameTerm = "(" + attribute + "=" + escaped + ")";
        } else {
            nameTerm = std::string(user ? "(|(uid=" : "(|(cn=") + escaped + ")(msSFU30Name=" + escaped + "))";
        }
    }
    return (user ? USER_TERM : GROUP_TERM) + nisDomainTerm(binding) + nameTerm + ")";
}

std::string SFUSchema::getUPNFilter(const std::string&, const std::string&, Binding*) { return std::string(); }

void SFUSchema::getCategoryFromFilter(std::string& filter, DSObjectType& type)
{
    const std::string term = nisDomainTerm(nullptr);
    const std::string lowered = toLower(filter);
    if (lowered.find("(objectcategory=group)") != std::string::npos ||
        lowered.find("(objectclass=group)") != std::string::npos) {
        type = DS_GROUP;
        if (!insertAfter(filter, lowered, "(objectcategory=group)", term))
            insertAfter(filter, lowered, "(objectclass=group)", term);
        return;
    }
    if (insertAfter(filter, lowered, "(objectcategory=person)", term) ||
        insertAfter(filter, lowered, "(objectclass=user)", term)) {
        type = DS_USER;
        return;
    }
    KIVSchema::getCategoryFromFilter(filter, type);
}

ADObjectList SFUSchema::getZoneList(Binding& binding, const std::string& zoneName)
{
    ADObjectList zones = ExtSchema::getZoneList(binding, zoneName);
    if (!zones)
        return ADObjectList();
    zones->remove_if([](ADObject zone) { return !zone || getStringAttr(zone, "_NisDomain", "").empty(); });
    return zones;
}

}  // namespace vexo
