// The hierarchy's reset for a zone change and the zone version of a schema
// name.
#include "objecthelper/zonehier.h"

#include "adobject/entry_value.h"
#include "objecthelper/categories.h"
#include "runtime/error_util.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

// The length of the markers' common stem, "$VexoZoneVersion".
constexpr std::size_t kMarkerStem = 16;

}  // namespace

void ZoneHierarchy::clear()
{
    Lock lock(hierarchyMutex);
    levels.clear();
    baseZone = ADObject(static_cast<ADObjectImpl*>(nullptr));
    computerZone = ADObject(static_cast<ADObjectImpl*>(nullptr));
    computerObject = ADObject(static_cast<ADObjectImpl*>(nullptr));
    hierarchical = false;
    resetAttrLists();
}

std::string appendZoneVersion(std::string& schemaName, ADObject& zone)
{
    const std::string marker = zone ? entryValue(zone, "displayName") : std::string();
    if (marker.size() < kMarkerStem) {
        const std::string dn = zone ? entryValue(zone, "_dn") : std::string();
        throw BadDataException(__FILE__, __LINE__, stringPrintf("zone marker too short: %s", dn.c_str()), 0);
    }
    schemaName += ":" + marker.substr(kMarkerStem);
    return schemaName;
}

}  // namespace vexo
