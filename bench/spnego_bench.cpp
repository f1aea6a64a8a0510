// bench-depends: vexo_krb5
// Building a SPNEGO token costs one allocation into an empty vector and none
// into a reserved one; decoding returns a range of the input (no copy of the
// mechanism token).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "krb5/spnego.h"

using namespace vexo;

#if defined(__GNUC__) && !defined(__clang__)
// The replacement pair below is consistent; GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

std::atomic<long> g_news{0};

}  // namespace

// Counts heap allocations through operator new.
void* operator new(std::size_t size) {
    g_news.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

static void BM_BuildIntoEmpty(benchmark::State& state) {
    const std::vector<uint8_t> token(static_cast<size_t>(state.range(0)), 0x42);
    long allocations = 0;
    for (auto _ : state) {
        std::vector<uint8_t> out;
        const long before = g_news.load();
        spnegoWrapNegTokenInit(static_cast<int>(token.size()), token.data(), out, SPNEGO_KERBEROS);
        allocations += g_news.load() - before;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["allocs_per_token"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BuildIntoEmpty)->Arg(3)->Arg(2048);

static void BM_BuildIntoReserved(benchmark::State& state) {
    const std::vector<uint8_t> token(static_cast<size_t>(state.range(0)), 0x42);
    std::vector<uint8_t> out;
    out.reserve(token.size() + 128);
    long allocations = 0;
    for (auto _ : state) {
        out.clear();
        const long before = g_news.load();
        spnegoWrapApReq(static_cast<int>(token.size()), token.data(), out, true);
        allocations += g_news.load() - before;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["allocs_per_token"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BuildIntoReserved)->Arg(3)->Arg(2048);

static void BM_DecodeNegTokenInit(benchmark::State& state) {
    // A framed Kerberos token of about 2 KiB inside a NegTokenInit.
    std::vector<uint8_t> apReq(2048, 0);
    apReq[0] = 0x6e;
    apReq[1] = 0x82;
    apReq[2] = 0x07;
    apReq[3] = 0xfc;
    std::vector<uint8_t> framed;
    spnegoWrapApReq(static_cast<int>(apReq.size()), apReq.data(), framed, false);
    for (auto _ : state) {
        int len = 0;
        const unsigned char* at = nullptr;
        spnegoUnWrap(static_cast<int>(framed.size()), framed.data(), &len, &at, SPNEGO_KERBEROS);
        benchmark::DoNotOptimize(at);
    }
}
BENCHMARK(BM_DecodeNegTokenInit);
