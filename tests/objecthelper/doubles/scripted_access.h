// A scripted authorization store (the sam:: queries) and a recording PAM
// check (IsUserAllowed) for the login-shell tests. A test program that
// links scripted_access.cpp gets these in place of the library's units.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "adobject/adobject.h"

namespace vexo::test {

struct ScriptedStore {
    bool enabled = false;
    bool forced = false;
    int64_t cutoff = 0;
    bool sandboxedThrows = false;
    bool cutoffThrows = false;
    // Called inside IsUserAllowed (a nested lookup, for instance).
    std::function<void(ADObject&)> insideAllowCheck;
    bool allowed = true;
    // The users IsUserAllowed was asked about ("_UnixName").
    std::vector<std::string> allowChecks;
    int sandboxedQueries = 0;
    // GetSysRights (scripted_rights.cpp): the answer, or none; the
    // use-cached flags it was asked with.
    std::function<bool(ADObject&, uint32_t&, bool&)> sysRights;
    std::vector<bool> sysRightsQueries;
    // GetAssignments: the "u" and "%" sets and the "a" flag.
    std::set<std::string> assignedUsers;
    std::set<std::string> everyone;
    bool anyUser = false;

    // Back to a store that is not enabled and lists that allow everyone.
    void reset() { *this = ScriptedStore(); }
};

ScriptedStore& scriptedStore();

}  // namespace vexo::test
