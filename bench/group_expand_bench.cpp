// bench-depends: vexo vexo_testsupport
// The member walk against the lab's dc1: a cold expansion of vx-big (1600
// members, directory members only, 0x207) through the agent's caching
// binding, against fetching the same 1600 members one by one through the
// same binding (target: the walk at most 0.1 times the one-by-one reads).
// Each iteration starts from an empty cache file. Needs the lab: sudo
// scripts/lab exec build/bench/group_expand_bench; elsewhere every case
// says so and skips. The index files go to a private /var/tolvenor; the
// administrator's TGT and the lab's krb5.conf to a private directory under
// /tmp, which goes when the program ends.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/made_once.h"
#include "adobject/entry_value.h"
#include "agent/adagent.h"
#include "bench/private_tolvenor.h"
#include "cache/adcachebind.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/group_expand.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/helper_agent.h"
#include "runtime/string_util.h"
#include "tests/support/lab.h"
#include "wire/dn.h"

namespace {

using vexo::test::Lab;

int run(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The lab, the administrator's cache and krb5.conf in a private directory
// (the lab's own directory is hidden once /var is private), the group's DN
// and its members' DNs.
struct Setup {
    Lab lab;
    std::string dir;
    std::string machine;
    std::string groupDN;
    std::vector<std::string> memberDNs;

    Setup() : lab(Lab::fromEnvironment())
    {
        char name[] = "/tmp/group-expand-bench-XXXXXX";
        if (::mkdtemp(name) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir = name;
        machine = "FILE:" + dir + "/admin.ccache";
        std::filesystem::copy_file(lab.dir() + "/client/krb5.conf", dir + "/krb5.conf");
        ::setenv("KRB5_CONFIG", (dir + "/krb5.conf").c_str(), 1);
        ::setenv("KRB5CCNAME", machine.c_str(), 1);
        if (run("kinit administrator@" + lab.realm() + " < " + lab.adminPasswordFile() + " > /dev/null") != 0)
            throw std::runtime_error("kinit administrator failed");
        const std::string domainDN = vexo::domainToDN(lab.domain());
        groupDN = "CN=vx-big,OU=vexo," + domainDN;
        for (int i = 1; i <= 1600; ++i) {
            char rdn[16];
            std::snprintf(rdn, sizeof rdn, "vx-b%04d", i);
            memberDNs.push_back("CN=" + std::string(rdn) + ",OU=vexo," + domainDN);
        }
        const std::string& problem = vexo::bench::privateTolvenorProblem();
        if (!problem.empty())
            throw std::runtime_error(problem);
    }
    ~Setup()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;
};

Setup* setup(benchmark::State& state) { return vexo::bench::madeOnceOrSkip<Setup>(state, "group_expand_bench"); }

// An agent whose caching binding reaches dc1, with an empty cache file.
struct Session {
    explicit Session(const Setup& s)
    {
        vexo::NoCacheMode::reset();
        std::filesystem::remove(s.dir + "/dc.cache");
        cache.setObjectHelper(&vexo::ADObjectHelper::instance());
        cache.open(s.dir + "/dc.cache", 1);
        agent = std::make_unique<ADAgent>(false);
        agent->machineCCache = s.machine;
        agent->haveInitCreds = true;
        agent->tgtEndTime = agent->getTOD() + 3600;
        agent->dcCache = &cache;
        agent->domain = vexo::toUpper(s.lab.domain());
        agent->forest = vexo::toUpper(s.lab.domain());
        binding = agent->getBinding(s.lab.domain());
        vexo::ADObject joined;
        joined["cn"] = vexo::toUpper(s.lab.domain());
        agent->domainInfo->push_back(joined);
        agent->dcBinding = binding;
        agent->started = true;
        vexo::setHelperAgent(agent.get());
    }
    ~Session() { vexo::setHelperAgent(nullptr); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    vexo::DBStore store;
    vexo::VexoCache cache{&store};
    std::unique_ptr<ADAgent> agent;
    ADCacheBinding* binding = nullptr;
};

void coldExpansion(benchmark::State& state)
{
    Setup* s = setup(state);
    if (s == nullptr)
        return;
    for (auto _ : state) {
        state.PauseTiming();
        Session session(*s);
        vexo::ADObject group = session.binding->fetch(s->groupDN, vexo::GroupObjectHelper::attrList(),
                                                      "(objectclass=*)", 0x3, false);
        state.ResumeTiming();
        vexo::DoneGroups done;
        if (!vexo::fetchGroupUsers(group, done, 0x207) || group["_ExpandedADMembers"].size() != 1600) {
            state.SkipWithError("the walk did not give 1600 members");
            return;
        }
    }
}
BENCHMARK(coldExpansion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void membersOneByOne(benchmark::State& state)
{
    Setup* s = setup(state);
    if (s == nullptr)
        return;
    const char* const* attrs = vexo::GroupObjectHelper::userOrGroupAttrList();
    for (auto _ : state) {
        state.PauseTiming();
        Session session(*s);
        state.ResumeTiming();
        for (const std::string& dn : s->memberDNs) {
            if (!session.binding->fetch(dn, attrs, "(objectclass=*)", 0x207, false)) {
                state.SkipWithError("a member read found nothing");
                return;
            }
        }
    }
}
BENCHMARK(membersOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
