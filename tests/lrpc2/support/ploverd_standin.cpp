/*
 * Ties a child process to the lifetime of one object, so that a test can compare what the process
 * logged. The constructor writes the users file, forks, executes the program and watches a pipe on
 * its standard output; the destructor sends SIGTERM and reaps the child. In between, the number of
 * sockets listed for the child under /proc tells whether clients are still connected. That number
 * is first taken at start-up, so clients should connect only after the constructor returns, and
 * both file readers wait until it is reached again.
 */
#include "tests/lrpc2/support/ploverd_standin.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/lrpc2/support/lrpc2_harness.h"
#include "tests/support/build_paths.h"

namespace lrpc2test {

namespace {

// The sockets a process holds open; -1 when its descriptors cannot be read.
int openSockets(pid_t pid)
{
    int count = 0;
    try {
        for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
            std::error_code linkError;
            // A descriptor may be closed between the listing and this read; the error code keeps
            // that from throwing, and the entry is not counted.
            const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
            if (!linkError && target.rfind("socket:", 0) == 0)
                ++count;
        }
    } catch (const std::filesystem::filesystem_error&) {
        return -1;  // gone meanwhile, or never there
    }
    return count;
}

}  // namespace

bool PloverdStandIn::available()
{
    return std::string(LRPC2_PLOVERD_PROGRAM).size() > 0 && access(LRPC2_PLOVERD_PROGRAM, X_OK) == 0;
}

PloverdStandIn::PloverdStandIn(Options options) : options_(std::move(options))
{
    writeFile(options_.workDir + "/users", options_.users);
    if (options_.program.empty())
        options_.program = LRPC2_PLOVERD_PROGRAM;
    std::vector<std::string> args = {options_.program,
                                     "--socket",
                                     options_.socketPath,
                                     "--users",
                                     options_.workDir + "/users",
                                     "--requests",
                                     options_.workDir + "/requests",
                                     "--records",
                                     options_.workDir + "/records"};
    args.insert(args.end(), options_.extra.begin(), options_.extra.end());
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        // Groups change first and the user id last: once setuid has given up root, the process may
        // no longer change its groups.
        if (options_.runAsUid != static_cast<uid_t>(-1)) {
            if (setgroups(0, nullptr) != 0 || setgid(options_.runAsGid) != 0 || setuid(options_.runAsUid) != 0)
                _exit(126);
        }
        execArgs(args);
        _exit(127);
    }
    // With the parent's write end closed, a child that dies or fails to exec gives end of file on
    // the pipe, which ends the loop below at once.
    close(out[1]);
    std::string seen;
    char c;
    // Reads byte by byte, so "ready" is found wherever it stands in the output; the 20 s limit
    // holds for each byte, not for the whole text.
    while (pid_ > 0 && seen.find("ready") == std::string::npos) {
        struct pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0 || read(out[0], &c, 1) != 1)
            break;
        seen += c;
    }
    ready_ = seen.find("ready") != std::string::npos;
    close(out[0]);
    // The listener and whatever it inherited; every further one is a client.
    if (ready_)
        idleSockets_ = std::max(openSockets(pid_), 1);
}

PloverdStandIn::~PloverdStandIn()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
    }
}

void PloverdStandIn::waitIdle() const
{
    if (pid_ <= 0)
        return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        // No more than before the first client (none once it is gone).
        if (openSockets(pid_) <= idleSockets_)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string PloverdStandIn::requests() const
{
    waitIdle();
    return readFile(options_.workDir + "/requests");
}

std::string PloverdStandIn::records() const
{
    waitIdle();
    return readFile(options_.workDir + "/records");
}

}  // namespace lrpc2test
