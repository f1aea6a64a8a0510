// bench-depends: vexo_adobject
// Dictionary lookups on both views, and the hash itself.
#include <benchmark/benchmark.h>

#include <string>

#include "adobject/stringdict.h"

using namespace vexo;

static void BM_FindHit(benchmark::State& state) {
    const std::string key = "sAMAccountName";
    for (auto _ : state) benchmark::DoNotOptimize(currentDict.find(key));
}
BENCHMARK(BM_FindHit);

static void BM_FindMiss(benchmark::State& state) {
    const std::string key = "notAnAttributeName";
    for (auto _ : state) benchmark::DoNotOptimize(currentDict.find(key));
}
BENCHMARK(BM_FindMiss);

static void BM_FindLowerHit(benchmark::State& state) {
    const std::string key = "samaccountname";
    for (auto _ : state) benchmark::DoNotOptimize(currentDictLower.find(key));
}
BENCHMARK(BM_FindLowerHit);

static void BM_FindLowerMiss(benchmark::State& state) {
    const std::string key = "notanattributename";
    for (auto _ : state) benchmark::DoNotOptimize(currentDictLower.find(key));
}
BENCHMARK(BM_FindLowerMiss);

static void BM_MurmurHash2(benchmark::State& state) {
    const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(murmurHash2(data.data(), static_cast<uint32_t>(data.size()), MURMUR_SEED));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MurmurHash2)->Arg(16)->Arg(4096);
