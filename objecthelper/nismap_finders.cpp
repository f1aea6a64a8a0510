// The NIS-map helpers' name and attribute lookups.
// Kept apart (as each map's finder unit) so tests can link recording
// finders in their place.
#include "adobject/entry_value.h"
#include "objecthelper/nismap_helpers.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

ADObject nothing() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

std::shared_ptr<ExtSchema> joinedZoneSchema() { return ZoneHierarchy::instance().requireSchema(1); }

}  // namespace

ADObject NisMapObjectHelper::findNSSObjectByName(const std::string& key, const CacheOps& cacheOps)
{
    try {
        std::shared_ptr<ExtSchema> schema = joinedZoneSchema();
        CacheOps ops = cacheOps;
        ADObject entry = schema->findByUnixName(m_caseSensitiveKeys ? key : toLower(key), m_objectClass, ops);
        if (entry && m_caseSensitiveKeys && entryValue(entry, "description") != key)
            return nothing();
        return entry;
    } catch (const VEXOException&) {
        return nothing();
    }
}

ADObject NisMapObjectHelper::findNSSObjectByAttr(const std::string& key, const std::string& attr,
                                                 const std::string& value, const CacheOps& cacheOps)
{
    try {
        return findNSSObjectByKeyValue(key, NssKeyValues{{attr, value}}, cacheOps);
    } catch (const VEXOException&) {
        return nothing();
    }
}
}  // namespace vexo
