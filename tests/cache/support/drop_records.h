// The cache's tests write many WARN and INFO records (every disabled cache
// switches the process to no-cache mode): none of them may reach the
// machine's syslog. Included by every cache test program; a RecordCapture
// diverts records to itself and puts this sink back afterwards.
#pragma once

#include "runtime/log_destination.h"

namespace vexo::test {

inline void dropCacheTestRecord(int, const char*) {}

inline const bool cacheTestRecordsDropped = (setMessageWriter(&dropCacheTestRecord), true);

}  // namespace vexo::test
