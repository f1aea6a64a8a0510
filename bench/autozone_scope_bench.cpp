// bench-depends: vexo vexo_testmounts
// An auto zone's scope decision once its user marker is complete:
// isObjectAllowed of a listed user against a complete marker of 100,000
// SIDs in the agent's object cache, against a bare binary search of the
// same sorted SID texts plus the one getValueList of the allow list that a
// decision reads (target: at most 1.5 times); and the first decision after
// the marker's record was written again (read and decoded anew). The cache
// and the marker
// index live in a private /var/tolvenor (needs root; elsewhere every case
// says so and skips).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "bench/private_tolvenor.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "runtime/properties.h"
#include "schema/autoschema.h"
#include "schema/autoschema_markers.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"

namespace {

using namespace vexo;

constexpr int SIDS = 100000;
constexpr int ASKED = 64;

std::string sidText(int n) { return "S-1-5-21-1000-2000-3000-" + std::to_string(100000 + n); }

// The agent's cache with the complete user marker stored, the schema and
// the users asked about (listed ones, spread over the list).
struct Scope {
    Scope()
    {
        if (!bench::privateTolvenorProblem().empty())
            return;
        Props().put("auto.schema.allow.users", "vx-alice");
        NoCacheMode::reset();
        cache.setObjectHelper(&ADObjectHelper::instance());
        cache.open(std::string(bench::TOLVENOR_DIRECTORY) + "/autozone-scope.cache", 1);
        if (cache.isDisabled())
            throw std::runtime_error("the cache did not open");
        agent.dcCache = &cache;
        agent.started = true;

        std::vector<std::string> all;
        for (int n = 0; n < SIDS; ++n)
            all.push_back(sidText(n));
        marker = schema.getScopeMarker(AutoSchema::USER_SCOPE, true);
        autozone::addSids(marker, all);
        marker["_searchSidListPopulated"] = true;
        cache.store(marker);
        sorted = autozone::sidList(marker);

        for (int i = 0; i < ASKED; ++i) {
            const int n = (i * 7919) % SIDS;
            ADObject user("CN=u" + std::to_string(n) + ",OU=vexo,DC=vexolab,DC=test");
            user["_objectCategory"] = "Person";
            user["sAMAccountName"] = "u" + std::to_string(n);
            user.setSID(sidText(n));
            users.push_back(user);
            texts.push_back(sidText(n));
        }
    }

    DBStore store;
    VexoCache cache{&store};
    test::TestHelperAgent agent{nullptr};
    AutoSchema schema;
    ADObject marker{static_cast<ADObjectImpl*>(nullptr)};
    std::vector<std::string> sorted;
    std::vector<ADObject> users;
    std::vector<std::string> texts;
};

Scope& scope()
{
    static Scope instance;
    return instance;
}

bool skipped(benchmark::State& state)
{
    const std::string& problem = bench::privateTolvenorProblem();
    if (problem.empty())
        return false;
    state.SkipWithError(problem.c_str());
    return true;
}

// One decision about the next listed user (read-only cache operations).
void decideNext(benchmark::State& state, Scope& s, std::size_t& i)
{
    const bool allowed = s.schema.isObjectAllowed(s.users[i], CACHE_OPS_READ);
    if (!allowed)
        state.SkipWithError("a listed user was refused");
    benchmark::DoNotOptimize(allowed);
    i = (i + 1) % s.users.size();
}

void BM_IsObjectAllowedCompleteMarker(benchmark::State& state)
{
    if (skipped(state))
        return;
    Scope& s = scope();
    std::size_t i = 0;
    for (auto _ : state)
        decideNext(state, s, i);
}
BENCHMARK(BM_IsObjectAllowedCompleteMarker);

void BM_FirstDecisionAfterAMarkerWrite(benchmark::State& state)
{
    if (skipped(state))
        return;
    Scope& s = scope();
    std::size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.cache.update(s.marker);
        state.ResumeTiming();
        decideNext(state, s, i);
    }
}
BENCHMARK(BM_FirstDecisionAfterAMarkerWrite)->Unit(benchmark::kMillisecond);

void BM_BinarySearchPlusValueList(benchmark::State& state)
{
    if (skipped(state))
        return;
    Scope& s = scope();
    std::size_t i = 0;
    for (auto _ : state) {
        auto list = Props().getValueList("auto.schema.allow.users", "");
        benchmark::DoNotOptimize(list);
        const bool found = std::binary_search(s.sorted.begin(), s.sorted.end(), s.texts[i]);
        benchmark::DoNotOptimize(found);
        i = (i + 1) % s.texts.size();
    }
}
BENCHMARK(BM_BinarySearchPlusValueList);

}  // namespace

BENCHMARK_MAIN();
