// The audit trail's channels, shared by the sources that write on them.
#pragma once

#include "runtime/log.h"

namespace vexo::audit_detail {

// The trail itself: records, targets and their settings.
inline LoggerPtr internalLog() { return Logger::GetThreadPrivateLogger("audittrail.internal"); }

// The plugin that hands events to the monitoring library.
inline LoggerPtr pluginLog() { return Logger::GetThreadPrivateLogger("audittrail.plugin"); }

}  // namespace vexo::audit_detail
