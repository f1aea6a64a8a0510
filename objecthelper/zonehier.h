// The zones the host belongs to, nearest first, each with its schema: level
// 0 the host's computer zone (empty when it has none), level 1 the joined
// (base) zone, level 2 and up the base zone's parents. The list is empty
// until the base level is first asked for and is loaded from the directory
// once per process (loadZoneHierarchy). Channel "base.zonehier"; the
// profile variables log on "base.zonehier.user".
#pragma once

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "cache/cacheops.h"
#include "objecthelper/extschema.h"
#include "runtime/mutex.h"
#include "runtime/runqueue.h"
#include "wire/guid.h"

class Binding;
class ADCacheBinding;

namespace vexo {

struct ZoneLevel {
    ADObject zone{static_cast<ADObjectImpl*>(nullptr)};
    std::shared_ptr<ExtSchema> schema;
};

class ZoneHierarchy {
public:
    // Created on first use; lives to process exit.
    static ZoneHierarchy& instance();
    ZoneHierarchy() = default;
    ~ZoneHierarchy();
    ZoneHierarchy(const ZoneHierarchy&) = delete;
    ZoneHierarchy& operator=(const ZoneHierarchy&) = delete;

    // The schema of a level; null for a level without one (level 0 without
    // a computer zone). Level 1 of an empty list is made from the settings
    // "schema" and "zone", else from "agentrix.default.schema" (then
    // initialised with binding when one is given). Any other level that is
    // not there raises SystemException "Cannot load parent zones".
    std::shared_ptr<ExtSchema> getSchema(int level, Binding* binding = nullptr);
    // The same, raising SystemException "Cannot load parent zones" for a
    // level without a schema.
    std::shared_ptr<ExtSchema> getSchema(int level, Binding& binding);
    std::shared_ptr<ExtSchema> requireSchema(int level);
    // The schema of a level for a walk from 0 to getZoneLevel(): null for a
    // level that has none or is not there; level 1 as getSchema gives it.
    std::shared_ptr<ExtSchema> levelSchema(int level);
    // The level of the zone holding an extension object: 1 for one outside
    // the Users, Groups, LocalUsers and LocalGroups containers, -1 without a
    // base zone or when no level's container holds it.
    int getZoneDepth(ADObject& extension);
    // The level that holds the schema (compared by identity); -1 when none.
    int getZoneLevel(const ExtSchema* schema);
    // The topmost level; -1 for an empty list.
    int getZoneLevel();

    // Appends to list the names each level's schema needs on objects of
    // the category that it does not hold yet, each once (compared as text).
    void addZoneAttributes(const std::string& category, std::vector<const char*>& list);

    // --- Zone profile of objects (zonehier_extend.cpp, zonehier_post.cpp) ---
    // Nothing for an empty handle or without an agent; otherwise
    // extendObject through the agent's binding to the object's domain (its
    // domain-controller binding when it has none).
    void extendObjectByDomain(ADObject& object, CacheOps& cacheOps);
    // The object takes its extended form and the after-extension rules;
    // without one, an object whose extension of the requested kind was
    // applied before is read again (through a caching binding only).
    // Failures are logged, never raised; one after the merge fails closed
    // (stripZoneIdentity).
    void extendObject(ADObject& object, Binding& binding, CacheOps& cacheOps);
    // The extended copy of the object: the nearest level's extension with
    // the inheritable attributes farther levels add; the empty handle when
    // no level extends it, it lacks required attributes, a nearer zone
    // holds its uid or name, its name is too long, or the walk fails.
    ADObject fetchAndExtend(ADObject& object, Binding& binding, CacheOps& cacheOps);
    // The rules run on an extended object: profile expansion and private
    // group, root squashing, the override files, the ignore lists, the
    // visibility of users in the zone, foreign users moved to the joined
    // domain, parent links to an old SID. A rejected object loses
    // "_UnixName", "_Gid" and "_Uid". A rule that raises fails closed
    // (stripZoneIdentity); nothing is raised.
    void postExtendObject(ADObject& object, CacheOps& cacheOps);
    // After a failure past the merge: the object loses its Unix identity
    // and the zone access it may have brought from a cached copy
    // ("_ZoneVisible", "_SysRights" and their times), as a user without
    // access; WARN with the object's "_dn" and the reason.
    static void stripZoneIdentity(ADObject& object, const char* reason);

    // --- User access and system rights (zonehier_access.cpp,
    // zonehier_sysrights.cpp); channel "base.zonehier.user" ---
    // Computes "_ZoneVisible" and "_SysRights" unless the stored answer is
    // current; answers "_ZoneVisible" is 1. While the thread fills the cache
    // in bulk nothing changes (true).
    bool updateUserAccess(ADObject& user, CacheOps& cacheOps);
    // The same for a background refresh: answers isLoginAllowed.
    bool recomputeUserAccess(ADObject& user, CacheOps cacheOps);
    void getUserAccess(ADObject& user, CacheOps& cacheOps);
    // Queues a RefreshUserSysrights on "bg-SECOND"; false when nothing was
    // queued (no queue, a queue shutting down, a failure).
    bool scheduleRefreshUserSysrights(ADObject& user);
    // The users of the DNs, found with one cached search (none for no DN);
    // never a null list.
    ADObjectList batchFetchUsers(ADCacheBinding& binding, const std::vector<std::string>& dns,
                                 const CacheOps& cacheOps);

