// A recording double of the local-account handler's group look-up, linked
// in place of localacct/user_groups.cpp: tests script each user's groups
// and read which users were asked for.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace vexo::test {

struct LocalGroupsCall {
    std::string user;
    std::string gid;
};

// The groups the handler answers for a user (an unscripted user is unknown).
void scriptLocalGroups(const std::string& user, const std::set<std::string>& groups);
// Every look-up so far, in order.
std::vector<LocalGroupsCall> localGroupsCalls();
// Forgets the script and the calls.
void resetLocalGroups();

}  // namespace vexo::test
