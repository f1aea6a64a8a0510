#include "hostprobe/run_signals.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "hostprobe/cleanup_plan.h"

namespace vexo {

namespace {

const int END_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

pid_t mainThread = 0;

void writeText(const char* text) {
    std::size_t length = std::strlen(text);
    while (length > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, length);
        if (n <= 0) {
            return;
        }
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

// "Error: Cannot remove file <path>: <reason>", as main shows a failed
// clean-up; strerrordesc_np takes no lock.
void reportFailure(const RemovalFailure& failure) {
    writeText(failure.directory ? "Error: Cannot remove directory " : "Error: Cannot remove file ");
    writeText(failure.path);
    writeText(": ");
    const char* reason = ::strerrordesc_np(failure.error);
    writeText(reason != nullptr ? reason : "Unknown error");
    writeText("\n");
}

void onEndSignal(int signal) {
    // The main thread makes the files: only there can nothing be made
    // while they are removed.
    if (::syscall(SYS_gettid) != mainThread) {
        ::syscall(SYS_tgkill, ::getpid(), mainThread, signal);
        return;
    }
    endScriptGroups();
    removePlannedReport();
    RemovalFailure failure;
    if (!removePlanned(failure)) {
        reportFailure(failure);
    }
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

}  // namespace

void installRunSignals() {
    mainThread = static_cast<pid_t>(::syscall(SYS_gettid));
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : END_SIGNALS) {
        sigaddset(&action.sa_mask, signal);
    }
    for (int signal : END_SIGNALS) {
        // One the run was started with ignored (nohup, a background job
        // of a script) stays ignored.
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
            continue;
        }
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace vexo
