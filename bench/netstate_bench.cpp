// bench-depends: vexo
// Network state costs when everything is already known: the facts of a
// cached controller, a sweep over 10 to 10,000 candidates that dcMap already
// knows to be good, and the two orderings of a candidate list. All answer
// from dcMap under its lock, with no network traffic: the records are
// fresh, and the lookup never probes.
#include <benchmark/benchmark.h>

#include "net/netclock.h"
#include "discovery/netstate.h"

#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace vexo;

const char* const kDomain = "bench.example.test";

// A controller that answered a moment ago and serves every service.
void rememberGoodController(const std::string& name)
{
    auto record = std::make_shared<DCInfo>();
    record->name = name;
    record->up = true;
    record->pinged = netNow();
    record->flags = DCInfo::FLAG_GC | DCInfo::FLAG_LDAP | DCInfo::FLAG_KDC | DCInfo::FLAG_TIMESERV |
                    DCInfo::FLAG_CLOSEST | DCInfo::FLAG_WRITABLE;
    record->domain = kDomain;
    record->forest = kDomain;
    Lock guard(NetworkState::stateLock);
    UpdateDCInfo(record);
}

std::string controllerName(int i)
{
    return "dc" + std::to_string(i) + "." + kDomain;
}

void BM_GetDCInfoCached(benchmark::State& state)
{
    NetworkState::flush();
    rememberGoodController(controllerName(0));
    // Asked in another letter case, as callers often do.
    const std::string asked = "DC0.BENCH.EXAMPLE.TEST";
    for (auto _ : state) {
        if (!NetworkState::getDCInfo(asked, false)) {
            state.SkipWithError("the controller is not cached");
            break;
        }
    }
    NetworkState::flush();
}
BENCHMARK(BM_GetDCInfoCached);

// Time per candidate, beside the time per call.
void perCandidate(benchmark::State& state, size_t count)
{
    state.counters["per_candidate"] = benchmark::Counter(static_cast<double>(count),
                                                         benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

SrvEntryList knownGoodCandidates(int count)
{
    NetworkState::flush();
    SrvEntryList candidates;
    for (int i = 0; i < count; ++i) {
        rememberGoodController(controllerName(i));
        SrvEntry entry;
        entry.host = controllerName(i);
        entry.port = 389;
        candidates.push_back(entry);
    }
    return candidates;
}

// Every third controller failed a minute ago, every third long ago.
void rememberFailures(const SrvEntryList& candidates)
{
    const time_t now = netNow();
    int i = 0;
    for (const auto& e : candidates) {
        if (i % 3 != 2) {
            auto stat = std::make_shared<DCStat>();
            stat->lastFailure = i % 3 == 0 ? now - 60 : now - 100000;
            NetworkState::dcStats[e.host] = stat;
        }
        ++i;
    }
}

void BM_SniffListKnownGood(benchmark::State& state)
{
    const SrvEntryList candidates = knownGoodCandidates(static_cast<int>(state.range(0)));
    rememberFailures(candidates);
    for (auto _ : state) {
        SrvEntryList list = candidates;
        // 0x01: every usable candidate, so all are looked at.
        NetworkState::SniffList(list, 0x01, SERVICE_LDAP, kDomain);
        if (list.size() != candidates.size()) {
            state.SkipWithError("a candidate was not answered from dcMap");
            break;
        }
    }
    perCandidate(state, candidates.size());
    NetworkState::flush();
}
BENCHMARK(BM_SniffListKnownGood)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// Sorts copies of the candidates, either whole-list (the sweep's way) or
// with the per-pair comparator (each comparison reads its settings and
// takes the locks): the cost before the whole-list sorts.
template <typename WholeList, typename Comparator>
void sortCase(benchmark::State& state, const SrvEntryList& candidates, bool wholeList, WholeList sortWhole,
              Comparator before)
{
    for (auto _ : state) {
        SrvEntryList list = candidates;
        if (wholeList)
            sortWhole(list);
        else
            list.sort(before);
        benchmark::DoNotOptimize(list);
    }
    perCandidate(state, candidates.size());
    NetworkState::flush();
}

// The whole-list sort alone: the clock runs around the sort only, not the
// copy of the candidates each call starts from (whose cost per candidate
// grows with the list, as the copy no longer fits the caches).
template <typename WholeList>
void sortOnlyCase(benchmark::State& state, const SrvEntryList& candidates, WholeList sortWhole)
{
    for (auto _ : state) {
        SrvEntryList list = candidates;
        const auto start = std::chrono::steady_clock::now();
        sortWhole(list);
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(list);
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    perCandidate(state, candidates.size());
    NetworkState::flush();
}

// The copy of the candidate list that every sort case makes per call, alone:
// its share of their time per candidate.
void BM_CopyCandidates(benchmark::State& state)
{
    const SrvEntryList candidates = knownGoodCandidates(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        SrvEntryList list = candidates;
        benchmark::DoNotOptimize(list);
    }
    perCandidate(state, candidates.size());
    NetworkState::flush();
}
BENCHMARK(BM_CopyCandidates)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// The failure ordering alone, as a sweep does it before probing.
void failSortCase(benchmark::State& state, bool wholeList)
{
    const SrvEntryList candidates = knownGoodCandidates(static_cast<int>(state.range(0)));
    rememberFailures(candidates);
    sortCase(state, candidates, wholeList, NetworkState::sortByFailure, NetworkState::FailSort);
}

void BM_FailSortList(benchmark::State& state) { failSortCase(state, true); }
BENCHMARK(BM_FailSortList)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

void BM_FailSortComparator(benchmark::State& state) { failSortCase(state, false); }
BENCHMARK(BM_FailSortComparator)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

void BM_FailSortListOnly(benchmark::State& state)
{
    const SrvEntryList candidates = knownGoodCandidates(static_cast<int>(state.range(0)));
    rememberFailures(candidates);
    sortOnlyCase(state, candidates, NetworkState::sortByFailure);
}
BENCHMARK(BM_FailSortListOnly)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime();

// The speed ordering of the answering controllers (0x40 with
// "dc.speed.sort"); every ping time differs, in reverse list order.
SrvEntryList timedCandidates(int count)
{
    const SrvEntryList candidates = knownGoodCandidates(count);
    Lock guard(NetworkState::stateLock);
    double ping = 1.0;
    for (const auto& e : candidates) {
        NetworkState::dcMap[e.host]->pingTime = ping;
        ping -= 0.00001;
    }
    return candidates;
}

void speedSortCase(benchmark::State& state, bool wholeList)
{
    const SrvEntryList candidates = timedCandidates(static_cast<int>(state.range(0)));
    sortCase(state, candidates, wholeList, NetworkState::sortBySpeed, NetworkState::SpeedSort);
}

void BM_SpeedSortList(benchmark::State& state) { speedSortCase(state, true); }
BENCHMARK(BM_SpeedSortList)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

void BM_SpeedSortComparator(benchmark::State& state) { speedSortCase(state, false); }
BENCHMARK(BM_SpeedSortComparator)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

void BM_SpeedSortListOnly(benchmark::State& state)
{
    sortOnlyCase(state, timedCandidates(static_cast<int>(state.range(0))), NetworkState::sortBySpeed);
}
BENCHMARK(BM_SpeedSortListOnly)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime();

}  // namespace
