// The zones the host belongs to, nearest first, each with its schema. Until
// the zone code lands the hierarchy is never loaded: asking for the joined
// zone's schema (level 1) on an empty hierarchy gives a level without a zone
// object whose schema the factory makes for "NULL" (the null schema, the
// answer of a host that is in no zone); without a factory it has none.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "cache/cacheops.h"
#include "objecthelper/extschema.h"
#include "runtime/mutex.h"

class Binding;

namespace vexo {


struct ZoneLevel {
    ADObject zone{static_cast<ADObjectImpl*>(nullptr)};
    std::shared_ptr<ExtSchema> schema;
};

class ZoneHierarchy {
public:
    // Created on first use; lives to process exit.
    static ZoneHierarchy& instance();

    // The schema of a level (1: the joined zone). Level 1 of an empty
    // hierarchy is made as {no zone, the "NULL" schema}, null when no
    // factory is installed; any other level that is not there raises
    // SystemException "Cannot load parent zones".
    std::shared_ptr<ExtSchema> getSchema(int level, Binding& binding);
    // The same for a level already loaded (level 1 always is), null for
    // level 1 without a factory; the form with a binding raises then.
    std::shared_ptr<ExtSchema> getSchema(int level);
    // getSchema, raising SystemException "Cannot load parent zones" for a
    // level without a schema.
    std::shared_ptr<ExtSchema> requireSchema(int level);
    // The level (1...) of the zone holding an extension object: 1 for one
    // outside the Users, Groups, LocalUsers and LocalGroups containers, -1
    // without a base zone or when no level's container holds it.
    int getZoneDepth(ADObject& extension);
    // The level (1...) that holds the schema; -1 when none does.
    int getZoneLevel(const ExtSchema* schema);
    // The deepest level (1 for an empty hierarchy, whose level 1 getSchema
    // makes).
    int getZoneLevel();
    // The schema of a level for a walk over the levels from 0 (the
    // computer's zone) to getZoneLevel(): null for a level that has none;
    // level 1 as getSchema gives it.
    std::shared_ptr<ExtSchema> levelSchema(int level);

    // Appends to list the names each level's schema needs on objects of
    // the category, each name once (compared as text).
    void addZoneAttributes(const std::string& category, std::vector<const char*>& list);
    // Gives the object its zone profile: each level's extension (through a
    // binding to the object's domain, else the agent's domain binding) is
    // applied to a working copy; the result replaces the object's
    // attributes when it holds what the category's helper requires.
    // Without an agent nothing is extended.
    void extendObjectByDomain(ADObject& object, CacheOps& cacheOps);
    // Computes and stores "_ZoneVisible" and "_SysRights" (a zone without
    // a hierarchy: rights 3 for an enabled shell, else 0; always visible)
    // unless the stored answer is still current; answers "_ZoneVisible" is
    // 1. While the thread fills the cache in bulk nothing changes (true).
    bool updateUserAccess(ADObject& user, CacheOps& cacheOps);
    void getUserAccess(ADObject& user, CacheOps& cacheOps);
    // The rules run on a fetched and extended object: root squashing, and
    // the ignore lists of the joined zone's schema (a listed name loses
    // "_UnixName", "_Gid" and "_Uid"). The other rules are not built yet.
    void postExtendObject(ADObject& object, CacheOps& cacheOps);
    // "_ZoneVisible" is 1 and one of the three low bits of "_SysRights" set.
    static bool isLoginAllowed(ADObject& user);

    // Empties the hierarchy for a zone change: every level goes, the zone
    // handles are emptied, hierarchical is false and the helpers rebuild
    // their attribute lists; loaded keeps its value. Level 1 is made again
    // by the next getSchema.
    void clear();
    // Loads the zones once per process. Not built yet: marks the hierarchy
    // loaded.
    void loadZoneHierarchy();
    // The ids the zones give a domain, comma-separated. Not built yet: a
    // classic zone's answer, none.
    std::string getDomainIds(const std::string& domain);

    // levels[0] is level 1. Read and changed under mutex.
    std::vector<ZoneLevel> levels;
    std::string baseZone;
    std::string computerZone;
    ADObject computerObject{static_cast<ADObjectImpl*>(nullptr)};
    bool hierarchical = false;
    bool loaded = false;
    // "_GECOS" is inherited from farther zones (set at the hierarchy's load).
    std::atomic<bool> gecosInheritable{false};
    Mutex mutex;
};

// Appends ":" and the zone's version (its "displayName" after the 16
// characters of the marker's stem) to schemaName and returns a copy.
// BadDataException "zone marker too short: %s" (the zone's "_dn") for a
// "displayName" shorter than 16 characters or none.
std::string appendZoneVersion(std::string& schemaName, ADObject& zone);

}  // namespace vexo
