// bench-depends: vexo_smb vexo_testsupport
// A 50 MiB file of the lab DC's "vexoscratch" share read to /dev/null by
// the client (SMBClient::getRemoteFile, SMB 3.0) and by smbclient, side by
// side: signed in the DC's default profile, encrypted in its "encrypt"
// profile (the DC is restarted into it and back). Each case reports its
// CPU seconds (user and system, the client's process or smbclient's) as
// the manual time, and the wall time as a counter. Needs the lab: sudo
// scripts/lab exec build/bench/smb_lab_read_bench; elsewhere every case
// says so and skips. The joined computer's ticket goes into a FILE cache of
// a private directory, which goes when the program ends.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/made_once.h"
#include "smb/client/smbclient.h"
#include "smb/client/smbfh.h"
#include "tests/support/lab.h"
#include "wire/netbuf.h"

namespace {

using vexo::test::Lab;

constexpr const char* kFile = "vexo-read-bench.bin";
constexpr std::size_t kFileBytes = 50u << 20;

int run(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The lab, the joined computer's cache in a private directory, and the
// file on the share (written once by the client).
struct Setup {
    Lab lab;
    std::string dir;
    std::string cache;

    Setup() : lab(Lab::fromEnvironment())
    {
        char name[] = "/tmp/smb-read-bench-XXXXXX";
        if (::mkdtemp(name) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir = name;
        cache = "FILE:" + dir + "/ccache";
        const Lab kerberos = lab.kerberosFixture();
        ::setenv("KRB5_CONFIG", (lab.dir() + "/client/krb5.conf").c_str(), 1);
        ::setenv("KRB5CCNAME", cache.c_str(), 1);
        // The computer's principal ends in '$': quoted for the shell.
        if (run("kinit -k -t " + kerberos.clientKeytab() + " -c " + cache + " '" + kerberos.clientPrincipal() +
                "' > /dev/null 2>&1") != 0)
            throw std::runtime_error("kinit of the joined computer failed");
        auto share = client();
        auto handle = share->openFile((std::string("\\") + kFile).c_str(), 5, 0, 0x0012019F, 0, 0, 0, 7, 0x80, 2);
        vexo::NetBuf data;
        std::string bytes(kFileBytes, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 131 + i / 4096);
        data.putData(bytes.data(), bytes.size());
        share->write(handle, 0, data);
        share->closeFile(handle);
    }
    ~Setup()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;

    std::shared_ptr<vexo::SMBClient> client() const
    {
        return std::make_shared<vexo::SMBClient>(lab.realm().c_str(), "\\\\" + lab.dcName() + "\\vexoscratch", "A:",
                                                 cache.c_str());
    }
};

Setup* setup(benchmark::State& state)
{
    return vexo::bench::madeOnceOrSkip<Setup>(state, "smb_lab_read_bench");
}

void ours(benchmark::State& state, Setup& s)
{
    FILE* sink = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        const auto wall = std::chrono::steady_clock::now();
        const double before = cpuSeconds(RUSAGE_SELF);
        s.client()->getRemoteFile(kFile, sink, false);
        state.SetIterationTime(cpuSeconds(RUSAGE_SELF) - before);
        state.counters["wall_s"] += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    }
    std::fclose(sink);
}

void smbclient(benchmark::State& state, Setup& s)
{
    const std::string command = "smbclient --use-kerberos=required -m SMB3_00 //" + s.lab.dcName() + "/vexoscratch -c 'get " +
                                kFile + " /dev/null' > /dev/null 2>&1";
    for (auto _ : state) {
        const auto wall = std::chrono::steady_clock::now();
        const double before = cpuSeconds(RUSAGE_CHILDREN);
        if (run(command) != 0) {
            state.SkipWithError("smbclient failed");
            return;
        }
        state.SetIterationTime(cpuSeconds(RUSAGE_CHILDREN) - before);
        state.counters["wall_s"] += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    }
}

void finish(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
    state.counters["wall_s"] /= static_cast<double>(state.iterations() == 0 ? 1 : state.iterations());
}

void BM_SignedOurs(benchmark::State& state)
{
    if (Setup* s = setup(state)) {
        ours(state, *s);
        finish(state);
    }
}

void BM_SignedSmbclient(benchmark::State& state)
{
    if (Setup* s = setup(state)) {
        smbclient(state, *s);
        finish(state);
    }
}

// Encrypted: argument 0 the client, 1 smbclient; the DC runs the
// "encrypt" profile for the case.
void BM_EncryptedOursThenSmbclient(benchmark::State& state)
{
    Setup* s = setup(state);
    if (s == nullptr)
        return;
    Lab::DcProfile encrypt(s->lab, "encrypt");
    if (state.range(0) == 0)
        ours(state, *s);
    else
        smbclient(state, *s);
    finish(state);
}

}  // namespace

BENCHMARK(BM_SignedOurs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignedSmbclient)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptedOursThenSmbclient)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
