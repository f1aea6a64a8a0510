// bench-depends: nss_skaldrin_core vexo_testsupport
// The passwd module: lookups per second through the entry point against the
// stand-in daemon, at "log: INFO" and at "log: DEBUG", with the daemon round
// trips per lookup (1 at INFO: the query alone). Each run lays its own
// sandbox (root only) and measures the lookups inside it.
#include <benchmark/benchmark.h>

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

// Runs `lookups` lookups in a fresh sandbox; seconds and daemon requests
// come back through a pipe.
bool measure(const std::string& level, int lookups, double& seconds, double& requests)
{
    std::string program = ploverdProgram();
    int fds[2];
    if (access(program.c_str(), X_OK) != 0 || pipe(fds) != 0)
        return false;
    vexo::test::Sandbox sandbox;
    sandbox.seed("/etc/skaldrin/skaldrin.conf", "log: " + level + "\n")
        .seed("/usr/sbin/agentrix", "", 0755)
        .seed("/etc/passwd", "root:x:0:0:root:/root:/bin/bash\n")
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
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < lookups; ++i) {
            struct passwd pw;
            int err = 0;
            _nss_skaldrin_getpwnam_r("alice", &pw, buffer, sizeof buffer, &err);
        }
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        size_t sent = lineCount(slurp("/run/requests"));
        kill(daemon, SIGTERM);
        std::string line = std::to_string(elapsed) + " " + std::to_string(sent) + "\n";
        (void)!write(fds[1], line.data(), line.size());
        nssModuleFini();
    });
    close(fds[1]);
    char text[128] = "";
    ssize_t got = read(fds[0], text, sizeof text - 1);
    close(fds[0]);
    if (got <= 0)
        return false;
    text[got] = '\0';
    std::istringstream in(text);
    return static_cast<bool>(in >> seconds >> requests);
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
        double seconds = 0, requests = 0;
        if (!measure(level, batch, seconds, requests)) {
            state.SkipWithError("the sandbox run failed");
            return;
        }
        state.SetIterationTime(seconds);
        totalSeconds += seconds;
        totalRequests += requests;
        total += batch;
    }
    state.counters["lookups_per_s"] = totalSeconds > 0 ? total / totalSeconds : 0;
    state.counters["round_trips_per_lookup"] = total > 0 ? totalRequests / total : 0;
}

BENCHMARK_CAPTURE(lookups, info, std::string("INFO"))->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(lookups, debug, std::string("DEBUG"))->UseManualTime()->Iterations(1);

}  // namespace
