// bench-depends: vexo_kq_front vexo_kq vexo vexo_testmounts
// The reader front: sam::GetSysRights for one user on the live store,
// through the pool (one reader made once and reused) against the same call
// with the pool emptied before each (a new reader, its connection and
// statements, every time); and sam::Enabled in a hierarchical zone. Target:
// the pooled call takes at most a quarter of the unpooled one.
// Needs root: "/var/tolvenor" is a tmpfs in a private mount namespace of
// the benchmark's own.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>

#include "bench/private_tolvenor.h"
#include "kq/kqcache.h"
#include "kq/samreader.h"
#include "objecthelper/sam_hooks.h"
#include "objecthelper/zonehier.h"

namespace {

using namespace vexo;

const char* const kUser = "cn=alice,cn=users,dc=example,dc=com";

// Empty when the store is in place, else why not.
const std::string& storeProblem()
{
    static const std::string problem = []() -> std::string {
        if (!bench::privateTolvenorProblem().empty())
            return bench::privateTolvenorProblem();
        ZoneHierarchy::instance().hierarchical = true;
        (void)::unlink(sam::kKQCachePath);
        auto store = sam::KQCache::Open(sam::kKQCachePath, sam::KQCache::READWRITE);
        store->exec("insert into role values (1,'r1',NULL,11,NULL,NULL,'cn=r1',NULL,1);"
                    "insert into role values (2,'r2',NULL,23,NULL,NULL,'cn=r2',NULL,1);"
                    "insert into assignment values (1,1,'u','" + std::string(kUser) + "',NULL,NULL,NULL);");
        if (!store->close())
            return "the store was not written";
        return {};
    }();
    return problem;
}

ADObject user()
{
    ADObject alice;
    alice["_objectCategory"] = std::string("Person");
    alice["_dn"] = std::string(kUser);
    return alice;
}

void sysRights(benchmark::State& state, bool emptyPool)
{
    if (!storeProblem().empty()) {
        state.SkipWithError(storeProblem().c_str());
        return;
    }
    ADObject alice = user();
    for (auto _ : state) {
        if (emptyPool) {
            sam::storeLock.writeLock();
            sam::SamReader::Reload();
            sam::storeLock.writeUnlock();
        }
        uint32_t rights = 0;
        bool visible = false;
        benchmark::DoNotOptimize(sam::GetSysRights(alice, rights, visible, false));
        benchmark::DoNotOptimize(rights);
    }
}

void BM_SysRightsPooled(benchmark::State& state) { sysRights(state, false); }
void BM_SysRightsNewReaderEach(benchmark::State& state) { sysRights(state, true); }

void BM_EnabledHierarchical(benchmark::State& state)
{
    if (!storeProblem().empty()) {
        state.SkipWithError(storeProblem().c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(sam::Enabled());
}

BENCHMARK(BM_SysRightsPooled)->Iterations(1000);
BENCHMARK(BM_SysRightsNewReaderEach)->Iterations(1000);
BENCHMARK(BM_EnabledHierarchical);

}  // namespace
