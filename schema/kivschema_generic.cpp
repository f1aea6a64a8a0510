#include "schema/kivschema.h"

namespace vexo {

KIVSchemaGeneric::KIVSchemaGeneric() : KIVSchema(0, SCHEMA_KIV_GENERIC, std::string(), 0)
{
    m_zoneVersionMarkers.emplace_back(ZONE_VERSION_ANY);
}

KIVSchemaGeneric::~KIVSchemaGeneric() = default;

// Every zone of the base list, SFU zones among them.
ADObjectList KIVSchemaGeneric::getZoneList(Binding& binding, const std::string& zoneName)
{
    return ExtSchema::getZoneList(binding, zoneName);
}

}  // namespace vexo
