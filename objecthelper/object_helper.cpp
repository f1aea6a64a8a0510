#include "adobject/adobject.h"
#include "adobject/entry_value.h"
#include "cache/cache_locks.h"
#include "objecthelper/objecthelper.h"
#include "runtime/properties.h"

#include <cstdlib>
#include <ctime>

namespace vexo {

namespace {

constexpr const char* EXPIRES_KEY = "agentrix.cache.expires";
constexpr const char* REFRESH_KEY = "agentrix.cache.refresh";
constexpr int DEFAULT_EXPIRES = 3600;
constexpr int DEFAULT_REFRESH = 5;

// A key with ".search" appended, falling back to the key itself.
long searchAge(const char* key, int fallback)
{
    const long general = Props().getTime(key, 's', fallback);
    return Props().getTime(std::string(key) + ".search", 's', static_cast<int>(general));
}

bool isSearchMarker(ADObject& object)
{
    return entryValue(object, "objectCategory").rfind("CN=_marker,", 0) == 0;
}

}  // namespace

ObjectHelper::~ObjectHelper() = default;

ObjectHelper& ObjectHelper::instance()
{
    static ObjectHelper plain;
    return plain;
}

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

bool ObjectHelper::expired(ADObject& object, const CacheOps&)
{
    checkNullObject(object);
    // An object without the server that answered it was not read from the
    // directory.
    if (entryValue(object, "_server").empty())
        return true;
    const bool marker = isSearchMarker(object);
    const long expireAge = marker ? searchAge(EXPIRES_KEY, DEFAULT_EXPIRES)
                                  : Props().getTime(EXPIRES_KEY, 's', DEFAULT_EXPIRES);
    const long refreshAge = marker ? searchAge(REFRESH_KEY, DEFAULT_REFRESH)
                                   : Props().getTime(REFRESH_KEY, 's', DEFAULT_REFRESH);
    if (expireAge < 0)
        return true;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const int64_t age = now - object.getAcquired();
    if (age > expireAge)
        return true;
    const std::string expireTime = entryValue(object, "_ObjectExpireTime");
    if (!expireTime.empty()) {
        const int64_t when = std::strtoll(expireTime.c_str(), nullptr, 10);
        if (when != 0 && now >= when)
            return true;
    }
    return object.attributeExists("_negativeResponse", true) && age >= refreshAge;
}

void ObjectHelper::prepare(ADObject&, ADObject&, const CacheOps&) {}

void ObjectHelper::preserveCachedAttrs(ADObject&, ADObject&, const CacheOps&) {}

bool ObjectHelper::mustRefresh(ADObject&) { return false; }

const char* const* ObjectHelper::attrListForCategory(const std::string&) { return allAttrList(); }

void CachedObjectHelper::index(ADObject&) {}

void CachedObjectHelper::clearIndexes(ADObject&) {}

void CachedObjectHelper::clearAllIndexes() {}

bool CachedObjectHelper::checkIndexed(ADObject& object)
{
    checkNullObject(object);
    return false;
}

Guid CachedObjectHelper::indexOf(const std::string& dn)
{
    if (dn.rfind("<GUID=", 0) == 0)
        return Guid(guidFromExtendedDN(dn));
    return Guid();
}

}  // namespace vexo
