// The object helpers' base and the attribute lists that they hand to the
// directory bindings.
//
// For now the helpers keep no index: CachedObjectHelper answers the cache's
// index calls without doing anything, and the index state is all there is
// of the index machinery. The object-helper framework replaces the bodies.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "cache/cache_helper.h"

namespace vexo {

class ADObject;

// {"1.1", "objectCategory"}: no attribute but the category. Process-wide,
// null-terminated, never freed.
const char* const* minimalAttrList();
// The union of the attribute lists of all object categories.
const char* const* allAttrList();

class ObjectHelper {
public:
    ObjectHelper() = default;
    explicit ObjectHelper(std::string category) : m_category(std::move(category)) {}
    virtual ~ObjectHelper();
    ObjectHelper(const ObjectHelper&) = delete;
    ObjectHelper& operator=(const ObjectHelper&) = delete;

    // The category of the helper's Unix-identity lookups ("Person",
    // "Group"; empty for most helpers).
    const std::string& category() const noexcept { return m_category; }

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
};

}  // namespace vexo
