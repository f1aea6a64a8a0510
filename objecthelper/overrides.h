// The host's passwd and group override files (channel "daemon.override"):
// "nss.passwd.override" (default "file:/etc/tolvenor/passwd.ovr") and
// "nss.group.override" (default "file:/etc/tolvenor/group.ovr") list, one
// entry a line, which directory users and groups the name service shows,
// under which name, with which ids and attributes, and which it hides. An
// entry is "+" (include and change) or "-" (exclude), a selector (empty:
// everything; "@group": the group's members; else a name) and ":"-separated
// fields, an empty field changing nothing:
//   passwd: +selector:name:password:uid:gid:gecos:home:shell
//   group:  +selector:name:password:gid:member,member...
// The password field is never used. The lists are read anew at every call
// and are in force only in the agent daemon (a daemon-mode agent), when not
// empty and not the one default entry "+:::::::" or "+::::". A uid or gid
// field is used only when it is a whole number of strtoul's base-0 form
// ("0x" hexadecimal, leading "0" octal, no sign, no blank) below
// 4294967295; otherwise the entry is reported and that id stays unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "adobject/adobject.h"
#include "runtime/properties.h"

namespace vexo {

// One override file's entries in file order.
using OverrideList = std::shared_ptr<const ValueList>;

// --- Entries (override_fields.cpp) ---

// Removes the next field from the front of line and returns it. A leading
// "+", "-" or ":" is skipped; the field runs to the next ":", which stays
// at the front of line; without one the rest is the field and line becomes
// empty. So '+olduser:newuser::5000' gives 'olduser', 'newuser', '' and
// '5000'; a lone ":" gives one more, empty, field.
std::string popOverrideField(std::string& line);
// The id of a uid or gid field: false (id unchanged) for an empty field and
// for anything but a whole strtoul base-0 number below 4294967295.
bool overrideIdValue(const std::string& field, uint32_t& id);
// Splits line (consumed) for the lookups by id: a "+" or "-" line gives its
// action, the selector, then the new name, password and id (count 2 to 5);
// a line without one gives action 0 and its first three fields as new
// name, password and id (count 0 to 3), the rest staying in line. id is
// changed only by a usable id field (overrideIdValue).
int parseOverrideIdFields(std::string& line, char& action, std::string& selector, std::string& newName,
                          std::string& password, uint32_t& id);

// The two lists as the configuration reads them ("file:" lists only from a
// root-owned file that is neither world-writable nor a link).
OverrideList getPasswdOverrideList();
OverrideList getGroupOverrideList();
// The list is in force (see above).
bool overridesInForce(const OverrideList& list);
// The passwd list or the group list is in force.
bool NssOverridesInEffect();

// The object's name that selects it: "_OverriddenName" when the object has
// a "_UnixName" and was renamed, else its "_UnixName" (DEBUG "overridden
// name %s").
std::string overrideSelectionName(ADObject& object);

// The selected object of an overriding name: the entry that gives name as
// its new name leads back to its selector; a "-" entry for name, or no
// entry, keeps name. "@group" selectors lead nowhere (name kept).
std::string OverrideAlias(const OverrideList& list, const std::string& name);
// The selector of the first complete "+" entry that gives id; "" when none
// does, or when that entry is a "-" or '@group' entry.
std::string OverrideAlias(const OverrideList& list, uint32_t id);

// --- Lookups (overrides_alias.cpp) ---

// OverrideAlias over the freshly read passwd / group list: the name a
// lookup by Unix name searches for (the name itself when no override
// applies).
std::string PasswdOverrideAlias(const std::string& name);
std::string GroupOverrideAlias(const std::string& name);
// The name a lookup by id searches for; "" when none.
std::string PasswdOverrideAliasById(uint32_t id);
std::string GroupOverrideAliasById(uint32_t id);
// The groups of "+" entries of the group list whose member list an
// override gives ("_MembershipOver" "TRUE"); a list without objects when
// none.
ADObjectList NssGetOverrideGroupsWithMembers();

// --- Application (overrides_apply.cpp) ---

// Applies the first entry that selects the user / group to the object in
// place; false when the list removes it ("-" entry, or no entry matches a
// list in force). "_UnixnameOver" is reset first; a group's membership
// override is withdrawn when the list is out of force and before a
// matching entry with fields is applied.
bool ApplyUserOverrides(ADObject& user);
bool ApplyGroupOverrides(ADObject& group);

// --- Matching (override_match.cpp) ---

// Whether an overriding name denotes the object: its selection name, for a
// user its Windows Kerberos name, for other objects its canonical name,
// sAMAccountName or sAMAccountName@domain (those ignoring case).
bool NssOverridingNameMatchesObj(const std::string& name, ADObject& object);
// Whether the entry's selector selects the object: an empty selector
// always; "@group" a user that belongs to the group (IsUserInGroup, mode
// "windows or unix", primary group only with
// "nss.passwd.override.primary_group_only"; a failing test does not
// match); a name as NssOverridingNameMatchesObj. Entries shorter than two
// characters and "@" selectors on other objects are bad (WARN "Bad override
// entry %s") and never match.
bool MatchEntry(const std::string& entry, ADObject& object);

// --- Groups (override_groups.cpp) ---

// Rebuilds now the member lists of the groups that '@group' selectors of
// the passwd list name; WARN "Invalid group entry %s in password overrides.
// Group not found." for those not found.
void NssRefreshPasswdOverrideGroups();
// Adds to the group's "_Members" the members that the host's group file
// ("agentrix.local.group.file", default "file:/etc/group") lists for a
// group of the same name and gid, sorted without repeats.
void AddLocalGroupMembers(ADObject& group);

}  // namespace vexo
