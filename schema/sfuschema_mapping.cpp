// SFU zones: the zone object's NIS domain and its own attribute mapping.
// A mapping names all eight user and group attributes or none; a mapped
// name that is no attribute description stops the load before anything of
// it is applied, since the names go into search filters as they are.
#include "schema/sfuschema.h"

#include <cstdio>

#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "objecthelper/helper_agent.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/setting.h"
#include "schema/schema_loggers.h"
#include "schema/sfuschema_names.h"
#include "wire/dn.h"

namespace vexo {

namespace {

using schema::sfuLogger;

enum class MapTarget { User, Group, NisDomain };

struct MappingRow {
    const char* zoneAttribute;
    MapTarget target;
    const char* key;
    const char* text;
};

constexpr MappingRow MAPPING_ROWS[] = {
    {"_MapUserName", MapTarget::User, "_UnixName", "Mapping Unix user's name to AD attribute %s"},
    {"_MapUserId", MapTarget::User, "_Uid", "Mapping Unix user's uid to AD attribute %s"},
    {"_MapUserGid", MapTarget::User, "_Gid", "Mapping Unix user's gid to AD attribute %s"},
    {"_MapLoginShell", MapTarget::User, "_LoginShell", "Mapping Unix user's shell to AD attribute %s"},
    {"_MapGecos", MapTarget::User, "_GECOS", "Mapping Unix user's gecos to AD attribute %s"},
    {"_MapHomeDirectory", MapTarget::User, "_HomeDirectory", "Mapping Unix user's home directory to AD attribute %s"},
    {"_MapGroupName", MapTarget::Group, "_UnixName", "Mapping Unix group's name to AD attribute %s"},
    {"_MapGroupId", MapTarget::Group, "_Gid", "Mapping Unix group's gid to AD attribute %s"},
    {"_MapNisDomain", MapTarget::NisDomain, "", "Mapping NIS Domain to AD attribute %s"},
};
constexpr int MAPPED_ATTRIBUTE_COUNT = 8;

}  // namespace

void SFUSchema::init(Binding* binding)
{
    Binding* chosen = binding;
    if (chosen == nullptr) {
        if (HelperAgent* agent = helperAgent())
            chosen = getExtensionBinding(agent->agentCacheBinding());
    }
    if (chosen == nullptr) {
        VEXO_LOG(sfuLogger(), Logger::DEBUG, "No binding to read zone %s with, no attribute mapping loaded",
                 m_zoneDN.c_str());
        return;
    }
    const bool loaded = loadMappedAttributes(chosen);
    m_mappingLoaded = loaded;
}

bool SFUSchema::loadMappedAttributes(Binding* binding)
{
    ADObject zone(static_cast<ADObjectImpl*>(nullptr));
    try {
        if (binding != nullptr) {
            CacheOps ops = 7;
            zone = getZoneObject(binding, ops);
        } else {
            zone = getMyZoneObject();
        }
    } catch (const VEXOException&) {
        return false;
    }
    if (isEmptyObject(zone))
        return false;
    const LoggerPtr logger = sfuLogger();
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_nisDomain = static_cast<std::string>(zone["_NisDomain"]);
    if (helperAgent() != nullptr)
        saveSetting(SFU_DOMAIN_SETTING, m_nisDomain, 1, 1, 1);

    std::vector<std::pair<const MappingRow*, std::string>> found;
    for (const MappingRow& row : MAPPING_ROWS) {
        if (!zone.attributeExists(row.zoneAttribute, false))
            continue;
        const std::string value = entryValue(zone, row.zoneAttribute);
        if (!isAttributeDescription(value)) {
            char text[512];
            std::snprintf(text, sizeof text, "Bad attribute name '%s' for %s", value.c_str(), row.zoneAttribute);
            throw ZoneBadMapException(__FILE__, __LINE__, text, 0);
        }
        found.emplace_back(&row, value);
    }
    int count = 0;
    SFUNameSet mapped = m_isR2 ? m_r2Names : m_sfuNames;
    for (const auto& [row, value] : found) {
        if (row->target == MapTarget::NisDomain) {
            m_nisDomainAttribute = value;
        } else {
            ExtAttrMap& map = row->target == MapTarget::User ? mapped.user : mapped.group;
            map.insert_or_assign(row->key, ExtAttr(value, false, false, false));
            ++count;
        }
        VEXO_LOG(logger, Logger::INFO, row->text, value.c_str());
    }
    if (count == 0)
        return false;
    if (count != MAPPED_ATTRIBUTE_COUNT) {
        char text[512];
        std::snprintf(text, sizeof text, "Alternate attribute mapping failure.  You need to map all %d attributes",
                      MAPPED_ATTRIBUTE_COUNT);
        throw ZoneBadMapException(__FILE__, __LINE__, text, 0);
    }
    // Written once: the names handed out by addAttributes point into it.
    if (!m_mappingLoaded) {
        m_mappedNames = std::move(mapped);
        m_userAttributes = m_mappedNames.user;
        m_groupAttributes = m_mappedNames.group;
        m_mappingLoaded = true;
    }
    return true;
}

std::string SFUSchema::getNisDomain(Binding* binding)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_nisDomain.empty()) {
        if (binding != nullptr)
            loadMappedAttributes(binding);
        else
            m_nisDomain = loadSettingOrDefault(SFU_DOMAIN_SETTING, "");
    }
    return m_nisDomain;
}

std::string SFUSchema::nisDomainTerm(Binding* binding)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return "(" + m_nisDomainAttribute + "=" + escapeFilterValue(getNisDomain(binding)) + ")";
}

}  // namespace vexo
