// The lookup filters of standard zones and the searches that run them: by
// Unix id, Unix name, principal name and a map entry's value text, the
// filter that finds a target's extension object, and the one-level
// searches below the zone's containers. Text from a request is escaped for
// the filter; markers go in as they are.
#include "schema/kivschema.h"

#include <cstdio>
#include <vector>

#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "objecthelper/helper_agent.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "schema/empty_object.h"
#include "schema/kivschema_maps.h"
#include "schema/kivschema_names.h"
#include "schema/schema_loggers.h"
#include "wire/dn.h"

namespace vexo {

namespace {

using schema::kivLogger;

using schema::none;

constexpr std::size_t KEYWORD_ID_FILTER_BUFFER = 1000;
constexpr std::size_t VALUE_FILTER_SLACK = 1024;

}  // namespace

bool KIVSchema::version2Compatible()
{
    static const char* const key = "agentrix.version2.compatible";
    Props().putIfEmpty(key, m_isVersion2Zone ? "true" : "false");
    return Props().getBool(key, m_isVersion2Zone);
}

std::string KIVSchema::getUnixIdFilter(uint32_t id, const std::string& category, Binding*)
{
    const std::string keyword = getExtIdName(category);
    const std::string marker = getZoneDisplayName(category);
    std::vector<char> buffer(KEYWORD_ID_FILTER_BUFFER);
    const auto signedId = static_cast<int32_t>(id);
    if (signedId >= 0) {
        std::snprintf(buffer.data(), buffer.size(), "(&(keywords=%s:%u)(displayName=%s))", keyword.c_str(), id,
                      marker.c_str());
    } else {
        std::snprintf(buffer.data(), buffer.size(), "(&(|(keywords=%s:%u)(keywords=%s:%d))(displayName=%s))",
                      keyword.c_str(), id, keyword.c_str(), signedId, marker.c_str());
    }
    return std::string(buffer.data());
}

std::string KIVSchema::getUnixNameFilter(const std::string& name, const std::string& category, Binding*)
{
    if (isNisMapCategory(category))
        return getUnixNameFilter(name);
    const std::string escaped = escapeFilterValue(name);
    return "(&(|(CN=" + escaped + ")(keywords=" + KW_LOGIN + ":" + escaped + "))(displayName=" +
           getZoneDisplayName(category) + "))";
}

std::string KIVSchema::getUPNFilter(const std::string& upn, const std::string& category, Binding*)
{
    return std::string("(&(keywords=") + KW_UPN + ":" + escapeFilterValue(upn) + ")(displayName=" +
           getZoneDisplayName(category) + "))";
}

// The value is escaped so that outside text cannot widen the search; the
// template's own wildcards stay.
std::string KIVSchema::getAdminDescriptionFilter(const std::string&, const std::string& value,
                                                 const std::string& category, bool)
{
    if (!isNisMapCategory(category))
        return std::string();
    const char* format = category == "NisNetgroup" ? "(&(adminDescription=*%s*)(!(CN=\\01*)))"
                                                   : "(&(adminDescription=%s*)(!(CN=\\01*)))";
    const std::string escaped = escapeFilterValue(value);
    std::vector<char> buffer(value.size() + VALUE_FILTER_SLACK);
    const int length = std::snprintf(buffer.data(), buffer.size(), format, escaped.c_str());
    if (length < 0 || static_cast<std::size_t>(length) >= buffer.size())
        throw BadDataException(__FILE__, __LINE__, "filter exceeded buffer size. value = " + value, length);
    return std::string(buffer.data());
}

std::string KIVSchema::makeExtensionObjectFilter(ADObject& target)
{
    std::string filter = "(&(objectCategory=ServiceConnectionPoint)";
    const bool compatible = version2Compatible();
    if (target.getCategory() == "Computer" || compatible) {
        const std::string dn = static_cast<std::string>(target["_dn"]);
        filter += makeManagedByFilter(dn, std::string(), target);
    } else {
        filter += makeParentLinkFilter(std::string(), target, true);
    }
    return filter + ")";
}

ADObjectList KIVSchema::findListByFilter(const std::string& filter, const std::string& base, const char* const* attrs,
                                         CacheOps& cacheOps)
{
    HelperAgent* agent = helperAgent();
    Binding* chosen = agent != nullptr ? getExtensionBinding(agent->agentCacheBinding()) : nullptr;
    auto* binding = dynamic_cast<ADCacheBinding*>(chosen);
    const std::string domain = dnToDomain(base);
    if (binding != nullptr && agent != nullptr && binding->getDomain() != domain) {
        VEXO_LOG(kivLogger(), Logger::DEBUG, "getBinding for domain:%s using adagent's binding", domain.c_str());
        binding = agent->getBinding(domain);
    }
    if (binding == nullptr) {
        VEXO_LOG(kivLogger(), Logger::DEBUG, "No extension binding, nothing searched");
        return ADObjectList();
    }
    ADObjectList found = binding->search(filter, base, attrs, 1, 0, cacheOps, false, false);
    return found ? found : ADObjectList();
}

ADObject KIVSchema::findExtByFilter(const std::string& filter, const std::string& category, CacheOps& cacheOps)
{
    if (hasZoneFlag(getDSObjectType(category))) {
        VEXO_LOG(kivLogger(), Logger::DEBUG, "Skip %s ext objects at zone level %d", category.c_str(), m_zoneLevel);
        return none();
    }
    const std::string base = containerName(category, 0, std::string());
    ADObjectList found = findListByFilter(filter, base, getAttrsForCategory(category), cacheOps);
    if (!found || found->empty())
        return none();
    return matchExtension(filter, 0, category, found);
}

ADObject KIVSchema::findByFilter(const std::string& filter, const std::string& category, CacheOps& cacheOps)
{
    ADObject extension = findExtByFilter(filter, category, cacheOps);
    if (isEmptyObject(extension))
        return extension;
    return fetchTarget(extension, category, cacheOps);
}

ADObject KIVSchema::findByNssValue(const std::string& attr, const std::string& value, const std::string& category,
                                   CacheOps& cacheOps, bool caseSensitive)
{
    std::string filter = getAdminDescriptionFilter(attr, value, category, false);
    if (filter.empty())
        return none();
    if (!caseSensitive)
        filter = toLower(filter);
    return findByNssValueWithFilter(attr, value, filter, category, cacheOps, caseSensitive);
}

ADObjectList KIVSchema::getZoneList(Binding& binding, const std::string& zoneName)
{
    ADObjectList zones = ExtSchema::getZoneList(binding, zoneName);
    if (!zones)
        return ADObjectList();
    // Read through the dictionary's spelling of the name.
    zones->remove_if([](ADObject zone) { return zone && !getStringAttr(zone, "_NisDomain", "").empty(); });
    return zones;
}

bool KIVSchema::isMultiValuedAttribute(const std::string& name, int type)
{
    ADObject probe(static_cast<ADObjectImpl*>(nullptr));
    for (const auto& [key, row] : getExtAttrMap(probe, type)) {
        (void)key;
        if (row.name == name)
            return row.multiValued;
    }
    return false;
}

}  // namespace vexo
