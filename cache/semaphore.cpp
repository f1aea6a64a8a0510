// The paged-search semaphore's give-back.
#include "cache/cache.h"

namespace vexo {

void Semaphore::giveBack()
{
    Lock lock(mutex);
    // Waiters wait only while no unit is free.
    if (count++ == 0)
        mutex.broadcast();
}

}  // namespace vexo
