// The lab's SFU zone vx-sfuzone at zone level 1, as the factory makes a
// host's joined zone: the real SFUSchema of "SFU_3_0:9" with the zone's
// GUID, initialised through the session's binding. Its users and groups are
// the RFC 2307 accounts below OU=vexo that carry the NIS domain vexolab.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "binding/binding.h"
#include "objecthelper/extschema.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/user_object_helper.h"
#include "schema/kivschema.h"
#include "tests/objecthelper/doubles/scripted_schema.h"
#include "wire/guid.h"

namespace vexo::test {

inline const char* const SFU_ZONE_LAB_DN = "CN=vx-sfuzone,CN=Zones,DC=vexolab,DC=test";

// zoneDN, when given, is where the schema finds the NIS maps of its zone
// (a standard zone's, for the tests of maps and directory groups at once).
inline std::shared_ptr<ExtSchema> sfuZoneSchema(Binding& binding, const std::string& zoneDN = "")
{
    static const char* const guidOnly[] = {"objectGUID", nullptr};
    ADObject zone = binding.fetch(SFU_ZONE_LAB_DN, guidOnly, "(objectclass=*)", false);
    if (!zone || zone.getGuid().isNull())
        throw std::runtime_error("the lab has no vx-sfuzone: is its directory data set loaded?");
    std::shared_ptr<ExtSchema> schema = createSchema("SFU_3_0:9", zoneDN, 1);
    if (!schema)
        throw std::runtime_error("the factory made no SFU zone");
    schema->setZoneGuid(guidToString(zone.getGuid().bytes()), zoneDN.empty());
    schema->init(&binding);
    return schema;
}

// vx-sfuzone's schema at level 1 while it lives, the helpers' attribute
// lists rebuilt for it.
struct SfuZoneLevel {
    explicit SfuZoneLevel(Binding& binding) : schema(sfuZoneSchema(binding)), level(schema, "")
    {
        UserObjectHelper::resetAttrLists();
        GroupObjectHelper::resetAttrLists();
    }
    std::shared_ptr<ExtSchema> schema;
    ScopedSchemaLevel level;
};

}  // namespace vexo::test
