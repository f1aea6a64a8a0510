// The zone questions the helpers, the MFA code and the agent ask of the
// loaded hierarchy.
#include "adobject/entry_value.h"
#include "binding/adhealingbind.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/zonehier.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

using objecthelper_detail::hierarchyLogger;

constexpr CacheOps kZoneInfoOps = 7;
constexpr const char* const kInheritableZoneAttrs[] = {"_zoneCloudURL", "_zoneTenantID"};

// Extension types of the hierarchical zones (standard, RFC 2307, SFU).
bool hierarchicalType(int type) { return type == 33 || type == 34 || type == 36; }

std::vector<ZoneLevel> copyLevels(ZoneHierarchy& hierarchy)
{
    Lock lock(hierarchy.hierarchyMutex);
    return hierarchy.levels;
}

}  // namespace

bool ZoneHierarchy::isHierarchicalZone(ADObject& zone)
{
    if (isEmptyObject(zone))
        return false;
    const std::shared_ptr<ExtSchema> schema = getSchema(1);
    return schema && hierarchicalType(schema->getExtType(zone));
}

bool ZoneHierarchy::isHierarchicalZone(Binding* binding)
{
    const std::shared_ptr<ExtSchema> schema = getSchema(1);
    if (!schema)
        return false;
    CacheOps ops = kZoneInfoOps;
    ADObject zone = schema->getZoneObject(binding, ops);
    return isHierarchicalZone(zone);
}

std::string ZoneHierarchy::getZoneInformation(bool withTypes)
{
    std::string text = "======== Zone Information ========\n";
    const std::vector<ZoneLevel> copy = copyLevels(*this);
    for (auto level = copy.rbegin(); level != copy.rend(); ++level) {
        const std::shared_ptr<ExtSchema>& schema = level->schema;
        if (!schema)
            continue;
        if (schema->getType() == SCHEMA_NULL_AUTO) {
            text += "Auto zone\n";
            continue;
        }
        ADObject zone = schema->getMyZoneObject();
        if (isEmptyObject(zone)) {
            // A schema without a zone object: its type stands for the zone.
            text += schema->getType();
        } else {
            text += entryValue(zone, "_dn");
            if (withTypes)
                text += " (Type: " + getZoneTypeName(schema->getExtType(zone)) + ")";
        }
        text += "\n";
    }
    return text;
}

namespace {

std::string inheritedZoneValue(ZoneHierarchy& hierarchy, const char* attribute, const char* classicKey)
{
    if (!hierarchy.hierarchical)
        return Props().getRaw(classicKey, "");
    Lock lock(hierarchy.hierarchyMutex);
    if (isEmptyObject(hierarchy.baseZone))
        return std::string();
    return entryValue(hierarchy.baseZone, attribute);
}

}  // namespace

std::string ZoneHierarchy::getZoneCloudURL()
{
    return inheritedZoneValue(*this, "_zoneCloudURL", "agentrix.legacyzone.mfa.cloudurl");
}

std::string ZoneHierarchy::getZoneTenantID()
{
    return inheritedZoneValue(*this, "_zoneTenantID", "agentrix.legacyzone.mfa.tenantid");
}

bool ZoneHierarchy::isMfaEnabled()
{
    if (hierarchical) {
        if (Props().get("agentrix.mfa.enabled.override", "").empty())
            return true;
        return Props().getBool("agentrix.mfa.enabled.override", true);
    }
    const std::string value = toLower(Props().get("agentrix.legacyzone.mfa.enabled", ""));
    return value == "true" || value == "yes" || value == "1";
}

std::string ZoneHierarchy::getParentZoneDN()
{
    const std::shared_ptr<ExtSchema> schema = getSchema(1);
    HelperAgent* agent = helperAgent();
    Binding* binding = agent != nullptr ? agent->agentDCBinding() : nullptr;
    if (!schema || binding == nullptr)
        return std::string();
    ADObject zone = schema->getMyZoneObject();
    if (isEmptyObject(zone))
        return std::string();
    CacheOps ops = kZoneInfoOps;
    ADObject parent = schema->getParentZoneObject(*binding, zone, ops);
    return isEmptyObject(parent) ? std::string() : entryValue(parent, "_dn");
}

void ZoneHierarchy::mergeInheritableZoneAttrs(ADObject& parent, ADObject& base)
{
    if (isEmptyObject(parent) || isEmptyObject(base))
        return;
    for (const char* name : kInheritableZoneAttrs) {
        bool result = true;
        if (!base.attributeExists(name, true)) {
            result = parent.attributeExists(name, true);
            if (result)
                base[name] = parent[name].m_values;
        }
        VEXO_LOG(hierarchyLogger(), Logger::DEBUG,
                 "mergeInheritedZoneStringProperty: it's now processing attribute '%s'. Result = %d", name,
                 result ? 1 : 0);
    }
}

std::string ZoneHierarchy::getDomainIds(const std::string& domain)
{
    if (!hierarchical)
        return std::string();
    const std::string wanted = toLower(domain);
    std::set<std::string> ids;
    for (const ZoneLevel& level : copyLevels(*this)) {
        if (!level.schema)
            continue;
        ADObject zone = level.schema->getMyZoneObject();
        std::vector<std::string> items;
        splitString(",", level.schema->getZoneDomainIdMap(zone), items);
        for (const std::string& item : items) {
            const std::size_t equals = item.find('=');
            if (equals == std::string::npos)
                continue;
            if (toLower(item.substr(0, equals)) == wanted)
                ids.insert(item.substr(equals + 1));
        }
    }
    return joinSet(ids, ",");
}

}  // namespace vexo
