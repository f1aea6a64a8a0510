// The store's rights and assignments, forwarded to the installed store. A
// unit of its own: a test program may link a scripted store in its place.
#include "objecthelper/sam_access.h"
#include "objecthelper/sam_hooks.h"

namespace vexo::sam {

bool GetSysRights(ADObject& user, uint32_t& rights, bool& visible, bool useSummary)
{
    return storeAccess().getSysRights(user, rights, visible, useSummary);
}

void GetAssignments(std::set<std::string>& groups, std::set<std::string>& users, std::set<std::string>& everyone,
                    bool& anyUser, bool loaded)
{
    storeAccess().getAssignments(groups, users, everyone, anyUser, loaded);
}

}  // namespace vexo::sam
