// What the group member walk's units share: their channels, records that
// name the operation which wrote them whichever file holds it, and the
// batch size of member searches.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "cache/cacheops.h"
#include "adobject/entry_value.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

namespace vexo {

// What both walks read and test: "member" read from the directory (the
// attribute removed first) and not written; the domain-local security
// group type; the container of foreign principals.
inline constexpr CacheOps MEMBER_READ_OPS = 0x5;
inline constexpr uint32_t DOMAIN_LOCAL_SECURITY = 0x80000004;
inline constexpr const char* FSP_CONTAINER = "CN=ForeignSecurityPrincipals";

inline LoggerPtr groupWalkLogger() { return getLogger("base.objecthelper.group"); }
inline LoggerPtr groupMarkerLogger() { return getLogger("base.objecthelper.group.marker"); }
inline LoggerPtr groupDiagLogger() { return getLogger("base.objecthelper.group", true); }

// "agentrix.fetch.object.count"; a count below 1 would never move a batch
// loop on: the default (100) instead.
std::size_t fetchBatchSize();

// The first value, upper-cased, is "TRUE".
inline bool isTrueValue(ADObject& object, const char* name)
{
    return object.attributeExists(name, true) && toUpper(entryValue(object, name)) == "TRUE";
}

// Byte order, duplicates dropped; the attribute is marked modified.
inline void sortUniqueValues(ADAttribute& attribute)
{
    std::vector<std::string> values(attribute.m_values.begin(), attribute.m_values.end());
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    attribute = ADValues(values.begin(), values.end());
}

}  // namespace vexo

#define GROUP_LOG(logger, function, level, ...)                                                           \
    do {                                                                                                  \
        const ::vexo::LoggerPtr groupLogRef_ = (logger);                                                  \
        if (groupLogRef_ && groupLogRef_->isLevelEnabled(level))                                          \
            groupLogRef_->log((level), "base/objecthelper/groupobjecthelper", __LINE__, (function), __VA_ARGS__); \
    } while (0)
