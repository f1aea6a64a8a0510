// What the group member walk's units share: their channels, records that
// name the operation which wrote them whichever file holds it, and the
// batch size of member searches.
#pragma once

#include <cstddef>

#include "runtime/log.h"

namespace vexo {

inline LoggerPtr groupWalkLogger() { return getLogger("base.objecthelper.group"); }
inline LoggerPtr groupMarkerLogger() { return getLogger("base.objecthelper.group.marker"); }
inline LoggerPtr groupDiagLogger() { return getLogger("base.objecthelper.group", true); }

// "agentrix.fetch.object.count"; a count below 1 would never move a batch
// loop on: the default (100) instead.
std::size_t fetchBatchSize();

}  // namespace vexo

#define GROUP_LOG(logger, function, level, ...)                                                           \
    do {                                                                                                  \
        const ::vexo::LoggerPtr groupLogRef_ = (logger);                                                  \
        if (groupLogRef_ && groupLogRef_->isLevelEnabled(level))                                          \
            groupLogRef_->log((level), "base/objecthelper/groupobjecthelper", __LINE__, (function), __VA_ARGS__); \
    } while (0)
