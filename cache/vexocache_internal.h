// Helpers shared by the directory object cache's sources.
#pragma once

#include <string>

#include "adobject/adobject.h"
#include "cache/dbstore.h"
#include "cache/dbstore_internal.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "wire/guid.h"

namespace vexo {

class VexoCache;

// Looked up once per thread: a lookup by name costs more than a cache hit's
// own work.
inline const LoggerPtr& cacheLogger()
{
    static thread_local const LoggerPtr logger = getLogger("base.cache");
    return logger;
}

inline bool traceEnabled(const LoggerPtr& logger) { return logger && logger->isLevelEnabled(Logger::TRACE); }

// The 16-byte key of a GUID, over the GUID's own bytes (valid while it lives).
inline DBData guidKey(const Guid& guid)
{
    return DBData{16, const_cast<uint8_t*>(guid.data())};
}

// The first value of an attribute, "" when it has none; never adds the
// attribute to the object.
inline std::string firstValue(ADObject& object, const std::string& name)
{
    if (!object.attributeExists(name, true))
        return {};
    const ADAttribute& attribute = object[name];
    return attribute.empty() ? std::string() : attribute.m_values.front();
}

// Log texts never fail on a damaged image: turning on a log level must not
// change what an operation does.
inline std::string dnForLog(ADObject& object)
{
    try {
        return firstValue(object, "_dn");
    } catch (const BadDataException&) {
        return {};
    }
}

inline std::string extendedDNForLog(ADObject& object)
{
    try {
        return object.extendedDN();
    } catch (const BadDataException&) {
        return "<GUID=" + object.getGuid().toHex() + ">;";
    }
}

inline bool negativeForLog(ADObject& object)
{
    try {
        return object.attributeExists("_negativeResponse", false);
    } catch (const BadDataException&) {
        return false;
    }
}

// An object over a value the store handed out; the object frees it (also
// when it cannot be built).
inline ADObject adoptValue(DBData& value, VexoCache* cache)
{
    DBBuffer guard(value.data);
    ADObject object(value.size, value.data, true, cache);
    guard.release();
    value.data = nullptr;
    return object;
}

}  // namespace vexo
