// Cost of raising and catching a library exception while its DEBUG record is
// off: three copies, one channel lookup and the level test.
#include <benchmark/benchmark.h>

#include "runtime/error_util.h"
#include "runtime/log.h"

namespace {

void BM_CreateAndCatchNotFound(benchmark::State& state) {
    if (vexo::LoggerPtr logger = vexo::Logger::GetLogger("util.except")) logger->setOutputLevel(vexo::Logger::INFO);
    for (auto _ : state) {
        try {
            throw vexo::NotFoundException(__FILE__, __LINE__, "no such entry", -1);
        } catch (const VEXOException& e) {
            benchmark::DoNotOptimize(e.rc());
        }
    }
}
BENCHMARK(BM_CreateAndCatchNotFound);

void BM_ErrorCodeTextLastRow(benchmark::State& state) {
    const auto rows = vexo::errorCodeRows(vexo::ErrorCodeGroup::NtStatus);
    const std::uint32_t code = rows.back().code;
    for (auto _ : state) benchmark::DoNotOptimize(vexo::errorCodeText(code));
}
BENCHMARK(BM_ErrorCodeTextLastRow);

}  // namespace
