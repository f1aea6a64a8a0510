// What the local account handler asks of the authorization store, which
// sits above it: the role assignments of local accounts and the store's
// time stamp. The store installs its implementation at start-up; until it
// does, the defaults answer as a store that is not enabled.
#pragma once

#include <set>
#include <string>

namespace vexo {

// Role assignments for local accounts: the names of local groups, local
// users and the uid texts to which a role is assigned, and whether one is
// assigned to all local users.
struct LocalRoleAssignments {
    std::set<std::string> groups;
    std::set<std::string> users;
    std::set<std::string> uids;
    bool allLocals = false;
};

class LocalAccountStore {
public:
    virtual ~LocalAccountStore();

    // Adds the local accounts with an assigned role (visible roles only
    // when visibleOnly); nothing when the store is not enabled. Exceptions
    // of the system's family reach the caller.
    virtual void getAssignmentsForLocal(LocalRoleAssignments& assignments, bool visibleOnly);
    // The always-permit-login assignments; false, nothing filled, when the
    // store is not enabled.
    virtual bool getAlwaysPermitLoginRAs(LocalRoleAssignments& assignments);
    // The store's time stamp (seconds); 0 when it is not enabled.
    virtual long getCacheTime();
};

// The installed store, or the default one. Installing null puts the
// default back; the caller keeps ownership and keeps the store alive while
// it is installed.
LocalAccountStore& localAccountStore();
void installLocalAccountStore(LocalAccountStore* store);

}  // namespace vexo
