// The object helpers' base and the attribute lists that they hand to the
// directory bindings.
//
// For now the helpers keep no index: CachedObjectHelper answers the cache's
// index calls without doing anything (and indexOf knows only "<GUID=...>"
// DNs), and the index state is all there is of the index machinery. The
// freshness rule is the plain age rule; prepare and preserveCachedAttrs
// leave the fresh object as it is. The object-helper framework replaces the
// bodies.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "cache/cache_helper.h"
#include "cache/cacheops.h"
#include "wire/guid.h"

namespace vexo {

class ADObject;

// {"1.1", "objectCategory"}: no attribute but the category. Process-wide,
// null-terminated, never freed.
const char* const* minimalAttrList();
// The union of the attribute lists of all object categories.
const char* const* allAttrList();
// A new null-terminated array (calloc) of allAttrList() followed by attrs
// (may be null); the names are not copied. The caller frees the array.
const char** allAttrListPlus(const char* const* attrs);
// The id stored in "_AttrHash": 0 for no list, 1 for allAttrList(), else a
// hash of the lower-cased names in order.
uint32_t attrListId(const char* const* attrs);
// The attribute list of a category's helper: for now allAttrList() for
// every category.
const char* const* attrListForCategory(const std::string& category);

class ObjectHelper {
public:
    ObjectHelper() = default;
    explicit ObjectHelper(std::string category) : m_category(std::move(category)) {}
    virtual ~ObjectHelper();
    ObjectHelper(const ObjectHelper&) = delete;
    ObjectHelper& operator=(const ObjectHelper&) = delete;

    // The plain helper, created on first use.
    static ObjectHelper& instance();

    // The category of the helper's Unix-identity lookups ("Person",
    // "Group"; empty for most helpers).
    const std::string& category() const noexcept { return m_category; }

    // The cached object must be fetched again: it has no "_server", it is
    // older than the expire age ("agentrix.cache.expires", default 3600 s),
    // its "_ObjectExpireTime" has passed, or it is a negative entry at least
    // as old as the refresh age ("agentrix.cache.refresh", default 5 s).
    // Search markers take the keys with ".search" appended first.
    virtual bool expired(ADObject& object, const CacheOps& cacheOps);
    // Merges a freshly fetched object with its cached copy (may be null).
    // For now the fresh object is left as it is.
    virtual void prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps);
    // Keeps the cache-only attributes of the cached copy in the fresh one.
    // For now the fresh object is left as it is.
    virtual void preserveCachedAttrs(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps);
    // Acquired before the refresh cut-off; there is none yet: false.
    virtual bool mustRefresh(ADObject& object);
    // The helper's own attribute list of a category: allAttrList() for now.
    virtual const char* const* attrListForCategory(const std::string& category);

    // The state of the helper's indexes: written under the cache's index
    // lock, read without a lock.
    virtual bool indexModified() const;
    virtual bool indexBuilding() const;
    virtual void setIndexBuilding();
    virtual void setIndexBuilt();

protected:
    enum IndexState : int32_t { INDEX_NONE = 0, INDEX_BUILDING = 1, INDEX_BUILT = 2, INDEX_MODIFIED = 3 };
    void setIndexState(IndexState state);

private:
    std::string m_category;
    std::atomic<int32_t> m_indexState{INDEX_NONE};
};

// The helper of a cache's kind of directory objects; a cache's owner sets
// it on the cache. Keeps no index yet.
class CachedObjectHelper : public ObjectHelper, public CacheHelperInterface {
public:
    using ObjectHelper::ObjectHelper;

    void index(ADObject& object) override;
    void clearIndexes(ADObject& object) override;
    void clearAllIndexes() override;
    // SystemException "Null adobject" for a null handle; false otherwise
    // (nothing is indexed).
    bool checkIndexed(ADObject& object) override;

    // The GUID of an object by DN: a "<GUID=...>" DN gives its GUID; any
    // other the null GUID (no DN index yet).
    Guid indexOf(const std::string& dn);
};

}  // namespace vexo
