// bench-depends: vexo_audit
// Cost of one audit event with only the syslog target enabled and its
// record level switched off (the level test decides late, so the event is
// still validated, completed and rendered), with the operator-new
// allocations per event; and the catalogue lookup.
#include <benchmark/benchmark.h>

#include "audit/audit_event_catalogue.h"
#include "audit/audit_trail_internal.h"
#include "audit/audit_trail_zq_libloader.h"
#include "runtime/log.h"
#include "runtime/log_destination.h"
#include "runtime/properties.h"
#include "runtime/setting.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

namespace {

std::atomic<long> g_allocations{0};

void discardRecord(int, const char*) {}

// Records go nowhere; no machine path is read: the library path and the
// data directory point into a directory of our own.
void quietAudit()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    vexo::setMessageWriter(&discardRecord);
    char pattern[] = "/tmp/audit-bench-XXXXXX";
    const char* dir = mkdtemp(pattern);
    // Removed again at exit.
    static struct Cleanup {
        std::string path;
        ~Cleanup()
        {
            std::error_code ignored;
            if (!path.empty())
                std::filesystem::remove_all(path, ignored);
        }
    } cleanup{dir ? dir : ""};
    static vexo::ScopedZqLibPath path(std::string(dir ? dir : "/nonexistent") + "/zuriveriz.so");
    vexo::chgDataDir(std::string(dir ? dir : "/nonexistent") + "/");
    vexo::Properties& props = vexo::Props();
    props.put("audittrail.targets", "2");
    props.put("log.client.audittrail", "WARN");
    vexo::Logger::ReconfigureLevels(props);
}

void BM_SetAuditTrailEventTicket(benchmark::State& state)
{
    quietAudit();
    struct timeval when {};
    when.tv_sec = 1700000000;
    long before = g_allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        int rc = SetAuditTrailEvent("Vorantis Suite", "elevo", 2, &when, "m", "alice", nullptr, nullptr, 4242,
                                    AUDIT_PARAM_UTF8STRING, "T-1001", AUDIT_PARAM_END);
        benchmark::DoNotOptimize(rc);
    }
    long made = g_allocations.load(std::memory_order_relaxed) - before;
    state.counters["allocs_per_event"] =
        benchmark::Counter(static_cast<double>(made) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SetAuditTrailEventTicket);

void BM_FindAuditEventDefinition(benchmark::State& state)
{
    for (auto _ : state) {
        auto found = vexo::findAuditEventDefinition("Vashtrel Advanced Monitoring", 401);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FindAuditEventDefinition);

}  // namespace

// Counts every operator-new allocation of the program (the parameter
// buffers come from malloc and are one per parameter).
__attribute__((noinline)) void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

__attribute__((noinline)) void operator delete(void* block) noexcept { std::free(block); }

__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept { std::free(block); }
