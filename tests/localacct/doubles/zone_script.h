// What the zone loader double (zone_loaders_double.cpp, linked in place of
// localacct/zone_loaders.cpp) adds to a reload's maps, and a scripted
// authorization store.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "localacct/account_store.h"
#include "localacct/handler.h"

namespace vexo::test {

struct ZoneScript {
    // The zone records, added in this order (a later name or id replaces
    // an earlier one in the maps, as the loaders do).
    std::vector<LocalAccountHandler::LocalUser> users;
    std::vector<LocalAccountHandler::LocalGroup> groups;
    // Called when the user loader starts (before anything is added): a
    // test blocks or raises here.
    std::function<void()> onUserLoad;
    // Counted by the reloading thread, read by the test's.
    std::atomic<int> userLoads{0};
    std::atomic<int> groupLoads{0};
};

// The process's script.
ZoneScript& zoneScript();

// Zone records from text, one a line, fields separated by tabs, with the
// escapes \n \r \0 \t \\ in values:
//   user  STATE NAME UID GID GECOS HOME SHELL
//   group STATE NAME GID MEMBER...
// Empty lines and lines starting with "#" are passed over.
void loadZoneRecords(ZoneScript& script, const std::string& text);

// The authorization store as a test scripts it.
class ScriptedStore : public LocalAccountStore {
public:
    void getAssignmentsForLocal(LocalRoleAssignments& assignments, bool visibleOnly) override;
    long getCacheTime() override { return cacheTime; }

    long cacheTime = 1;
    int assignmentQueries = 0;
};

}  // namespace vexo::test
