// Helpers of the hostconfig sandbox tests: running a program with input
// and collecting what it writes, and looks at links and files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "runtime/unique_fd.h"
#include "tests/hostconfig/hostconfig_files.h"
#include "tests/support/program_streams.h"

namespace vexo::test {

struct ProgramRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// The argument or environment vector of execve over `strings`.
inline std::vector<char*> execVector(const std::vector<std::string>& strings)
{
    std::vector<char*> vector;
    for (const std::string& s : strings)
        vector.push_back(const_cast<char*>(s.c_str()));
    vector.push_back(nullptr);
    return vector;
}

// Runs args[0] (no shell) with `input` on its standard input and a plain
// environment plus `env`; waits for it (a minute of silence kills it). A
// program that exits before taking its input fails nothing here.
inline ProgramRun runProgram(const std::vector<std::string>& args, const std::string& input = "",
                             const std::vector<std::string>& env = {})
{
    ProgramRun run;
    // Everything the child needs is built before the fork: another thread
    // of the test may hold the allocator's lock at that moment, and a child
    // that allocated would wait for it forever.
    std::vector<std::string> environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
    environment.insert(environment.end(), env.begin(), env.end());
    const std::vector<char*> argv = execVector(args);
    const std::vector<char*> envp = execVector(environment);
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    const UniqueFd outEnd(out[0]), errEnd(err[0]);
    // A program that never reads its input (pamtester over pam_permit) may
    // be gone before it is written: its status tells the test what it did.
    // One silent for a minute is stuck: it is killed, and its error text
    // says where it waited, for the failure to tell.
    if (!exchangeWithProgram(UniqueFd(in[1]), input, {{outEnd.get(), &run.out}, {errEnd.get(), &run.err}},
                             std::chrono::minutes(1))) {
        run.err += "[silent for a minute, killed; it waited in " +
                   readWhole("/proc/" + std::to_string(pid) + "/wchan") + "]\n" +
                   readWhole("/proc/" + std::to_string(pid) + "/stack");
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// Starts args[0] (no shell) with its standard streams on /dev/null and
// returns its pid without waiting.
inline pid_t startQuietly(const std::vector<std::string>& args)
{
    const std::vector<char*> argv = execVector(args);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The text of a symbolic link, "" when the path is none.
inline std::string linkText(const std::string& path)
{
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

inline bool existsNoFollow(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace vexo::test
