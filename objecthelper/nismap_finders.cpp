// The NIS-map helpers' name and attribute lookups.
// Kept apart (as each map's finder unit) so tests can link recording
// finders in their place.
#include "adobject/entry_value.h"
#include "objecthelper/joined_zone_schema.h"
#include "objecthelper/nismap_helpers.h"
#include "objecthelper/no_object.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

using objecthelper_detail::noObject;

using objecthelper_detail::joinedZoneSchema;

}  // namespace

ADObject NisMapObjectHelper::findNSSObjectByName(const std::string& key, const CacheOps& cacheOps)
{
    try {
        std::shared_ptr<ExtSchema> schema = joinedZoneSchema();
        CacheOps ops = cacheOps;
        ADObject entry = schema->findByUnixName(m_caseSensitiveKeys ? key : toLower(key), m_objectClass, ops);
        if (entry && m_caseSensitiveKeys && entryValue(entry, "description") != key)
            return noObject();
        return entry;
    } catch (const VEXOException&) {
        return noObject();
    }
}

ADObject NisMapObjectHelper::findNSSObjectByAttr(const std::string& key, const std::string& attr,
                                                 const std::string& value, const CacheOps& cacheOps)
{
    try {
        return findNSSObjectByKeyValue(key, NssKeyValues{{attr, value}}, cacheOps);
    } catch (const VEXOException&) {
        return noObject();
    }
}
}  // namespace vexo
