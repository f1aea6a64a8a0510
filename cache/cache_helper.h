// What the directory cache asks of the object helpers, which sit above it:
// the helper whose indexes describe a cache's objects (CachedObjectHelper
// implements CacheHelperInterface; a cache's owner sets it on the cache),
// and whether the user or the group helper is rebuilding its index (a
// query the object helpers install at start-up).
#pragma once

namespace vexo {

class ADObject;

class CacheHelperInterface {
public:
    virtual ~CacheHelperInterface() = default;

    // Puts the object's keys (DN, alternate key, SIDs) into the indexes.
    virtual void index(ADObject& object) = 0;
    // Removes the object's keys from the indexes.
    virtual void clearIndexes(ADObject& object) = 0;
    // Empties the indexes.
    virtual void clearAllIndexes() = 0;
    // True when the object is flagged indexed and the indexes map it to its
    // own GUID.
    virtual bool checkIndexed(ADObject& object) = 0;
};

// True while the user or the group helper builds its index.
using IndexBuildingQuery = bool (*)();

// Installs the query (null: none, which answers false); returns the one it
// replaces.
IndexBuildingQuery setIndexBuildingQuery(IndexBuildingQuery query) noexcept;

// The installed query's answer; false when none is installed.
bool userOrGroupIndexBuilding();

}  // namespace vexo
