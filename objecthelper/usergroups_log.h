// The membership code's records name the unit and the operation that
// wrote them, whichever file holds it.
#pragma once

#include "runtime/log.h"

namespace vexo {

inline LoggerPtr userGroupsLogger() { return getLogger("base.objecthelper.user.groups"); }

}  // namespace vexo

#define GROUPS_LOG(function, level, ...)                                                              \
    do {                                                                                              \
        const ::vexo::LoggerPtr groupsLogRef_ = ::vexo::userGroupsLogger();                           \
        if (groupsLogRef_ && groupsLogRef_->isLevelEnabled(level))                                    \
            groupsLogRef_->log((level), "base/objecthelper/usergroupsoh", __LINE__, (function), __VA_ARGS__); \
    } while (0)
