// bench-depends: vexo vexo_testsupport
// Host lookups through our resolver beside glibc's, and a fast sweep whose
// first server is dead. Root only: the program moves itself into a network
// namespace of its own (only lo) and a private mount namespace (a tmpfs on
// /tmp, a checkout there kept, its own /etc/resolv.conf and data
// directory), and starts dnsmasq there. Slow cases run a fixed, small
// number of iterations.
#include <benchmark/benchmark.h>

#include "tests/support/dnsmasq.h"
#include "tests/support/kept_trees.h"
#include "tests/support/netenv.h"
#include "tests/support/nftdrop.h"
#include "tests/support/source_dir.h"
#include "net/dnswrap_integrated.h"
#include "net/dnswrap_state.h"
#include "net/kivaddrinfo.h"
#include "runtime/log.h"
#include "runtime/mutex.h"
#include "runtime/properties.h"
#include "runtime/setting.h"

#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vexo;

namespace {

const char ALIVE[] = "127.0.0.3";
const char REFUSING[] = "127.0.0.4";  // nothing listens
const char SILENT[] = "127.0.0.2";    // nft drops its packets
const char NAME[] = "bench.corp.test";
const char RESOLV_COPY[] = "/tmp/resolv.conf";
const char HOSTS_COPY[] = "/tmp/hosts";
const char LAST_HOST[] = "Last-Host.corp.test";  // on the file's last line

struct Environment {
    std::string problem;  // why the benchmarks cannot run; "" when ready
    std::unique_ptr<test::Dnsmasq> dns;
    std::unique_ptr<test::NftDrop> drop;
};

// List keys are read from their raw value, which put() does not set.
void setServers(const std::vector<std::string>& servers)
{
    Props().setProperty("dns.servers", ValueList(servers.begin(), servers.end()), false);
}

void check(bool ok, const std::string& what)
{
    if (!ok)
        throw std::runtime_error(what + ": " + std::to_string(errno));
}

// glibc notices the new modification time and reads the file again.
void writeResolvConf(const std::string& first, const std::string& second)
{
    std::ofstream out(RESOLV_COPY, std::ios::trunc);
    out << "nameserver " << first << "\nnameserver " << second << "\noptions timeout:1 attempts:1\n";
}

void setUp(Environment& env)
{
    check(::unshare(CLONE_NEWNET | CLONE_NEWNS) == 0, "unshare");
    check(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "private mounts");
    test::KeptTrees checkout("/tmp", test::checkoutTrees());
    check(::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0, "tmpfs on /tmp");
    const std::string kept = checkout.restore();
    if (!kept.empty())
        throw std::runtime_error("keeping the checkout under /tmp: " + kept);
    check(test::runTool({"ip", "link", "set", "lo", "up"}).exitCode == 0, "lo up");
    writeResolvConf(ALIVE, ALIVE);
    check(::mount(RESOLV_COPY, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0, "resolv.conf");
    check(std::ofstream(HOSTS_COPY).good(), "hosts file");
    check(::mount(HOSTS_COPY, "/etc/hosts", nullptr, MS_BIND, nullptr) == 0, "hosts");
    check(::mkdir("/tmp/data", 0755) == 0, "data directory");
    chgDataDir("/tmp/data/");

    env.dns = std::make_unique<test::Dnsmasq>(ALIVE);
    env.dns->localZone("corp.test").hostRecord(NAME, {"127.0.5.5"}).start();
    env.drop = std::make_unique<test::NftDrop>();
    env.drop->dropInput(SILENT, 53, "tcp").dropInput(SILENT, 53, "udp");
    setServers({ALIVE});
    // Nothing of the run reaches the machine's log.
    Props().put("log", "DISABLED");
    Logger::ReconfigureLevels(Props());
}

Environment& environment()
{
    static Environment env = [] {
        Environment e;
        if (::geteuid() != 0) {
            e.problem = "needs root (own network and mount namespaces)";
            return e;
        }
        try {
            setUp(e);
        } catch (const std::exception& ex) {
            e.problem = ex.what();
        }
        return e;
    }();
    return env;
}

bool ready(benchmark::State& state)
{
    const std::string& problem = environment().problem;
    if (problem.empty())
        return true;
    state.SkipWithError(problem.c_str());
    return false;
}

const struct addrinfo* streamHints()
{
    static struct addrinfo hints = [] {
        struct addrinfo h {};
        h.ai_family = AF_INET;
        h.ai_socktype = SOCK_STREAM;
        return h;
    }();
    return &hints;
}

void lookUpOurs(benchmark::State& state)
{
    struct addrinfo* list = nullptr;
    if (resolver::getAddrInfo(NAME, "389", streamHints(), &list) != 0)
        state.SkipWithError("lookup failed");
    resolver::freeAddrInfo(list);
}

void BM_GetAddrInfoCached(benchmark::State& state)
{
    if (!ready(state))
        return;
    Props().put("dns.cache.timeout", "");
    lookUpOurs(state);  // warms the cache
    for (auto _ : state)
        lookUpOurs(state);
}
BENCHMARK(BM_GetAddrInfoCached);

void BM_GetAddrInfoNoCache(benchmark::State& state)
{
    if (!ready(state))
        return;
    Props().put("dns.cache.timeout", "-1");  // every entry expired: DNS each time
    for (auto _ : state)
        lookUpOurs(state);
    Props().put("dns.cache.timeout", "");
}
BENCHMARK(BM_GetAddrInfoNoCache);

void BM_GlibcGetAddrInfo(benchmark::State& state)
{
    if (!ready(state))
        return;
    writeResolvConf(ALIVE, ALIVE);
    for (auto _ : state) {
        struct addrinfo* list = nullptr;
        if (::getaddrinfo(NAME, "389", streamHints(), &list) != 0)
            state.SkipWithError("glibc lookup failed");
        ::freeaddrinfo(list);
    }
}
BENCHMARK(BM_GlibcGetAddrInfo);

// A hosts file of `lines` lines, the asked name on the last one; rewritten
// in place (the bind mount follows the inode) only when the length changes.
void writeHosts(long lines)
{
    static long written = -1;
    if (written == lines)
        return;
    std::ofstream out(HOSTS_COPY, std::ios::trunc);
    out << "# generated\n127.0.0.1\tlocalhost\n::1 localhost ip6-localhost\n";
    for (long i = 3; i < lines; ++i) {
        out << "10." << (i >> 16 & 255) << '.' << (i >> 8 & 255) << '.' << (i & 255) << "\thost" << i
            << ".corp.test host" << i << "  # rack " << i % 40 << '\n';
    }
    out << "10.255.255.254 " << LAST_HOST << " last-host\n";
    written = lines;
}

// The hosts-file step alone, the name (or address) on the last line.
void hostsFileCase(benchmark::State& state, const char* key, bool byAddress)
{
    if (!ready(state))
        return;
    writeHosts(state.range(0));
    for (auto _ : state) {
        if (!EtcHostsLookup(key, byAddress))
            state.SkipWithError("not found");
    }
}

void BM_HostsFileOurs(benchmark::State& state) { hostsFileCase(state, "last-host.CORP.test", false); }
BENCHMARK(BM_HostsFileOurs)->Arg(10)->Arg(1000)->Arg(100000);

// glibc's "files" source (nsswitch "hosts: files ...") on the same file.
void BM_HostsFileGlibc(benchmark::State& state)
{
    if (!ready(state))
        return;
    writeHosts(state.range(0));
    for (auto _ : state) {
        if (::gethostbyname("last-host.CORP.test") == nullptr)
            state.SkipWithError("glibc: not found");
    }
}
BENCHMARK(BM_HostsFileGlibc)->Arg(10)->Arg(1000)->Arg(100000);

void BM_HostsFileOursByAddress(benchmark::State& state) { hostsFileCase(state, "10.255.255.254", true); }
BENCHMARK(BM_HostsFileOursByAddress)->Arg(100000);

// Arg 0: the dead server refuses; arg 1: it stays silent.
const char* deadServer(benchmark::State& state)
{
    return state.range(0) == 0 ? REFUSING : SILENT;
}

void putDeadFirst(const std::string& dead)
{
    Lock guard(dnsStateLock());
    DnsSvrList& list = dnsState().serverList;
    auto at = std::find_if(list.begin(), list.end(), [&](const DnsSvrInfoPtr& info) { return info->address == dead; });
    if (at != list.end())
        list.splice(list.begin(), list, at);
}

void BM_FastSweepDeadFirst(benchmark::State& state)
{
    if (!ready(state))
        return;
    const std::string dead = deadServer(state);
    setServers({dead, ALIVE});
    Props().put("dns.resweep.interval", "0");
    Props().put("dns.startup.sweep.count", "0");
    try {
        FindGoodDnsServer(false);  // takes the new list
        const uint32_t before = dnsState().counters.totalSweeps.load();
        for (auto _ : state) {
            putDeadFirst(dead);
            if (sweep(false) != ALIVE)
                state.SkipWithError("sweep picked the dead server");
        }
        state.counters["sweeps"] = dnsState().counters.totalSweeps.load() - before;  // no rate limit hit
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    setServers({ALIVE});
}
BENCHMARK(BM_FastSweepDeadFirst)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_GlibcDeadFirst(benchmark::State& state)
{
    if (!ready(state))
        return;
    writeResolvConf(deadServer(state), ALIVE);
    for (auto _ : state) {
        struct addrinfo* list = nullptr;
        if (::getaddrinfo(NAME, "389", streamHints(), &list) != 0)
            state.SkipWithError("glibc lookup failed");
        ::freeaddrinfo(list);
    }
    writeResolvConf(ALIVE, ALIVE);
}
BENCHMARK(BM_GlibcDeadFirst)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