    // --- Cache population (zonehier_populate.cpp, zonehier_localaccts.cpp) ---
    // In a hierarchical zone: the users of the authorization store's
    // assignments, every level's user profiles and, when configured, the
    // users' private groups. SystemException "shutting down".
    void populateCache();
    // Rebuilds the local users and local groups the zones define when a
    // list is not current (reloadFromAD: always); true when one was.
    bool populateLocalAccounts(bool reloadFromAD);

    // "_ZoneVisible" is 1 and one of the three low bits of "_SysRights" set.
    static bool isLoginAllowed(ADObject& user);

    // Empties the hierarchy for a zone change: every level goes, the zone
    // handles are emptied, hierarchical is false and the helpers rebuild
    // their attribute lists; loaded keeps its value. Level 1 is made again
    // by the next getSchema.
    void clear();
    // Loads the computer zone, the base zone and its parents once per
    // process; one thread loads while the others wait. A failure to read
    // the base zone propagates and leaves the hierarchy unloaded.
    void loadZoneHierarchy();
    // The zone's extension type (level 1's schema) is a hierarchical one
    // (33, 34, 36); false for an empty object.
    bool isHierarchicalZone(ADObject& zone);
    // The same for the base zone read through binding.
    bool isHierarchicalZone(Binding* binding);
    // The zones, topmost first, one line each ("Auto zone" for an auto
    // zone), with their type names when asked.
    std::string getZoneInformation(bool withTypes);
    // The MFA cloud URL and tenant of the zone: the base zone's inherited
    // values in a hierarchical zone, the configuration's in a classic one.
    std::string getZoneCloudURL();
    std::string getZoneTenantID();
    bool isMfaEnabled();
    // The "_dn" of the base zone's parent; "" when it has none.
    std::string getParentZoneDN();
    // Copies each inheritable zone attribute the base zone lacks from the
    // parent (in memory only).
    static void mergeInheritableZoneAttrs(ADObject& parent, ADObject& base);
    // The ids the zones give the domain, distinct, sorted as text and
    // joined by ","; "" in a classic zone.
    std::string getDomainIds(const std::string& domain);

    // --- Profile variables (zonehieruser.cpp) ---
    // Expands "_HomeDirectory", "_GECOS" and "_LoginShell" of a user or
    // local user in a hierarchical zone. NotFoundException (rc 0) when a
    // variable has no value or a value is unsafe: the profile is partial.
    void expandUserProfile(ADObject& user, CacheOps& cacheOps);
    // The text with its "%{name}" and "%{u:attribute}" variables replaced;
    // inserted values are never scanned again.
    std::string doExpansion(ADObject& user, const std::string& text, CacheOps& cacheOps);
    // The value of a profile variable written "%{name}".
    std::string expandProfileVariable(ADObject& user, const std::string& variable, const std::string& opening,
                                      CacheOps& cacheOps);

    // Index: the zone level. Changed under hierarchyMutex.
    std::vector<ZoneLevel> levels;
    ADObject baseZone{static_cast<ADObjectImpl*>(nullptr)};
    ADObject computerZone{static_cast<ADObjectImpl*>(nullptr)};
    ADObject computerObject{static_cast<ADObjectImpl*>(nullptr)};
    // Read without the lock; written only under hierarchyMutex.
    std::atomic<bool> hierarchical{false};
    std::atomic<bool> loaded{false};
    // Farther zones' "_GECOS" is inherited: in hierarchical zones only.
    std::atomic<bool>& gecosInheritable = hierarchical;
    // Recursive: a schema called under it may ask for a level again.
    Mutex hierarchyMutex;
    // One loader at a time: loaderCount is 0 or 1, the others wait on the
    // condition of loadMutex.
    Mutex loadMutex;
    int loaderCount = 0;

private:
    // The list from the settings or the default schema (getSchema level 1).
    std::shared_ptr<ExtSchema> makeBaseLevel(Binding* binding);
    // One load by the elected loader.
    void load();
    // The rules of postExtendObject; they may raise.
    void applyAfterExtensionRules(ADObject& object, CacheOps& cacheOps);
    // The "zonehier" value found by the first load of the process.
    bool m_previousRead = false;
    std::string m_previousHierarchy;
};

// Appends ":" and the zone's version (its "displayName" after the 16
// characters of the marker's stem) to schemaName and returns a copy.
// BadDataException "zone marker too short: %s" (the zone's "_dn") for a
// "displayName" shorter than 16 characters or none.
std::string appendZoneVersion(std::string& schemaName, ADObject& zone);

// The members of the set in its order, separated by separator.
std::string joinSet(const std::set<std::string>& members, const std::string& separator);

class IDLookUp;
// Brings the private groups of the users a walk by name over users gives
// into the cache: the group of the user's gid (private groups allowed) for
// every user whose "_Uid" equals its "_Gid". A walk that does not move on
// logs ERROR "current item == next item. Cache corruption?" and stops;
// SystemException "shutting down" while the agent shuts down.
void populatePrivateGroups(IDLookUp& users);

// The background refresh of one user's group membership and system rights,
// queued by scheduleRefreshUserSysrights. One task per user waits at a
// time: a later request for the same user is dropped.
class RefreshUserSysrights : public QueueAble {
public:
    RefreshUserSysrights(std::string userName, const Guid& userGuid);

    void run() override;
    bool isDeDupable() override;
    std::string getID() override;
    bool keepQueuedItem(int64_t newDue) override;

    const std::string name;
    const Guid guid;
    const std::string taskId;
};

}  // namespace vexo
