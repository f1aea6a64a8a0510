// bench-depends: vexo_adobject
// One-attribute lookups in cached images against a full expansion, the
// image writer, and reuse of an unchanged image.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "adobject/adobject.h"

using namespace vexo;

#if defined(__GNUC__) && !defined(__clang__)
// The replacement pair below is consistent; GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

std::atomic<long> g_news{0};

std::string imageOf(int attributes) {
    ADObject o;
    for (int i = 0; i < attributes; ++i) o["attribute" + std::to_string(i)] = "value" + std::to_string(i);
    ADSerializer* s = o.getSerialized();
    return std::string(reinterpret_cast<const char*>(s->buffer()), s->size());
}

}  // namespace

// Counts heap allocations through operator new.
void* operator new(std::size_t size) {
    g_news.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

static void BM_LookupOne(benchmark::State& state) {
    std::string image = imageOf(static_cast<int>(state.range(0)));
    const std::string name = "attribute" + std::to_string(state.range(0) / 2);
    long allocations = 0;
    for (auto _ : state) {
        ADObject o(image.size(), image.data(), false, nullptr);
        long before = g_news.load();
        benchmark::DoNotOptimize(&o[name]);
        allocations += g_news.load() - before;
    }
    state.counters["allocs_per_lookup"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LookupOne)->Arg(16)->Arg(64)->Arg(256);

static void BM_Deserialize(benchmark::State& state) {
    std::string image = imageOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ADObject o(image.size(), image.data(), false, nullptr);
        o.deserialize();
        benchmark::DoNotOptimize(o.attributes().size());
    }
}
BENCHMARK(BM_Deserialize)->Arg(16)->Arg(64)->Arg(256);

static void BM_BuildSerialized(benchmark::State& state) {
    ADObject o;
    for (int i = 0; i < 64; ++i) o["attribute" + std::to_string(i)] = "value" + std::to_string(i);
    long images = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        auto s = o.buildSerialized();
        ++images;  // one malloc'd buffer per image, of the exact size
        bytes = s->size();
        benchmark::DoNotOptimize(s.get());
    }
    state.counters["image_allocations"] = benchmark::Counter(static_cast<double>(images), benchmark::Counter::kAvgIterations);
    state.counters["image_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildSerialized);

static void BM_GetSerializedUnchanged(benchmark::State& state) {
    std::string image = imageOf(64);
    ADObject o(image.size(), image.data(), false, nullptr);
    ADSerializer* first = o.getSerialized();
    long allocations = 0, rebuilds = 0;
    for (auto _ : state) {
        long before = g_news.load();
        ADSerializer* s = o.getSerialized();
        allocations += g_news.load() - before;
        rebuilds += s != first ? 1 : 0;
        benchmark::DoNotOptimize(s);
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.counters["rebuilds"] = static_cast<double>(rebuilds);
}
BENCHMARK(BM_GetSerializedUnchanged);
