// bench-depends: nss_skaldrin_core vexo_testsupport
// The passwd module: lookups per second through the entry point against the
// stand-in daemon, at "log: INFO" and at "log: DEBUG", with the daemon round
// trips per lookup (1 at INFO: the query alone). Each run lays its own
// sandbox (root only) and measures the lookups inside it. The compare case
// alternates, in the same sandbox, module lookups with glibc's files module
// on the same user and with the module's daemon exchange alone (connect,
// hello, request); bench/nss_syscalls.sh counts system calls per lookup.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <string>

#include "lib/pelkit/lrpc2_session.h"
#include "lib/pelkit/lrpc2_table.h"
#include "lib/pelkit/nssQueryDaemon.h"
#include "nss/nsslam.h"
#include "tests/support/sandbox.h"

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t lineCount(const std::string& text)
{
    size_t n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// The stand-in daemon of this build tree: bench/ and platform/ are siblings.
std::string ploverdProgram()
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    std::string path(self, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/'));
    path = path.substr(0, path.rfind('/'));
    return path + "/platform/ploverd/ploverd";
}

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

typedef enum nss_status (*GetpwnamFn)(const char*, struct passwd*, char*, size_t, int*);

// glibc's own files module, the reference for a passwd lookup.
GetpwnamFn filesModule()
{
    void* library = dlopen("libnss_files.so.2", RTLD_NOW);
    return library ? reinterpret_cast<GetpwnamFn>(dlsym(library, "_nss_files_getpwnam_r")) : nullptr;
}

// What one run measured: seconds for `lookups` module lookups and, with
// compare, for as many files-module lookups and bare exchanges.
struct Figures {
    double module = 0, files = 0, bare = 0, requests = 0;
};

// Runs the lookups in a fresh sandbox; the figures come back through a pipe.
bool measure(const std::string& level, int lookups, bool compare, Figures& figures)
{
    std::string program = ploverdProgram();
    int fds[2];
    if (access(program.c_str(), X_OK) != 0 || pipe(fds) != 0)
        return false;
    vexo::test::Sandbox sandbox;
    sandbox.seed("/etc/skaldrin/skaldrin.conf", "log: " + level + "\n")
        .seed("/usr/sbin/agentrix", "", 0755)
        .seed("/etc/passwd", "root:x:0:0:root:/root:/bin/bash\nalice:x:1000:1000:Alice:/home/alice:/bin/bash\n")
        .seed("/run/users", "alice:pw:1000:1000:Alice:/home/alice:/bin/bash\n");
    sandbox.overlay("/usr");
    sandbox.seed("/usr/bin/qimex/bash", "#!/bin/sh\n", 0755);
    sandbox.run([&] {
        pid_t daemon = fork();
        if (daemon == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(program.c_str(), "ploverd", "--socket", "/var/skaldrin/audit", "--users", "/run/users",
                  "--requests", "/run/requests", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200 && access("/var/skaldrin/audit", F_OK) != 0; ++i)
            usleep(10000);
        nssModuleInit();
        char buffer[1024];
        const GetpwnamFn files = compare ? filesModule() : nullptr;
        Figures out;
        bool ok = !compare || files != nullptr;
        // In rounds of 20, so that the kinds share the machine's moods.
        for (int done = 0; ok && done < lookups; done += 20) {
            Clock::time_point start = Clock::now();
            for (int i = 0; i < 20; ++i) {
                struct passwd pw;
                int err = 0;
                _nss_skaldrin_getpwnam_r("alice", &pw, buffer, sizeof buffer, &err);
            }
            out.module += since(start);
            if (!compare)
                continue;
            start = Clock::now();
            for (int i = 0; i < 20; ++i) {
                struct passwd pw;
                int err = 0;
                ok = ok && files("alice", &pw, buffer, sizeof buffer, &err) == NSS_STATUS_SUCCESS;
            }
            out.files += since(start);
            start = Clock::now();
            for (int i = 0; i < 20; ++i) {
                LRPC2Msg* reply = nullptr;
                ok = ok && openAndQueryPasswdByName2("/var/skaldrin/audit", &reply, "alice", 5, PKW_EXCHANGE_TIMEOUT,
                                                     0, LRPC2ParseSigningMode("disabled")) == 0;
                LRPC2MsgFree(reply);
            }
            out.bare += since(start);
        }
        size_t sent = lineCount(slurp("/run/requests"));
        kill(daemon, SIGTERM);
        std::string line = ok ? std::to_string(out.module) + " " + std::to_string(out.files) + " " +
                                    std::to_string(out.bare) + " " + std::to_string(sent) + "\n"
                              : std::string("failed\n");
        (void)!write(fds[1], line.data(), line.size());
    });
    close(fds[1]);
    char text[256] = "";
    ssize_t got = read(fds[0], text, sizeof text - 1);
    close(fds[0]);
    if (got <= 0)
        return false;
    text[got] = '\0';
    std::istringstream in(text);
    return static_cast<bool>(in >> figures.module >> figures.files >> figures.bare >> figures.requests);
}

void lookups(benchmark::State& state, const std::string& level)
{
    if (!vexo::test::Sandbox::isRoot()) {
        state.SkipWithError("needs root");
        return;
    }
    const int batch = 200;
    double totalSeconds = 0, totalRequests = 0, total = 0;
    for (auto _ : state) {
        Figures figures;
        if (!measure(level, batch, false, figures)) {
            state.SkipWithError("the sandbox run failed");
            return;
        }
        state.SetIterationTime(figures.module);
        totalSeconds += figures.module;
        totalRequests += figures.requests;
        total += batch;
    }
    state.counters["lookups_per_s"] = totalSeconds > 0 ? total / totalSeconds : 0;
    state.counters["round_trips_per_lookup"] = total > 0 ? totalRequests / total : 0;
}

BENCHMARK_CAPTURE(lookups, info, std::string("INFO"))->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(lookups, debug, std::string("DEBUG"))->UseManualTime()->Iterations(1);

// The module at INFO beside libnss_files and beside the bare exchange, per
// lookup in microseconds, and the two ratios.
void compare(benchmark::State& state)
{
    if (!vexo::test::Sandbox::isRoot()) {
        state.SkipWithError("needs root");
        return;
    }
    const int batch = 400;
    Figures sum;
    double total = 0;
    for (auto _ : state) {
        Figures figures;
        if (!measure("INFO", batch, true, figures)) {
            state.SkipWithError("the sandbox run failed (or libnss_files is missing)");
            return;
        }
        state.SetIterationTime(figures.module);
        sum.module += figures.module;
        sum.files += figures.files;
        sum.bare += figures.bare;
        total += batch;
    }
    if (total == 0 || sum.files <= 0 || sum.bare <= 0)
        return;
    state.counters["module_us"] = sum.module / total * 1e6;
    state.counters["files_us"] = sum.files / total * 1e6;
    state.counters["bare_exchange_us"] = sum.bare / total * 1e6;
    state.counters["vs_files"] = sum.module / sum.files;
    state.counters["vs_bare_exchange"] = sum.module / sum.bare;
}
BENCHMARK(compare)->UseManualTime()->Iterations(3);

}  // namespace
