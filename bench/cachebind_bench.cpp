// bench-depends: vexo vexo_testsupport
// The caching binding answering from its cache, against the cache alone
// (the helpers and the directory are the unit tests' doubles):
//   a fresh cached fetch against VexoCache::fetch of the object plus the
//   DN index lookup (target: at most 1.5 times);
//   a search answered from a fresh marker listing 100 GUIDs against 101
//   VexoCache::fetch calls (target: at most 1.3 times).
// The cache file lives in a fresh directory under $TMPDIR (else /tmp).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "cache/adcachebind.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "tests/cache/support/agent_double.h"
#include "tests/cache/support/directory_double.h"
#include "tests/cache/support/helper_double.h"
#include "tests/support/netenv.h"

namespace {

using namespace vexo;
using namespace vexo::test;

constexpr int LISTED = 100;
constexpr const char* FILTER = "(objectClass=user)";
constexpr const char* BASE = "CN=Users,DC=vexo,DC=test";

std::string userDN(int i) { return "CN=bench user " + std::to_string(i) + ",CN=Users,DC=vexo,DC=test"; }

// A cache file, the helper double, an agent double and one domain binding
// over the directory double, with LISTED users in the directory.
class BenchBinding {
public:
    BenchBinding()
    {
        NoCacheMode::reset();
        m_cache.setObjectHelper(&helpers.ad);
        m_cache.open(m_dir.path() + "/dc.cache", 1);
        agent.dcCache = &m_cache;
        std::vector<std::string> dns;
        for (int i = 0; i < LISTED; ++i) {
            const Guid guid = randomGuid();
            guids.push_back(guid);
            directory->put(guid, userDN(i),
                           {{"sAMAccountName", {"bench" + std::to_string(i)}},
                            {"userPrincipalName", {"bench" + std::to_string(i) + "@vexo.test"}},
                            {"description", {std::string(200, 'd')}},
                            {"uSNChanged", {"123456"}}});
            dns.push_back(userDN(i));
        }
        directory->listFor(FILTER, dns);
        binding = std::make_unique<ADCacheBinding>(&agent, "FILE:/nonexistent/bench.ccache", "VEXO.TEST", "", "");
        binding->setBinding(std::make_unique<DirectoryBinding>(directory, "VEXO.TEST", false));
    }
    VexoCache& cache() { return m_cache; }
    const char* const* attrs() { return helpers.attrListForCategory("Person"); }

    HelperDouble helpers;
    AgentDouble agent;
    std::shared_ptr<Directory> directory = std::make_shared<Directory>();
    std::vector<Guid> guids;
    std::unique_ptr<ADCacheBinding> binding;

private:
    ScratchDir m_dir{"cachebind-bench"};
    DBStore m_store;
    VexoCache m_cache{&m_store};
};

void BM_CachedFetchFresh(benchmark::State& state)
{
    BenchBinding bench;
    const CacheOps ops = CACHE_OPS_DEFAULT;
    const std::string dn = userDN(0);
    // The first fetch reads the directory and caches the object.
    if (!bench.binding->fetch(dn, bench.attrs(), "(objectclass=*)", ops, false)) {
        state.SkipWithError("the object was not fetched");
        return;
    }
    const std::size_t reads = bench.directory->calls("fetch").size();
    for (auto _ : state) {
        ADObject object = bench.binding->fetch(dn, bench.attrs(), "(objectclass=*)", ops, false);
        benchmark::DoNotOptimize(object);
    }
    if (bench.directory->calls("fetch").size() != reads)
        state.SkipWithError("a fresh fetch asked the directory");
}
BENCHMARK(BM_CachedFetchFresh);

void BM_IndexLookupAndCacheFetch(benchmark::State& state)
{
    BenchBinding bench;
    const CacheOps ops = CACHE_OPS_DEFAULT;
    const std::string dn = userDN(0);
    bench.binding->fetch(dn, bench.attrs(), "(objectclass=*)", ops, false);
    for (auto _ : state) {
        ADObject object = bench.cache().fetch(bench.helpers.ad.indexOf(dn));
        benchmark::DoNotOptimize(object);
    }
}
BENCHMARK(BM_IndexLookupAndCacheFetch);

void BM_SearchFromFreshMarker(benchmark::State& state)
{
    BenchBinding bench;
    const CacheOps ops = CACHE_OPS_DEFAULT;
    // The first search reads the directory and writes the marker.
    if (bench.binding->search(FILTER, BASE, bench.attrs(), 2, 0, ops, false, false)->size() != LISTED) {
        state.SkipWithError("the search did not return the users");
        return;
    }
    for (auto _ : state) {
        ADObjectList list = bench.binding->search(FILTER, BASE, bench.attrs(), 2, 0, ops, false, false);
        benchmark::DoNotOptimize(list);
    }
    if (bench.directory->calls("search").size() != 1)
        state.SkipWithError("a search within the marker's life asked the directory");
}
BENCHMARK(BM_SearchFromFreshMarker);

void BM_MarkerAndObjectsCacheFetches(benchmark::State& state)
{
    BenchBinding bench;
    const CacheOps ops = CACHE_OPS_DEFAULT;
    bench.binding->search(FILTER, BASE, bench.attrs(), 2, 0, ops, false, false);
    const Guid marker = bench.helpers.marker.peek(bench.binding->searchMarkerKey(FILTER, BASE, 2, 0));
    for (auto _ : state) {
        ADObject found = bench.cache().fetch(marker);
        benchmark::DoNotOptimize(found);
        for (const Guid& guid : bench.guids) {
            ADObject object = bench.cache().fetch(guid);
            benchmark::DoNotOptimize(object);
        }
    }
}
BENCHMARK(BM_MarkerAndObjectsCacheFetches);

}  // namespace

BENCHMARK_MAIN();
