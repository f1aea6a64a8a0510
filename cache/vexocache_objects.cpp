// The directory object cache's single-object operations: fetch, store,
// update, the attribute merge and the flush of objects. A store failure
// disables the cache instead of reaching the caller.
#include <cstdlib>
#include <memory>

#include "cache/cache_helper.h"
#include "cache/cache_locks.h"
#include "cache/dbstore.h"
#include "cache/vexocache.h"
#include "cache/vexocache_internal.h"
#include "runtime/error_util.h"

namespace vexo {

namespace {

// The record key of an object: its GUID, or the GUID its "_AltKey" names.
Guid recordGuid(ADObject& object)
{
    if (object.attributeExists("_AltKey", true))
        return Guid(guidFromString(firstValue(object, "_AltKey")));
    return object.getGuid();
}

}  // namespace

ADObject VexoCache::fetch(const Guid& guid)
{
    const LoggerPtr& logger = cacheLogger();
    {
        Lock lock(m_store->mutex());
        if (outOfService("VexoCache::fetch"))
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        if (guid.isNull()) {
            VEXO_LOG(logger, Logger::TRACE, "Cache miss with null guid");
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        }
        try {
            DBData value = m_store->fetch(guidKey(guid));
            if (value.data == nullptr) {
                VEXO_LOG(logger, Logger::TRACE, "Cache miss with guid %s", guid.toHex().c_str());
                return ADObject(static_cast<ADObjectImpl*>(nullptr));
            }
            // Only the image's header is read here; attributes on demand.
            ADObject object = adoptValue(value, this);
            if (traceEnabled(logger)) {
                logger->log(Logger::TRACE, __FILE__, __LINE__, __func__, "Cache hit with guid %s%s",
                            guid.toHex().c_str(), negativeForLog(object) ? " (neg)" : "");
            }
            return object;
        } catch (const IOException&) {
            VEXO_LOG(logger, Logger::DEBUG, "%s: IO exception", m_name.c_str());
        }
    }
    // Outside the store's mutex: disabling takes the index lock first.
    disable();
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

ADObjectList VexoCache::fetch(const GuidList& guids)
{
    ADObjectList found;
    const std::size_t count = guids.size();
    std::unique_ptr<GuidBytes, FreeDeleter> array(guids.toArray());
    for (std::size_t i = 0; i < count && array; ++i) {
        ADObject object = fetch(Guid(array.get()[i]));
        if (object)
            found->push_back(object);
    }
    return found;
}

ADObjectList VexoCache::fetch(const std::list<std::string>& guids)
{
    ADObjectList found;
    for (const std::string& text : guids) {
        ADObject object = fetch(Guid(guidFromString(text)));
        if (object)
            found->push_back(object);
    }
    return found;
}

void VexoCache::store(ADObject& object)
{
    const LoggerPtr& logger = cacheLogger();
    if (outOfService("VexoCache::store"))
        return;
    checkNullObject(object);
    if (object.getGuid().isNull()) {
        VEXO_LOG(logger, Logger::TRACE, "Cache rejected null guid");
        return;
    }
    VEXO_LOG(logger, Logger::DEBUG, "Cache store %s : update indexes %s", extendedDNForLog(object).c_str(),
             object.isIndexed() ? "No" : "Yes");
    {
        // The indexes change together with the record.
        Lock indexLock(cacheIndexLock());
        if (m_objectHelper != nullptr && !m_objectHelper->checkIndexed(object)) {
            m_objectHelper->index(object);
            object.setIndexed(true);
        }
        update(object);
    }
    checkNullObject(object);
    object.get()->m_cache = this;
}

void VexoCache::store(const ADObjectList& objects)
{
    if (!objects)
        return;
    VEXO_LOG(cacheLogger(), Logger::TRACE, "Cache store object list %d objects", static_cast<int>(objects->size()));
    for (ADObject object : *objects)
        store(object);
}

void VexoCache::update(ADObject& object)
{
    const LoggerPtr& logger = cacheLogger();
    // Before the store's mutex, keeping the index lock first (recover may
    // rebuild the file).
    recover();
    {
        Lock lock(m_store->mutex());
        if (outOfService("VexoCache::update"))
            return;
        if (traceEnabled(logger)) {
            logger->log(Logger::TRACE, __FILE__, __LINE__, __func__, "VexoCache::update: %s %s", m_name.c_str(),
                        extendedDNForLog(object).c_str());
        }
        checkNullObject(object);
        const Guid key = recordGuid(object);
        const ADSerializer* image = object.getSerialized();
        try {
            m_store->store(guidKey(key), DBData{image->size(), const_cast<uint8_t*>(image->buffer())}, true);
            touchRecord(key);
            return;
        } catch (const IOException&) {
            VEXO_LOG(logger, Logger::DEBUG, "%s: IO exception", m_name.c_str());
        }
    }
    disable();
}

void VexoCache::storeUpdateAttrs(ADObject& object, const std::vector<std::string>& names, bool updateOnly)
{
    const LoggerPtr& logger = cacheLogger();
    Lock mergeLock(attributeMergeLock());
    const std::string altKey = firstValue(object, "_AltKey");
    Guid guid;
    if (!altKey.empty()) {
        VEXO_LOG(logger, Logger::DEBUG, "storeUpdateAttrs: get the object's GUID from alternate key");
        guid = Guid(guidFromString(altKey));
    } else {
        guid = object.getGuid();
    }
    VEXO_LOG(logger, Logger::DEBUG, "storeUpdateAttrs: the object GUID: %s", guid.toHex().c_str());
    ADObject cached = fetch(guid);
    if (!isEmptyObject(cached)) {
        VEXO_LOG(logger, Logger::DEBUG, "storeUpdateAttrs in cache %s", dnForLog(object).c_str());
        for (const std::string& name : names) {
            if (object.attributeExists(name, false)) {
                ADAttribute& target = cached[name];
                target = object[name];
                // A value taken from another object's image is new to this
                // one: the record must be written again, not its old image.
                target.m_serialized = false;
                target.m_dirty = true;
            } else {
                cached.removeAttribute(name);
            }
        }
        if (updateOnly)
            update(cached);
        else
            store(cached);
        return;
    }
    VEXO_LOG(logger, Logger::DEBUG, "storeUpdateAttrs not in cache %s", dnForLog(object).c_str());
    if (updateOnly)
        update(object);
    else
        store(object);
}

void VexoCache::flush(ADObject& object)
{
    const LoggerPtr& logger = cacheLogger();
    // The record and the helper's indexes change together.
    Lock indexLock(cacheIndexLock());
    Lock lock(m_store->mutex());
    if (outOfService("VexoCache::flush"))
        return;
    if (!isEmptyObject(object) && traceEnabled(logger)) {
        logger->log(Logger::TRACE, __FILE__, __LINE__, __func__, "Cache (s)object flushed %s, %s",
                    object.getGuid().toHex().c_str(), dnForLog(object).c_str());
    }
    checkNullObject(object);
    try {
        const Guid guid = object.getGuid();
        if (!guid.isNull()) {
            m_store->erase(guidKey(guid));
            touchRecord(guid);
        }
        if (m_objectHelper != nullptr)
            m_objectHelper->clearIndexes(object);
    } catch (const IOException&) {
        VEXO_LOG(logger, Logger::DEBUG, "%s: IO exception", m_name.c_str());
        disable();
    }
}

void VexoCache::flush(const Guid& guid)
{
    if (guid.isNull())
        return;
    ADObject object = fetch(guid);
    if (object)
        flush(object);
}

void VexoCache::flush(const ADObjectList& objects)
{
    if (!objects)
        return;
    for (ADObject object : *objects)
        flush(object);
}

}  // namespace vexo
