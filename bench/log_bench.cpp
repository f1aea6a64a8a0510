// Cost of a log call below the channel's level (the level test only) and of
// a written record, with the heap allocations made per call, which should be
// 0: records are built in stack buffers.
#include <benchmark/benchmark.h>

#include "runtime/log.h"
#include "runtime/log_destination.h"
#include "runtime/properties.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_allocations{0};

void discardRecord(int, const char*) {}

// Records go nowhere, never to the machine's syslog.
vexo::LoggerPtr quietChannel(const char* name)
{
    vexo::setMessageWriter(&discardRecord);
    vexo::Properties defaults;
    vexo::Logger::ReconfigureLevels(defaults);
    return vexo::Logger::GetLogger(name);
}

void reportAllocations(benchmark::State& state, long before)
{
    long made = g_allocations.load(std::memory_order_relaxed) - before;
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(made) / static_cast<double>(state.iterations()));
}

void BM_LogBelowLevel(benchmark::State& state)
{
    vexo::LoggerPtr logger = quietChannel("bench.below");
    long before = g_allocations.load(std::memory_order_relaxed);
    for (auto _ : state)
        logger->log(vexo::Logger::DEBUG, __FILE__, __LINE__, __func__, "value %d of %s", 42, "something");
    reportAllocations(state, before);
}
BENCHMARK(BM_LogBelowLevel);

void BM_LogWrittenRecord(benchmark::State& state)
{
    vexo::LoggerPtr logger = quietChannel("bench.written");
    logger->setShowMore(7);
    long before = g_allocations.load(std::memory_order_relaxed);
    for (auto _ : state)
        logger->log(vexo::Logger::INFO, __FILE__, __LINE__, __func__, "value %d of %s", 42, "something");
    reportAllocations(state, before);
}
BENCHMARK(BM_LogWrittenRecord);

}  // namespace

// Counts every heap allocation of the program.
__attribute__((noinline)) void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

__attribute__((noinline)) void operator delete(void* block) noexcept
{
    std::free(block);
}

__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
