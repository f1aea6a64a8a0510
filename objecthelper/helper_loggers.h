// The object helpers' channels, each shared by the sources that write on it.
#pragma once

#include "runtime/log.h"

namespace vexo::objecthelper_detail {

inline LoggerPtr helperLogger() { return getLogger("base.objecthelper"); }
inline LoggerPtr adLogger() { return getLogger("base.objecthelper.ad"); }
inline LoggerPtr userLogger() { return getLogger("base.objecthelper.user"); }
inline LoggerPtr groupLogger() { return getLogger("base.objecthelper.group"); }
inline LoggerPtr netgroupLogger() { return getLogger("base.objecthelper.netgroup"); }
inline LoggerPtr hierarchyLogger() { return getLogger("base.zonehier"); }
inline LoggerPtr schemaLogger() { return getLogger("base.schema"); }
inline LoggerPtr overrideLogger() { return Logger::GetThreadPrivateLogger("daemon.override"); }
inline LoggerPtr nssLogger() { return Logger::GetThreadPrivateLogger("daemon.nss_utils"); }

}  // namespace vexo::objecthelper_detail
