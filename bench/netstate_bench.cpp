// bench-depends: vexo
// Network state costs when everything is already known: the facts of a
// cached controller, and a sweep over 100 candidates that dcMap already
// knows to be good. Both answer from dcMap under its lock, with no network
// traffic: the records are fresh, and the lookup never probes.
#include <benchmark/benchmark.h>

#include "net/netclock.h"
#include "discovery/netstate.h"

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

void BM_SniffListKnownGood(benchmark::State& state)
{
    NetworkState::flush();
    SrvEntryList candidates;
    for (int i = 0; i < 100; ++i) {
        rememberGoodController(controllerName(i));
        SrvEntry entry;
        entry.host = controllerName(i);
        entry.port = 389;
        candidates.push_back(entry);
    }
    for (auto _ : state) {
        SrvEntryList list = candidates;
        // 0x01: every usable candidate, so all 100 are looked at.
        NetworkState::SniffList(list, 0x01, SERVICE_LDAP, kDomain);
        if (list.size() != candidates.size()) {
            state.SkipWithError("a candidate was not answered from dcMap");
            break;
        }
    }
    NetworkState::flush();
}
BENCHMARK(BM_SniffListKnownGood);

}  // namespace
