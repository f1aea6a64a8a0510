// Automount maps in the zone schema: a map is a container below the zone's
// "CN=NisMaps," (the nearest zone that has it), its entries the objects in
// it. Neither is parsed: their directory attributes are copied to the cache
// names.
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "binding/binding.h"
#include "cache/adcachebind.h"
#include "objecthelper/automountobjecthelper.h"
#include "objecthelper/helper_agent.h"
#include "schema/kivschema.h"
#include "schema/kivschema_maps.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "wire/dn.h"

namespace vexo {

namespace {

void copyValues(ADObject& from, const char* name, ADObject& to, const char* cacheName)
{
    if (from.attributeExists(name, true))
        to[cacheName] = from[name].m_values;
}

// The zone DNs from schema's level outwards; only schema's own when the
// hierarchy does not hold it.
std::vector<std::string> zonesFrom(const KIVSchema& schema)
{
    std::vector<std::string> zones;
    ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
    Lock lock(hierarchy.mutex);
    bool reached = false;
    for (const ZoneLevel& level : hierarchy.levels) {
        reached = reached || level.schema.get() == &schema;
        const auto* kiv = dynamic_cast<const KIVSchema*>(level.schema.get());
        if (reached && kiv != nullptr && !kiv->zoneDN().empty())
            zones.push_back(kiv->zoneDN());
    }
    if (zones.empty())
        zones.push_back(schema.zoneDN());
    return zones;
}

}  // namespace

void loadAutomountAttributes(ADObject& extension, ADObject& target, const NisMapRow& row)
{
    if (std::string(row.category) == "automount") {
        copyValues(extension, "description", target, "_automountKey");
        copyValues(extension, "adminDescription", target, "_automountInfo");
        copyValues(extension, "wWWHomePage", target, "_automountComment");
    } else {
        const std::string mapName = entryValue(extension, "cn");
        if (!mapName.empty()) {
            target["_automountMapName"] = mapName;
            if (!target.attributeExists("ou", true))
                target["ou"] = mapName;
        }
    }
    if (!target.attributeExists("displayName", true))
        target["displayName"] = row.marker;
}

std::string KIVSchema::automountMapDN(const std::string& mapName)
{
    const std::string suffix = "CN=" + mapName + ",CN=NisMaps,";
    HelperAgent* agent = helperAgent();
    if (agent == nullptr)
        return suffix + m_zoneDN;
    for (const std::string& zone : zonesFrom(*this)) {
        const std::string dn = suffix + zone;
        try {
            ADCacheBinding* binding = agent->getBinding(dnToDomain(dn));
            const CacheOps ops = 7;
            if (binding != nullptr &&
                !isEmptyObject(binding->fetch(dn, AutoMapObjectHelper::attrList(), "(objectclass=*)", ops, false)))
                return dn;
        } catch (const VEXOException& error) {
            if (isServerUnavailable(&error))
                throw;
        }
    }
    return suffix + m_zoneDN;
}

}  // namespace vexo
