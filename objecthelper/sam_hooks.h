// What the login-shell selection and the cache's enumerations ask of the
// authorization store, which sits above the helpers. Each forwards to the
// store installed through sam_access.h; without one they answer as for a
// store that is not enabled.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "adobject/adobject.h"

namespace vexo::sam {

// The store may be used.
bool Enabled();
// The key of a user or group in the store: "cn=" and the SID text for a
// principal of a foreign domain, else the DN; lower-cased. The DN's
// SystemException when "_dn" is empty.
std::string GetPrincipalDN(ADObject& object);
// The store confines the user to the restricted role shell; false when it
// is not enabled. requireRsh: the caller's flag, passed to the query.
bool IsSandBoxed(ADObject& user, bool requireRsh);
// The user's system rights and visibility from the roles the store assigns
// (useSummary: the store-wide rights may answer for a user without
// assignments when every role carries the same); false when the store
// cannot answer (not enabled, no assignment applies).
bool GetSysRights(ADObject& user, uint32_t& rights, bool& visible, bool useSummary);
// The principals of the store's role assignments by type: "g" groups, "u"
// users, "%" everyone, and whether type "a" occurs; with loaded, from the
// store as last loaded. Empty sets and false when the store is not enabled.
void GetAssignments(std::set<std::string>& groups, std::set<std::string>& users, std::set<std::string>& everyone,
                    bool& anyUser, bool loaded);
// The authorization store's attribute lists (six separate arrays).
const char* const* getStoreAttrs();
const char* const* getApplicationAttrs();
const char* const* getOperationAttrs();
const char* const* getScopeAttrs();
const char* const* getRoleAttrs();
const char* const* getTaskAttrs();
// The list of an authorization-store object class ("msDS-AzRole", ...);
// null for any other class.
const char* const* getAzAttrsForClass(const std::string& objectClass);
// When the user's current access through the store ends (seconds since the
// epoch); 0 for none or when the store is not enabled.
int64_t NextCutoff(ADObject& user, bool populating);
// One load of the store (force: even when it is current; fromDirectory: read
// the directory, not the cache). Bit 0 of opt is set when other loaders are
// active and this one skipped its load.
void ReloadAll(bool force, bool fromDirectory, int* opt);
// Posts a background reload of the store on "bg-SECOND" (nothing without
// that queue); reason names the caller, when is the due time (0 at once),
// fromDirectory reads the directory instead of the cache.
void ScheduleBGRefresh(const std::string& reason, int64_t when, bool force, int fromDirectory);
// Deletes the store's file and drops its readers; with reload a forced load
// follows at once, or in the background as the task "SamLoader:DeleteCache".
void DeleteCache(bool reload, bool fromDirectory, bool background);

}  // namespace vexo::sam
