// bench-depends: vexo vexo_testsupport
// A zone schema's enumeration walk against the paged search it walks:
//   10,000 user extension objects through ExtSchema::nextItem (pages of 100
//   from a scripted directory behind a caching binding, each entry handed
//   out as itself) against pagedSearch and nextPage over the same search,
//   reading each entry's DN (target: at most 1.3 times).
// The object cache lives in a fresh directory under $TMPDIR (else /tmp);
// the directory, the helpers and the agent are the unit tests' doubles.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/session_data.h"
#include "cache/vexocache.h"
#include "runtime/properties.h"
#include "tests/cache/support/helper_double.h"
#include "tests/schema/support/paged_zone.h"
#include "tests/support/netenv.h"

namespace {

using namespace vexo;
using namespace vexo::test;

constexpr int COUNT = 10000;
constexpr const char* BASE = "CN=Users,CN=z,CN=Zones,DC=vexo,DC=test";

class BenchZone {
public:
    BenchZone()
    {
        NoCacheMode::reset();
        Props().put("agentrix.paged.search.max", "100");
        m_cache.setObjectHelper(&helpers.ad);
        m_cache.open(m_dir.path() + "/dc.cache", 1);
        agent.dcCache = &m_cache;
        binding = std::make_unique<PagedCacheBinding>(&agent, entries, "VEXO.TEST");
        agent.domainBinding = binding.get();
        std::vector<ADObject> users;
        for (int n = 1; n <= COUNT; ++n)
            users.push_back(pagedEntry(n, zoneUserDN(n), {{"_UnixName", "u" + std::to_string(n)},
                                                          {"keywords", "uid:" + std::to_string(n)}}));
        entries->list(kUserFilter, std::move(users));
        schema = std::make_unique<WalkSchema>();
        schema->recordCategories = false;
    }
    ~BenchZone() { Props().put("agentrix.paged.search.max", ""); }
    BenchZone(const BenchZone&) = delete;
    BenchZone& operator=(const BenchZone&) = delete;

    HelperDouble helpers;
    WalkAgent agent;
    std::shared_ptr<PagedEntries> entries = std::make_shared<PagedEntries>();
    std::unique_ptr<PagedCacheBinding> binding;
    std::unique_ptr<WalkSchema> schema;

private:
    ScratchDir m_dir{"zone-enum-bench"};
    DBStore m_store;
    VexoCache m_cache{&m_store};
};

int walkSchema(BenchZone& zone)
{
    SessionData session;
    int walked = 0;
    for (ADObject item = zone.schema->nextItem(session, DS_USER); !isEmptyObject(item);
         item = zone.schema->nextItem(session, DS_USER)) {
        benchmark::DoNotOptimize(entryValue(item, "_dn"));
        ++walked;
    }
    return walked;
}

int walkPages(BenchZone& zone)
{
    const CacheOps ops = 7;
    int walked = 0;
    PagedObjectList list;
    zone.binding->pagedSearch(list, 100, kUserFilter, BASE, zone.schema->getEnumerationAttrs(DS_USER), 2, 0, ops,
                              true, false);
    for (;;) {
        for (ADObject& item : *list->objects) {
            benchmark::DoNotOptimize(entryValue(item, "_dn"));
            ++walked;
        }
        if (list->lastPage)
            break;
        zone.binding->nextPage(list, ops);
        if (list->objects->empty())
            break;
    }
    return walked;
}

// Both cases are measured once the first walk has filled the cache (the
// stores and their syncs are the same for both and would dominate).
void BM_SchemaNextItem(benchmark::State& state)
{
    BenchZone zone;
    (void)walkPages(zone);
    int walked = 0;
    for (auto _ : state)
        walked = walkSchema(zone);
    if (walked != COUNT)
        state.SkipWithError("the walk did not list every user");
}
BENCHMARK(BM_SchemaNextItem)->Unit(benchmark::kMillisecond);

void BM_PagesWalkedDirectly(benchmark::State& state)
{
    BenchZone zone;
    (void)walkPages(zone);
    int walked = 0;
    for (auto _ : state)
        walked = walkPages(zone);
    if (walked != COUNT)
        state.SkipWithError("the pages did not list every user");
}
BENCHMARK(BM_PagesWalkedDirectly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
