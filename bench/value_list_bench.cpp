// A cached getValueList call: one map lookup under the (free) lock and a
// shared pointer copy; against building the list on every call.
#include <benchmark/benchmark.h>

#include "runtime/properties.h"
#include "runtime/property_values.h"

namespace {

void BM_GetValueListCached(benchmark::State& state)
{
    vexo::Properties props;
    props.put("bench.list", "alpha, beta, gamma delta epsilon");
    props.getValueList("bench.list", "");
    for (auto _ : state) {
        benchmark::DoNotOptimize(props.getValueList("bench.list", ""));
    }
}
BENCHMARK(BM_GetValueListCached);

void BM_SplitValueListEveryTime(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(vexo::splitValueList("alpha, beta, gamma delta epsilon"));
    }
}
BENCHMARK(BM_SplitValueListEveryTime);

}  // namespace
