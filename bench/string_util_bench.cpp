// toUpper on text that is already upper-case: a scan and one plain copy, no
// per-byte conversion; against text that needs converting.
#include <benchmark/benchmark.h>

#include <string>

#include "runtime/string_util.h"

namespace {

void BM_ToUpperAlreadyUpper(benchmark::State& state)
{
    const std::string text(static_cast<size_t>(state.range(0)), 'Q');
    for (auto _ : state) {
        benchmark::DoNotOptimize(vexo::toUpper(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ToUpperAlreadyUpper)->Arg(16)->Arg(256)->Arg(4096);

void BM_ToUpperLowerInput(benchmark::State& state)
{
    const std::string text(static_cast<size_t>(state.range(0)), 'q');
    for (auto _ : state) {
        benchmark::DoNotOptimize(vexo::toUpper(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ToUpperLowerInput)->Arg(16)->Arg(256)->Arg(4096);

}  // namespace
