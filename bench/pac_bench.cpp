// bench-depends: vexo_krb5
// Decoding the logon information of a large PAC (1000 group RIDs, 200
// extra SIDs): time and heap allocations per decode. The readers copy
// nothing; what allocates is the decoded strings and SIDs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "krb5/pac.h"
#include "tests/krb5/unit/pac_builder.h"

#if defined(__GNUC__) && !defined(__clang__)
// The replacement pair below is consistent; GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

std::atomic<long> g_news{0};

std::string largeLogonInfo()
{
    vexo::test::LogonRecord s;
    s.strings[0] = u"labuser";
    s.strings[1] = u"Lab User";
    s.strings[6] = u"DC1";
    s.strings[7] = u"VEXOLAB";
    s.userId = 1105;
    s.primaryGroupId = 513;
    for (uint32_t rid = 0; rid < 1000; ++rid)
        s.groups.emplace_back(10000 + rid, 7);
    s.userFlags = 0x220;
    s.domainSid = "S-1-5-21-1-2-3";
    for (int i = 0; i < 200; ++i)
        s.extraSids.push_back({"S-1-5-21-9-9-9-" + std::to_string(20000 + i), 7});
    return vexo::test::buildLogonInfo(s);
}

}  // namespace

// Counts heap allocations through operator new.
void* operator new(std::size_t size)
{
    g_news.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

static void BM_DoLogonInfoLarge(benchmark::State& state)
{
    const std::string bytes = largeLogonInfo();
    const std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    long allocations = 0;
    size_t groups = 0;
    for (auto _ : state) {
        vexo::PacInfo info;
        const long before = g_news.load();
        vexo::pac::Buffer f(static_cast<int32_t>(copy.size()), copy.data(), true);
        vexo::DoLogonInfo(f, info, false);
        allocations += g_news.load() - before;
        groups = info.groupSids.size();
        benchmark::DoNotOptimize(info.groupSids.data());
    }
    state.counters["groups"] = static_cast<double>(groups);
    state.counters["allocs_per_decode"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DoLogonInfoLarge);
