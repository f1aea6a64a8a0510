// The scripted store's rights and assignments (scripted_access.h), in place
// of the library's forwards to the installed store.
#include <mutex>

#include "adobject/adobject.h"
#include "objecthelper/sam_hooks.h"
#include "tests/objecthelper/doubles/scripted_access.h"

namespace vexo::sam {

bool GetSysRights(ADObject& user, uint32_t& rights, bool& visible, bool useCached)
{
    static std::mutex mutex;
    test::ScriptedStore& store = test::scriptedStore();
    {
        // Users are prepared on many threads at once.
        std::lock_guard<std::mutex> guard(mutex);
        store.sysRightsQueries.push_back(useCached);
    }
    return store.sysRights ? store.sysRights(user, rights, visible) : false;
}

void GetAssignments(std::set<std::string>& groups, std::set<std::string>& users, std::set<std::string>& everyone,
                    bool& anyUser, bool)
{
    test::ScriptedStore& store = test::scriptedStore();
    groups.clear();
    users = store.assignedUsers;
    everyone = store.everyone;
    anyUser = store.anyUser;
}

}  // namespace vexo::sam
