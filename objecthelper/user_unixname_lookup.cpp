// The lookup by UNIX log-in name, for now the lookup by name. Alone in its
// unit so tests of its callers can link a recording lookup instead.
#include "objecthelper/user_object_helper.h"

namespace vexo {

ADObject UserObjectHelper::findUserByUnixName(const std::string& name, int cacheOps, bool)
{
    return findUserByName(name, cacheOps);
}

}  // namespace vexo
