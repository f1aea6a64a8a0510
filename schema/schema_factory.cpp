// The schema factory: a zone level's schema name (with the zone version
// after a ':') to its schema object.
#include <cstdio>
#include <cstdlib>

#include "runtime/error_util.h"
#include "schema/autoschema.h"
#include "schema/kivschema.h"
#include "schema/kivschemar2.h"
#include "schema/sfuschema.h"

namespace vexo {

namespace {

// Neither an unknown name nor a typo may leave a joined host without Unix
// data in silence: the message names the configuration file.
[[noreturn]] void unknownSchema(const std::string& name)
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "Unknown schema \"%s\".  Check your tolvenor.conf file.\nPossible schema values are\n\t%s\n\t%s\n",
                  name.c_str(), SCHEMA_DYNAMIC_2_0, SCHEMA_KIV_RFC_2307);
    throw BadDataException(__FILE__, __LINE__, text, -1);
}

}  // namespace

std::unique_ptr<ExtSchema> createSchema(const std::string& name, const std::string& zoneDN, int32_t zoneLevel)
{
    if (name == SCHEMA_NULL)
        return std::make_unique<NullSchema>();
    if (name == SCHEMA_KIV_GENERIC)
        return std::make_unique<KIVSchemaGeneric>();
    if (name == SCHEMA_NULL_AUTO)
        return std::make_unique<AutoSchema>();
    const std::size_t colon = name.find(':');
    const std::string base = name.substr(0, colon);
    const int version =
        colon == std::string::npos ? 0 : static_cast<int>(std::strtol(name.c_str() + colon + 1, nullptr, 10));
    if (base == SCHEMA_DYNAMIC_1_0)
        return nullptr;
    if (base == SCHEMA_DYNAMIC_2_0)
        return std::make_unique<KIVSchema>(version, SCHEMA_DYNAMIC_2_0, zoneDN, zoneLevel);
    if (base == SCHEMA_SFU_3_0 || base == SCHEMA_SFU_3_0V1)
        return std::make_unique<SFUSchema>(version, base, zoneDN, zoneLevel);
    if (base == SCHEMA_KIV_RFC_2307)
        return std::make_unique<KIVSchemaR2>(version, zoneDN, zoneLevel);
    unknownSchema(name);
}

}  // namespace vexo
