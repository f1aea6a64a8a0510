// The two process-wide locks of the directory cache, shared by all caches.
// Lock order: attribute-merge lock, index lock, a store's mutex, the
// no-cache switch's mutex, the open-store list mutex.
#pragma once

#include "runtime/mutex.h"

namespace vexo {

// Held while a cache changes a record together with the object helper's
// indexes (storing and flushing objects, rebuilding the file). The object
// helpers write their index state under it too.
Mutex& cacheIndexLock();

// Held across the fetch, merge and write of storeUpdateAttrs.
Mutex& attributeMergeLock();

}  // namespace vexo
