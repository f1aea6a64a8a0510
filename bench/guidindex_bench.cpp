// bench-depends: vexo vexo_testmounts
// The GUID index against the library alone: 10,000 puts, then 10,000 gets,
// through GuidIndex ("/var/tolvenor/bench.idx") and through a bare dbopen
// handle (put with the sync(0) the store adds to every change, get) on the
// same file system. Target: at most 1.3 times the bare handle.
// Needs root: "/var/tolvenor" is a tmpfs in a private mount namespace of
// the benchmark's own.
#include <benchmark/benchmark.h>

#include <db_185.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/private_tolvenor.h"
#include "objecthelper/guidindex.h"
#include "runtime/log.h"
#include "runtime/properties.h"

namespace {

using namespace vexo;

constexpr int RECORDS = 10000;

const std::string& setUpProblem() { return bench::privateTolvenorProblem(); }

const std::vector<std::string>& keys()
{
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (int i = 0; i < RECORDS; ++i)
            out.push_back("cn=user" + std::to_string(i) + ",ou=bench,dc=vexo,dc=test");
        return out;
    }();
    return all;
}

Guid guidOf(int i)
{
    GuidBytes bytes{};
    bytes.b[0] = static_cast<uint8_t>(i);
    bytes.b[1] = static_cast<uint8_t>(i >> 8);
    bytes.b[15] = 1;
    return Guid(bytes);
}

void BM_GuidIndexPutGet(benchmark::State& state)
{
    if (!setUpProblem().empty()) {
        state.SkipWithError(setUpProblem().c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        (void)::unlink("/var/tolvenor/bench.idx");
        state.ResumeTiming();
        GuidIndex index("bench");
        for (int i = 0; i < RECORDS; ++i)
            index.put(keys()[i], guidOf(i));
        for (int i = 0; i < RECORDS; ++i)
            benchmark::DoNotOptimize(index.get(keys()[i]));
    }
}
BENCHMARK(BM_GuidIndexPutGet)->Unit(benchmark::kMillisecond);

void BM_LibraryPutGet(benchmark::State& state)
{
    if (!setUpProblem().empty()) {
        state.SkipWithError(setUpProblem().c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        (void)::unlink("/var/tolvenor/library.idx");
        state.ResumeTiming();
        DB* db = dbopen("/var/tolvenor/library.idx", O_RDWR | O_CREAT, 0600, DB_BTREE, nullptr);
        if (db == nullptr) {
            state.SkipWithError("dbopen failed");
            return;
        }
        for (int i = 0; i < RECORDS; ++i) {
            const Guid guid = guidOf(i);
            DBT key{const_cast<char*>(keys()[i].data()), keys()[i].size()};
            DBT data{const_cast<uint8_t*>(guid.data()), 16};
            if (db->put(db, &key, &data, 0) != 0 || db->sync(db, 0) != 0) {
                state.SkipWithError("put failed");
                break;
            }
        }
        for (int i = 0; i < RECORDS; ++i) {
            DBT key{const_cast<char*>(keys()[i].data()), keys()[i].size()};
            DBT data{};
            benchmark::DoNotOptimize(db->get(db, &key, &data, 0));
            benchmark::DoNotOptimize(data.data);
        }
        db->close(db);
    }
}
BENCHMARK(BM_LibraryPutGet)->Unit(benchmark::kMillisecond);

}  // namespace
