// bench-depends: vexo_binding vexo_testsupport
// The AD binding against the lab's dc1: a connection with its SASL GSSAPI
// bind and one base read through ADBinding next to the same read by
// `ldapsearch -Y GSSAPI`, and a read on a bound connection through the
// self-healing binding against one through ADBinding (the wrapper's cost).
// Needs the lab: sudo scripts/lab exec build/bench/adbind_bench; elsewhere
// every case says so and skips. The administrator's TGT goes into a FILE
// cache of a private directory, which goes when the program ends.
#include <benchmark/benchmark.h>

#include "bench/made_once.h"
#include "binding/adbinding.h"
#include "binding/adhealingbind.h"
#include "krb5/kerb_wrap.h"
#include "runtime/setting.h"
#include "tests/support/lab.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using vexo::test::Lab;

const char* const kAttrs[] = {"dnsHostName", nullptr};

int run(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The lab, a private directory with the administrator's cache (also the
// product's data directory), and the domain's DN.
struct Setup {
    Lab lab;
    std::string dir;
    std::string cache;
    std::string domainDN;

    Setup() : lab(Lab::fromEnvironment())
    {
        char name[] = "/tmp/adbind-bench-XXXXXX";
        if (::mkdtemp(name) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir = name;
        cache = "FILE:" + dir + "/admin.ccache";
        ::setenv("KRB5_CONFIG", (lab.dir() + "/client/krb5.conf").c_str(), 1);
        ::setenv("KRB5CCNAME", cache.c_str(), 1);
        if (run("kinit administrator@" + lab.realm() + " < " + lab.adminPasswordFile() + " > /dev/null") != 0)
            throw std::runtime_error("kinit administrator failed");
        vexo::chgDataDir(dir + "/");
        for (std::size_t at = 0; at <= lab.domain().size();) {
            const std::size_t dot = std::min(lab.domain().find('.', at), lab.domain().size());
            domainDN += (domainDN.empty() ? "DC=" : ",DC=") + lab.domain().substr(at, dot - at);
            at = dot + 1;
        }
    }
    ~Setup()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;
};

Setup* setup(benchmark::State& state) { return vexo::bench::madeOnceOrSkip<Setup>(state, "adbind_bench"); }

// A new binding each time: root DSE, domain check, SASL GSSAPI bind with
// the cached service ticket, one base read, teardown.
void connectBindAndRead(benchmark::State& state)
{
    Setup* s = setup(state);
    if (s == nullptr)
        return;
    for (auto _ : state) {
        ADBinding binding(s->lab.domain().c_str(), s->cache.c_str(), false, s->lab.dcName().c_str(), "");
        vexo::ADObject root = binding.fetch(s->domainDN, kAttrs, "(objectClass=*)", false);
        if (!root) {
            state.SkipWithError("the base read found nothing");
            return;
        }
    }
}
BENCHMARK(connectBindAndRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with OpenLDAP's client (a process each time).
void ldapsearchBaseRead(benchmark::State& state)
{
    Setup* s = setup(state);
    if (s == nullptr)
        return;
    const std::string command = "ldapsearch -LLL -Q -Y GSSAPI -N -H ldap://" + s->lab.dcName() + " -s base -b '"
                                + s->domainDN + "' '(objectClass=*)' dnsHostName > /dev/null 2>&1";
    for (auto _ : state) {
        if (run(command) != 0) {
            state.SkipWithError("ldapsearch failed");
            return;
        }
    }
}
BENCHMARK(ldapsearchBaseRead)->Unit(benchmark::kMillisecond)->UseRealTime();

template <typename B>
void readOn(benchmark::State& state, B& binding, const Setup& s)
{
    for (auto _ : state) {
        vexo::ADObject entry = binding.fetch(s.domainDN, kAttrs, "(objectClass=*)", false);
        if (!entry) {
            state.SkipWithError("the read found nothing");
            return;
        }
    }
}

// A base read on a bound connection.
void readThroughADBinding(benchmark::State& state)
{
    Setup* s = setup(state);
    if (s == nullptr)
        return;
    ADBinding binding(s->lab.domain().c_str(), s->cache.c_str(), false, s->lab.dcName().c_str(), "");
    binding.fetch(s->domainDN, kAttrs, "(objectClass=*)", false);
    readOn(state, binding, *s);
}
BENCHMARK(readThroughADBinding)->Unit(benchmark::kMicrosecond)->UseRealTime();

void readThroughHealingBinding(benchmark::State& state)
{
    Setup* s = setup(state);
    if (s == nullptr)
        return;
    vexo::KerberosContext context;
    ADHealingBinding binding(s->lab.domain(), s->cache, &context, false, s->lab.dcName(), "");
    binding.fetch(s->domainDN, kAttrs, "(objectClass=*)", false);
    readOn(state, binding, *s);
}
BENCHMARK(readThroughHealingBinding)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
