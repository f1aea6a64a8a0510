#include "adobject/entry_value.h"
#include "objecthelper/zonehier.h"

namespace vexo {

void ZoneHierarchy::postExtendObject(ADObject& object, CacheOps&)
{
    if (isEmptyObject(object))
        return;
    ExtSchema::squashRoot(object);
    const std::shared_ptr<ExtSchema> schema = levelSchema(1);
    if (!schema)
        return;
    if (schema->ignoreUnixName(entryValue(object, "_UnixName"), getDSObjectType(object.getCategory()))) {
        object.removeAttribute("_UnixName");
        object.removeAttribute("_Gid");
        object.removeAttribute("_Uid");
    }
}

}  // namespace vexo
