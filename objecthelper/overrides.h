// What the Unix-identity lookups ask of the host's passwd and group override
// files. The override files are not read by the library yet
// (overrides_standin.cpp, a unit of its own: no override applies); the match
// of an overriding name against an object is the lookups' own
// (override_match.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "adobject/adobject.h"

namespace vexo {

// The override name of a Unix user / group name: the name itself when no
// override applies, another name when one renames it, "" when one
// disallows it.
std::string PasswdOverrideAlias(const std::string& name);
std::string GroupOverrideAlias(const std::string& name);
// The override name of a Unix id; "" when none.
std::string PasswdOverrideAliasById(uint32_t id);
std::string GroupOverrideAliasById(uint32_t id);
// The group objects of the group override file whose members come from the
// file; a list without objects when none.
ADObjectList NssGetOverrideGroupsWithMembers();

// Applies the override file's entry for the user / group to the object;
// false when the file removes it. No file is read yet
// (overrides_apply_standin.cpp): true, nothing changed.
bool ApplyUserOverrides(ADObject& user);
bool ApplyGroupOverrides(ADObject& group);

// Whether an overriding name denotes the object: its Unix name (the name it
// had before an override, "_OverriddenName", when set), for a user its
// Windows Kerberos name, for other objects its canonical name,
// sAMAccountName or sAMAccountName@domain (those ignoring case).
// Channel "daemon.override".
bool NssOverridingNameMatchesObj(const std::string& name, ADObject& object);

}  // namespace vexo
