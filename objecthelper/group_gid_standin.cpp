// The group lookup by gid answers nothing until the group helper's indexes
// and lookups are part of the library.
#include "objecthelper/group_object_helper.h"

namespace vexo {

ADObject GroupObjectHelper::findGroupByGID(uint32_t, bool, const CacheOps&)
{
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

}  // namespace vexo
