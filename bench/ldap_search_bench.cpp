// bench-depends: vexo_binding vexo_testsupport
// Searching the lab's slapd through LDAPBinding: entries per second of a
// one-shot search and of a paged walk over the same 2500 entries, and the
// peak heap growth of each (a paged walk holds one page at a time).
// Needs the lab: sudo scripts/lab exec build/bench/ldap_search_bench.
// Elsewhere every case says so and skips.
#include <benchmark/benchmark.h>

#include "bench/made_once.h"
#include "binding/ldapbind.h"
#include "tests/support/lab.h"

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

// The C++ heap in use and its high-water mark (object lists, attributes and
// their strings; libldap's own buffers are C allocations and not counted).
namespace {
std::atomic<long long> g_heapInUse{0};
std::atomic<long long> g_heapPeak{0};

void* counted(std::size_t size)
{
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    const long long now = g_heapInUse += static_cast<long long>(malloc_usable_size(p));
    long long peak = g_heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
}

void uncounted(void* p) noexcept
{
    if (p == nullptr)
        return;
    g_heapInUse -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return counted(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return counted(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }

namespace {

using vexo::test::Lab;

constexpr const char* kAdmin = "cn=admin,dc=ldaplab,dc=test";
constexpr const char* kBulk = "ou=bulk,dc=ldaplab,dc=test";
constexpr const char* kFilter = "(objectClass=organizationalRole)";
constexpr int kEntries = 2500;
constexpr int kPageSize = 100;
const char* const kAttrs[] = {"cn", "description", nullptr};

// slapd with 2500 entries under ou=bulk, and a binding bound as the root DN
// (no size limit). Made once; slapd stops when the program ends.
struct Directory {
    Lab lab;
    Lab::Service slapd;
    std::unique_ptr<LDAPBinding> binding;

    Directory() : lab(Lab::fromEnvironment()), slapd(lab, "slapd")
    {
        binding = std::make_unique<LDAPBinding>();
        binding->setServer(lab.slapdIp());
        binding->connectToServer(lab.slapdIp());
        const vexo::Shredder password = Lab::readSecret(lab.slapdPasswordFile());
        binding->simpleBind(kAdmin, password.c_str());
        vexo::ADObject ou{std::string(kBulk)};
        ou["objectClass"] = vexo::ADValues{"organizationalUnit"};
        ou["ou"] = "bulk";
        binding->add(ou);
        char cn[16];
        for (int i = 0; i < kEntries; ++i) {
            std::snprintf(cn, sizeof(cn), "p%04d", i);
            vexo::ADObject entry("cn=" + std::string(cn) + "," + kBulk);
            entry["objectClass"] = vexo::ADValues{"organizationalRole"};
            entry["cn"] = cn;
            entry["description"] = std::string(64, 'd');
            binding->add(entry);
        }
    }
};

// The directory, or null when there is none (the case then skips, saying
// why).
Directory* directory(benchmark::State& state) { return vexo::bench::madeOnceOrSkip<Directory>(state, "ldap_search_bench"); }

std::size_t oneShot(LDAPBinding& binding)
{
    vexo::ADObjectList found = binding.search(kFilter, kBulk, kAttrs, 1, 0, false, false);
    return found->size();
}

std::size_t pagedWalk(LDAPBinding& binding, int& pages)
{
    std::size_t seen = 0;
    pages = 0;
    auto list = binding.pagedSearch(kPageSize, kFilter, kBulk, kAttrs, false);
    for (;;) {
        ++pages;
        seen += list->objects->size();
        if (list->lastPage)
            return seen;
        vexo::fetchNextPage(list);
    }
}

void oneShotSearch(benchmark::State& state)
{
    Directory* dir = directory(state);
    if (dir == nullptr)
        return;
    for (auto _ : state) {
        if (oneShot(*dir->binding) != static_cast<std::size_t>(kEntries)) {
            state.SkipWithError("the search did not return every entry");
            return;
        }
    }
    state.counters["entries_per_s"] = benchmark::Counter(kEntries, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(oneShotSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

void pagedSearch(benchmark::State& state)
{
    Directory* dir = directory(state);
    if (dir == nullptr)
        return;
    int pages = 0;
    for (auto _ : state) {
        if (pagedWalk(*dir->binding, pages) != static_cast<std::size_t>(kEntries)) {
            state.SkipWithError("the walk did not return every entry");
            return;
        }
    }
    state.counters["entries_per_s"] = benchmark::Counter(kEntries, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["pages"] = pages;
}
BENCHMARK(pagedSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak growth of the C++ heap while the result is held: the one-shot list
// of all entries against the 25-page walk.
void peakHeap(benchmark::State& state)
{
    Directory* dir = directory(state);
    if (dir == nullptr)
        return;
    long long oneShotPeak = 0;
    long long pagedPeak = 0;
    int pages = 0;
    for (auto _ : state) {
        long long start = g_heapInUse.load();
        g_heapPeak = start;
        oneShot(*dir->binding);
        oneShotPeak = g_heapPeak.load() - start;

        start = g_heapInUse.load();
        g_heapPeak = start;
        pagedWalk(*dir->binding, pages);
        pagedPeak = g_heapPeak.load() - start;
    }
    state.counters["oneshot_peak_kib"] = static_cast<double>(oneShotPeak) / 1024.0;
    state.counters["paged_peak_kib"] = static_cast<double>(pagedPeak) / 1024.0;
    state.counters["paged_vs_oneshot"] = oneShotPeak > 0 ? static_cast<double>(pagedPeak) / oneShotPeak : 0;
    state.counters["pages"] = pages;
}
BENCHMARK(peakHeap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
