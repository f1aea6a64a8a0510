// The loader of the authorization store (channel "sam.loader"): the frame
// that every stage of one load shares (the loader object, the store
// entries, opening a zone's store, the cache-operation choice of a section,
// the binding lookup, the classic zone's enable flag) and the content
// loaders that fill a new store file from a zone's Authorization Manager
// objects: rights and roles (samloader_rights.cpp), role assignments
// (samloader_assignments.cpp), directory and local group members and local
// users (samloader_local.cpp).
//
// A loader object belongs to the one thread that runs the load. A content
// loader skips a directory object that fails (WARN) and lets failures of its
// search end the load.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>

#include "adobject/adobject.h"
#include "cache/cacheops.h"
#include "kq/kqcache.h"
#include "runtime/mutex.h"

class ADCacheBinding;

namespace vexo {

// The zone's application object "SystemAuthorization" below
// "cn=Authorization," + zoneDN, with "_asgTime", "_roleTime" and
// "_rightTime" (seconds since 1970, 0 unknown) from the store object's
// wbemPath (level 1) or its application data (level 2). NotFoundException
// "Auth store not found" or "store not found for zone <zoneDN>".
ADObject OpenStore(const std::string& zoneDN, CacheOps cacheOps, int level);
// 15 (refresh from the directory) when force is set or one of the named
// time attributes of object is newer than localTime; 19 (read from the
// cache) otherwise.
CacheOps DecideCacheops(ADObject& object, const std::list<std::string>& names, int64_t localTime, bool force);

namespace sam {

// The cache-operation flag sets of a load.
inline constexpr CacheOps kOpsDefault = 7;
inline constexpr CacheOps kOpsRefresh = 15;
inline constexpr CacheOps kOpsFromCache = 19;
inline constexpr CacheOps kOpsRefreshBit = 8;

// Where a loaded right went.
struct RightRef {
    char kind = 'p';  // 'p' a pam row, 'c' a command row
    int64_t id = 0;
};

// The command rights inserted so far in the current load; the driver sets it
// to 0 before it walks the stores.
extern uint32_t commandSequence;

// One store of the zone tree in a load.
struct StoreEntry {
    std::string zoneDN;
    // The application object once OpenStore ran; a new empty object before.
    ADObject store;
    // Scope name -> group text; the empty name is the application itself.
    std::map<std::string, std::string> scopes;
    std::string zoneName;
};

class SamLoader {
public:
    // Operation DN as read -> its row.
    std::map<std::string, RightRef> rights;
    // The new store file being filled.
    boost::shared_ptr<KQCache> db;
    // 1 classic zone, 2 hierarchical zone tree, 0 before the tree is built.
    int level = 0;
    // Local groups that assignments of type "%" name.
    std::set<std::string> assignedLocalGroups;

    // The store's rights into pam and command (loadRights), its role
    // definitions into role, linked to their rights (loadRoles).
    void loadRights(StoreEntry& entry, const int64_t* localTime, bool reloadFromDirectory);
    void loadRoles(StoreEntry& entry, const int64_t* localTime, bool reloadFromDirectory);
    void linkRoleRights(ADObject& task, int64_t roleId);
    // The role assignments below scope (the store object itself for its own).
    void loadAssignments(ADObject& store, ADObject& scope, const int64_t* localTime, bool reloadFromDirectory);
    // The members of a directory group, keyed by its SID text.
    void expandGroup(ADObject& group);
    // The named groups' members from "/etc/group", and its stamp.
    void expandLocalGroup(const std::set<std::string>& groups);
    // The users of "/etc/passwd", and its stamp.
    void loadLocalUsers();

    // One load (samloader_load.cpp): true when a new store file was
    // installed. status, when given, is set only when the load is skipped
    // because another one runs: 1 + 2 (force) + 4 (reloadFromDirectory).
    bool loadSam(bool force, bool reloadFromDirectory, int* status);
    // The zone tree's stores, nearest parent first, the joined zone last;
    // true when one changed after localTime.
    bool openStoresInTree(std::list<StoreEntry>& stores, int64_t localTime);
    // The computer roles the host belongs to into the entries' scope maps
    // and the marker (samloader_computerroles.cpp); the number of scopes
    // with a group examined.
    int loadComputerRolesScope(std::list<StoreEntry>& stores, ADObject& marker, ADObject& computer,
                               const int64_t* localTime, bool reloadFromDirectory, CacheOps& cacheOps);
    // The host's computer-role groups changed since the cached marker.
    bool computerRolesRequireUpdate(ADObject& computer, ADObject& marker, CacheOps cacheOps);

private:
    int64_t lastRowId() const;
};

// The agent's binding to the domain; BadDataException "unable to find
// agent" without an agent.
ADCacheBinding* GetDomainBinding(const std::string& domain);
// The joined classic zone's store marks the authorization data enabled;
// false without a saved zone name and on any failure.
bool IsStoreEnabled();
// The same test with its failures told apart: 1 enabled, 0 disabled, -1
// when it could not be made (no zone name, no store, a failed read).
int StoreTest();

// One active load at a time: the count of loads in progress and whether
// one installed a file since the last began, both under loaderMutex
// (never held together with the reader front's storeLock).
extern Mutex loaderMutex;
extern int activeLoaders;
extern bool storeReloaded;

// A forced load, not from the directory; the caller empties its readers.
bool ForceLoad();
// The parent of a zone through the level-1 schema; the empty handle at the
// top. BadDataException "unable to find agent" without an agent.
ADObject GetParentZone(ADObject& zone);
// When the store was last written (seconds since 1970); 0 without one.
long GetCacheTime();

// What the installed store answers for objecthelper/sam_hooks.h.
namespace front {
void ReloadAll(bool force, bool reloadFromDirectory, int* status);
void ScheduleBGRefresh(const std::string& name, int64_t due, bool force, bool reloadFromDirectory);
void DeleteCache(bool reload, bool reloadFromDirectory, bool background);
}  // namespace front

}  // namespace sam
}  // namespace vexo
