// bench-depends: vexo_testsupport
// Wall time of one whole domain check of the lab's domain by the built
// program (`hostprobe -t ad`), against two independent clients asking the
// same controller: `adcli info` and `net ads info`. Three runs each
// (--benchmark_repetitions gives more); compare the means.
// Needs the lab: sudo scripts/lab exec build/bench/domain_checks_bench.
// Elsewhere every case says so and skips.
#include <benchmark/benchmark.h>

#include "tests/support/lab.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::unique_ptr<vexo::test::Lab> labOrNull()
{
    try {
        return std::make_unique<vexo::test::Lab>(vexo::test::Lab::fromEnvironment());
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The built hostprobe beside this program's build tree (build/bench/..).
std::string hostprobePath()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        throw std::runtime_error("cannot read /proc/self/exe");
    std::string dir(self, static_cast<std::size_t>(n));
    dir.erase(dir.rfind('/'));
    return dir.substr(0, dir.rfind('/')) + "/hostprobe/hostprobe";
}

// Runs the command to its end with its output thrown away; its exit status.
int runQuiet(const std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (const std::string& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + words[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void runCase(benchmark::State& state, const std::vector<std::string>& (*command)(const vexo::test::Lab&))
{
    const auto lab = labOrNull();
    if (!lab) {
        state.SkipWithError("needs the lab (sudo scripts/lab exec build/bench/domain_checks_bench)");
        return;
    }
    const std::vector<std::string>& words = command(*lab);
    for (auto _ : state) {
        const int status = runQuiet(words);
        if (status < 0 || status > 3) {
            state.SkipWithError((words[0] + " failed with " + std::to_string(status)).c_str());
            return;
        }
    }
}

const std::vector<std::string>& hostprobeWords(const vexo::test::Lab& lab)
{
    static const std::vector<std::string> words{hostprobePath(), "-T", "5", "-t", "ad", lab.domain()};
    return words;
}

const std::vector<std::string>& adcliWords(const vexo::test::Lab& lab)
{
    static const std::vector<std::string> words{"adcli", "info", lab.domain()};
    return words;
}

const std::vector<std::string>& netAdsWords(const vexo::test::Lab& lab)
{
    static const std::vector<std::string> words{"net", "ads", "info", "-s", lab.dir() + "/client/smb.conf"};
    return words;
}

void BM_HostprobeDomain(benchmark::State& state) { runCase(state, hostprobeWords); }
void BM_AdcliInfo(benchmark::State& state) { runCase(state, adcliWords); }
void BM_NetAdsInfo(benchmark::State& state) { runCase(state, netAdsWords); }

BENCHMARK(BM_HostprobeDomain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AdcliInfo)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_NetAdsInfo)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
