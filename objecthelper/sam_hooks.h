// What the login-shell selection and the cache's enumerations ask of the
// authorization store, which sits above the helpers. Until the store lands these answer as for a
// store that is not enabled (sam_standin.cpp, a unit of their own).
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
// is not enabled. populating: the thread fills the cache in bulk.
bool IsSandBoxed(ADObject& user, bool populating);
// The user's system rights and visibility from the roles the store assigns
// (useCached: answer from the store's cache without reading the
// directory); false when the store cannot answer (not enabled, no
// assignment applies). sam_rights_standin.cpp until the store lands.
bool GetSysRights(ADObject& user, uint32_t& rights, bool& visible, bool useCached);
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
// Posts a background reload of the store: DEBUG "schedule background kq
// %sreload" ("force " when forced); reason names the caller. The store is
// not built yet, so nothing is posted.
void ScheduleBGRefresh(const std::string& reason, int64_t when, bool force, int flag);
// Deletes the store's file (DEBUG "deleting kq cache"); with reload it is
// loaded again at once (ReloadAll), or with background as well scheduled
// ("SamLoader:DeleteCache").
void DeleteCache(bool reload, bool force, bool background);

}  // namespace vexo::sam
