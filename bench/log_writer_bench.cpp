// The background writer and the memory ring: a record posted to the running
// writer from 1 and 4 threads, with the heap allocations per record (one
// block holds the message and its shared pointer's count); a ring write,
// which allocates nothing; and run-queue post-and-run throughput.
#include <benchmark/benchmark.h>

#include "runtime/log.h"
#include "runtime/log_destination.h"
#include "runtime/log_writer.h"
#include "runtime/properties.h"
#include "runtime/runqueue.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

std::atomic<long> g_allocations{0};

void discardRecord(int, const char*) {}

void reportAllocations(benchmark::State& state, long before, long perIterations)
{
    long made = g_allocations.load(std::memory_order_relaxed) - before;
    state.counters["allocs_per_record"] =
        benchmark::Counter(static_cast<double>(made) / static_cast<double>(perIterations));
}

// The writer, started once for the program; records go nowhere.
vexo::LoggerPtr runningWriter()
{
    static vexo::LoggerPtr logger = [] {
        vexo::setMessageWriter(&discardRecord);
        vexo::Props().put("logger.queue.size", "1048576");
        vexo::LoggerPtr channel = vexo::Logger::GetLogger("bench.writer");
        vexo::startThread(channel);
        return channel;
    }();
    return logger;
}

void BM_QueuedRecord(benchmark::State& state)
{
    vexo::LoggerPtr logger = runningWriter();
    long before = g_allocations.load(std::memory_order_relaxed);
    for (auto _ : state)
        logger->log(vexo::Logger::INFO, nullptr, 0, nullptr, "value %d of %s", 42, "something");
    if (state.thread_index() == 0)
        reportAllocations(state, before, state.iterations() * state.threads());
}
BENCHMARK(BM_QueuedRecord)->Threads(1)->Threads(4);

void BM_RingWrite(benchmark::State& state)
{
    vexo::Props().put("logger.memory.bufsize", "128");
    vexo::CircularBuffer ring;
    ring.setActivated(true);
    ring.init(vexo::Logger::GetLogger("bench.ring"));
    const char* record = "INFO  bench.ring a record of ordinary length with a number 42";
    long before = g_allocations.load(std::memory_order_relaxed);
    for (auto _ : state)
        ring.write(record);
    reportAllocations(state, before, state.iterations());
}
BENCHMARK(BM_RingWrite);

class NoopTask : public vexo::QueueAble {
public:
    void run() override { benchmark::ClobberMemory(); }
};

void BM_RunQueuePostAndRun(benchmark::State& state)
{
    vexo::RunQueue queue("bench", 0);
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            queue.post(std::make_shared<NoopTask>());
        queue.runQueue(-1);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_RunQueuePostAndRun)->Arg(1)->Arg(64);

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
