// The paged-search semaphore's give-back.
#include "cache/cache.h"

#include "runtime/thread_count.h"

#include <time.h>

namespace vexo {

void Semaphore::giveBack()
{
    Lock lock(mutex);
    // Waiters wait only while no unit is free.
    if (count++ == 0)
        mutex.broadcast();
}

bool Semaphore::take(int waitMs)
{
    struct timespec deadline {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const long ms = waitMs > 0 ? waitMs : 0;
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1000000000L;
    }
    Lock lock(mutex);
    // Alone in the process nobody can give a unit back while we wait.
    if (!threadsExist() && count <= 0)
        return false;
    while (count <= 0) {
        if (!mutex.wait(deadline) && count <= 0)
            return false;
    }
    --count;
    return true;
}

}  // namespace vexo
