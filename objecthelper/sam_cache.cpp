// The store's deletion and background reload as the agent asks for them,
// forwarded to the installed store.
#include "objecthelper/sam_access.h"
#include "objecthelper/sam_hooks.h"

namespace vexo::sam {

void ScheduleBGRefresh(const std::string& reason, int64_t when, bool force, int fromDirectory)
{
    storeAccess().scheduleBGRefresh(reason, when, force, fromDirectory != 0);
}

void DeleteCache(bool reload, bool fromDirectory, bool background)
{
    storeAccess().deleteCache(reload, fromDirectory, background);
}

}  // namespace vexo::sam
