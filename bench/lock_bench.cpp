// Cost of the scope guard: free in single-threaded mode (one comparison), a
// real uncontended lock once threads exist.
#include <benchmark/benchmark.h>

#include "runtime/mutex.h"
#include "runtime/thread_count.h"

namespace {

void BM_LockSingleThreaded(benchmark::State& state) {
    vexo::setThreadCount(false);
    vexo::Mutex mutex;
    for (auto _ : state) {
        vexo::Lock guard(mutex);
        benchmark::DoNotOptimize(guard.locked());
    }
}
BENCHMARK(BM_LockSingleThreaded);

void BM_LockThreadedUncontended(benchmark::State& state) {
    vexo::setThreadCount(true);
    vexo::Mutex mutex;
    for (auto _ : state) {
        vexo::Lock guard(mutex);
        benchmark::DoNotOptimize(guard.locked());
    }
    vexo::setThreadCount(false);
}
BENCHMARK(BM_LockThreadedUncontended);

}  // namespace
