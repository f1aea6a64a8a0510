// Scripted passwd and group override files for the Unix-identity lookups. A
// test program that links scripted_overrides.cpp gets these in place of the
// library's units that read the override files.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "adobject/adobject.h"

namespace vexo::test {

struct ScriptedOverrides {
    // Name -> override name ("" disallows); a name not listed is its own.
    std::map<std::string, std::string> passwd;
    std::map<std::string, std::string> group;
    // Id -> override name.
    std::map<uint32_t, std::string> passwdById;
    std::map<uint32_t, std::string> groupById;
    // What NssGetOverrideGroupsWithMembers answers.
    ADObjectList groupsWithMembers{nullptr};
    // "_UnixName"s the override file removes (ApplyUserOverrides and
    // ApplyGroupOverrides, scripted_apply_overrides.cpp).
    std::set<std::string> removed;

    void reset() { *this = ScriptedOverrides(); }
};

ScriptedOverrides& scriptedOverrides();

}  // namespace vexo::test
