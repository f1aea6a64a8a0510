// The store's rights and assignments as for a store that is not enabled. A
// unit of its own: a test program may link a scripted store in its place.
#include "objecthelper/sam_hooks.h"

namespace vexo::sam {

bool GetSysRights(ADObject&, uint32_t&, bool&, bool) { return false; }

void GetAssignments(std::set<std::string>& groups, std::set<std::string>& users, std::set<std::string>& everyone,
                    bool& anyUser, bool)
{
    groups.clear();
    users.clear();
    everyone.clear();
    anyUser = false;
}

}  // namespace vexo::sam
