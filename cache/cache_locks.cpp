#include "cache/cache_locks.h"

#include "runtime/no_destructor.h"

namespace vexo {

Mutex& cacheIndexLock()
{
    static NoDestructor<Mutex> lock;
    return *lock;
}

Mutex& attributeMergeLock()
{
    static NoDestructor<Mutex> lock;
    return *lock;
}

}  // namespace vexo
