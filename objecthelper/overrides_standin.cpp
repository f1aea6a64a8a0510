// No override file is read yet: every name is its own override name, no id
// has one and no group takes its members from a file. A test program may
// link its own definitions of these in place of this unit.
#include "objecthelper/overrides.h"

namespace vexo {

std::string PasswdOverrideAlias(const std::string& name) { return name; }

std::string GroupOverrideAlias(const std::string& name) { return name; }

std::string PasswdOverrideAliasById(uint32_t) { return {}; }

std::string GroupOverrideAliasById(uint32_t) { return {}; }

ADObjectList NssGetOverrideGroupsWithMembers() { return ADObjectList(); }

}  // namespace vexo
