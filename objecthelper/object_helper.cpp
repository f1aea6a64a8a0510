#include "adobject/adobject.h"
#include "cache/cache_locks.h"
#include "objecthelper/objecthelper.h"

namespace vexo {

ObjectHelper::~ObjectHelper() = default;

bool ObjectHelper::indexModified() const { return m_indexState.load(std::memory_order_acquire) == INDEX_MODIFIED; }

bool ObjectHelper::indexBuilding() const { return m_indexState.load(std::memory_order_acquire) == INDEX_BUILDING; }

void ObjectHelper::setIndexBuilding() { setIndexState(INDEX_BUILDING); }

void ObjectHelper::setIndexBuilt() { setIndexState(INDEX_BUILT); }

void ObjectHelper::setIndexState(IndexState state)
{
    // The cache rebuilds its file only while no index is being built, and
    // decides that under this lock.
    Lock lock(cacheIndexLock());
    m_indexState.store(state, std::memory_order_release);
}

void CachedObjectHelper::index(ADObject&) {}

void CachedObjectHelper::clearIndexes(ADObject&) {}

void CachedObjectHelper::clearAllIndexes() {}

bool CachedObjectHelper::checkIndexed(ADObject& object)
{
    checkNullObject(object);
    return false;
}

}  // namespace vexo
