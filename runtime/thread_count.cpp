#include "runtime/thread_count.h"

#include <atomic>

#include "runtime/mutex.h"
#include "runtime/no_destructor.h"

namespace vexo {

namespace {

std::atomic<int> g_liveThreads{0};

}  // namespace

Mutex& threadCountMutex() {
    static NoDestructor<Mutex> mutex;
    return mutex.get();
}

// Built during static initialisation so that the first raise never races
// with the mutex's own construction.
[[maybe_unused]] static Mutex& g_threadCountMutexInit = threadCountMutex();

int liveThreadCount() noexcept { return g_liveThreads.load(std::memory_order_acquire); }

void setThreadCount(bool flag) {
    // While the counter is 0 this Lock holds nothing: the first raise relies
    // on no other thread running yet.
    Lock guard(threadCountMutex());
    if (flag) {
        g_liveThreads.fetch_add(1, std::memory_order_acq_rel);
    } else {
        g_liveThreads.store(0, std::memory_order_release);
    }
}

void adjustThreadCount(int delta) {
    Lock guard(threadCountMutex());
    g_liveThreads.fetch_add(delta, std::memory_order_acq_rel);
}

}  // namespace vexo
