// The lookup by UNIX log-in name. Alone in its unit so tests of its callers
// can link a recording lookup instead.
#include "objecthelper/user_object_helper.h"
#include "objecthelper/userlookup.h"

namespace vexo {

ADObject UserObjectHelper::findUserByUnixName(const std::string& name, int cacheOps, bool storeNegative)
{
    CacheOps ops = static_cast<CacheOps>(cacheOps);
    ADObject user = vexo::findUserByUnixName(name, ops, storeNegative);
    return hasObject(user) ? user : ADObject(static_cast<ADObjectImpl*>(nullptr));
}

}  // namespace vexo
