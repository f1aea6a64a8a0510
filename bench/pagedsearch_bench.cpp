// bench-depends: vexo vexo_testsupport
// Paged searches and enumeration sessions served from the cache, against
// the cache alone (helpers, directory and enumeration source are the unit
// tests' doubles):
//   250 cached objects through pagedSearch and nextPage (page size 100)
//   against 250 VexoCache::fetch calls (target: at most 1.3 times);
//   a cache walk of 1,000 users through SessionData::nextItem against the
//   index's getNext plus VexoCache::fetch (target: at most 1.3 times).
// The cache file lives in a fresh directory under $TMPDIR (else /tmp).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "binding/ldapbind.h"
#include "cache/adcachebind.h"
#include "cache/cache_agent.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/session_data.h"
#include "cache/vexocache.h"
#include "tests/cache/support/agent_double.h"
#include "tests/cache/support/directory_double.h"
#include "tests/cache/support/enumeration_double.h"
#include "tests/cache/support/helper_double.h"
#include "tests/support/netenv.h"

namespace {

using namespace vexo;
using namespace vexo::test;

constexpr const char* FILTER = "(objectClass=user)";
constexpr const char* BASE = "OU=Bench,DC=vexo,DC=test";
constexpr const char* const ATTRS[] = {"sAMAccountName", "uSNChanged", nullptr};

// A cache file with count users, the helper, agent and source doubles and
// one domain binding.
class BenchCache {
public:
    explicit BenchCache(int count)
    {
        NoCacheMode::reset();
        m_cache.setObjectHelper(&helpers.ad);
        m_cache.open(m_dir.path() + "/dc.cache", 1);
        agent.dcCache = &m_cache;
        binding = std::make_unique<ADCacheBinding>(&agent, "FILE:/nonexistent/bench.ccache", "VEXO.TEST", "", "");
        binding->setBinding(std::make_unique<DirectoryBinding>(directory, "VEXO.TEST", false));
        agent.domainBinding = binding.get();
        source.cache = &m_cache;
        for (int i = 0; i < count; ++i) {
            const Guid guid = randomGuid();
            guids.push_back(guid);
            const std::string name = "bench" + std::to_string(100000 + i);
            ADObject object(guid.toExtendedDN() + ";CN=" + name + "," + BASE);
            object["objectCategory"] = "CN=Person,CN=Schema,CN=Configuration,DC=vexo,DC=test";
            object["sAMAccountName"] = name;
            object["_UnixName"] = name;
            object["description"] = std::string(200, 'd');
            m_cache.store(object);
            source.userIndex[name] = guid;
        }
    }
    VexoCache& cache() { return m_cache; }

    HelperDouble helpers;
    AgentDouble agent;
    FakeSource source;
    std::shared_ptr<Directory> directory = std::make_shared<Directory>();
    std::vector<Guid> guids;
    std::unique_ptr<ADCacheBinding> binding;

private:
    ScratchDir m_dir{"pagedsearch-bench"};
    DBStore m_store;
    VexoCache m_cache{&m_store};
};

void BM_PagedSearchFromCache(benchmark::State& state)
{
    BenchCache bench(250);
    vexo::Guid markerGuid;
    PagedObjectListImpl probe(nullptr, BASE, FILTER, nullptr, 2, 0, 100, false);
    PagedObjectListImpl::init();
    ADObject marker = bench.binding->markerObject(markerGuid, "SearchMark", probe.pageKey(0));
    for (const Guid& guid : bench.guids)
        marker["_searchGuidList"].add(guid.toHex());
    marker["_AttrHash"] = static_cast<unsigned int>(bench.helpers.attrListId(ATTRS));
    bench.cache().store(marker);
    const CacheOps ops = 0x1;
    std::size_t delivered = 0;
    for (auto _ : state) {
        PagedObjectList list;
        bench.binding->pagedSearch(list, 100, FILTER, BASE, ATTRS, 2, 0, ops, false, false);
        delivered = list->objects->size();
        while (!list->lastPage) {
            bench.binding->nextPage(list, ops);
            delivered += list->objects->size();
        }
        benchmark::DoNotOptimize(list);
    }
    if (delivered != 250 || !bench.directory->calls("pagedSearch").empty())
        state.SkipWithError("the search was not served from the cache");
}
BENCHMARK(BM_PagedSearchFromCache);

void BM_CacheFetches250(benchmark::State& state)
{
    BenchCache bench(250);
    for (auto _ : state) {
        for (const Guid& guid : bench.guids) {
            ADObject object = bench.cache().fetch(guid);
            benchmark::DoNotOptimize(object);
        }
    }
}
BENCHMARK(BM_CacheFetches250);

void BM_SessionCacheWalk(benchmark::State& state)
{
    BenchCache bench(1000);
    CacheAgent* previous = cacheAgent();
    setCacheAgent(&bench.agent);
    writeSearchMarker(DS_USER, false);
    int walked = 0;
    for (auto _ : state) {
        SessionData session;
        walked = 0;
        for (ADObject item = session.nextItem(DS_USER); !isEmptyObject(item);
             item = session.nextItem(DS_USER))
            ++walked;
    }
    setCacheAgent(previous);
    if (walked != 1000)
        state.SkipWithError("the walk did not list every user");
}
BENCHMARK(BM_SessionCacheWalk);

void BM_IndexNextAndCacheFetch(benchmark::State& state)
{
    BenchCache bench(1000);
    for (auto _ : state) {
        std::string key;
        ADObject item = bench.source.indexFirst(HelperKind::User, key);
        while (item) {
            benchmark::DoNotOptimize(item);
            std::string next;
            item = bench.source.indexNext(HelperKind::User, key, next);
            key = next;
        }
    }
}
BENCHMARK(BM_IndexNextAndCacheFetch);

}  // namespace

BENCHMARK_MAIN();
