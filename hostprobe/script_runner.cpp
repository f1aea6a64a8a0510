#include "hostprobe/script_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <vector>

#include "hostprobe/cleanup_plan.h"
#include "hostprobe/console_text.h"
#include "hostprobe/driver.h"
#include "hostprobe/payload.h"
#include "hostprobe/work_area.h"
#include "runtime/errno_text.h"
#include "runtime/safe_util.h"
#include "runtime/unique_fd.h"

extern char** environ;

namespace vexo {

// Set by the driver before the checks (declared in driver.h).
bool spinnerEnabled = false;
bool scriptTestOpen = false;
int spinnerIndex = 0;

namespace {

const char SPINNER[] = {'-', '\\', '|', '/', '-', '\\', '|', '/'};
const int SPINNER_SIZE = sizeof SPINNER;
const long TICK_MICROSECONDS = 200000;
const std::size_t READ_BUFFER = 4096;
const std::size_t TIME_BUFFER = 39;

// Set by the alarm handler; the read loop draws the tick (stdio is not
// safe inside a handler).
volatile sig_atomic_t pendingTick = 0;

void drawPendingTick() {
    if (pendingTick == 0) {
        return;
    }
    pendingTick = 0;
    if (scriptTestOpen && spinnerEnabled) {
        spinnerStep();
    }
}

std::string blanks(int count) {
    return std::string(static_cast<std::size_t>(std::max(0, count)), ' ');
}

// SIGALRM every 200 ms while it lives; the handler restarts interrupted
// system calls, so only poll() sees the interruptions.
class SpinnerTimer {
public:
    SpinnerTimer() {
        struct sigaction action {};
        action.sa_handler = onAlarm;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGALRM, &action, nullptr);
        struct itimerval interval {};
        interval.it_value.tv_usec = TICK_MICROSECONDS;
        interval.it_interval.tv_usec = TICK_MICROSECONDS;
        ::setitimer(ITIMER_REAL, &interval, nullptr);
    }
    ~SpinnerTimer() { stop(); }
    SpinnerTimer(const SpinnerTimer&) = delete;
    SpinnerTimer& operator=(const SpinnerTimer&) = delete;

    void stop() {
        if (m_stopped) {
            return;
        }
        m_stopped = true;
        struct itimerval off {};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        ::signal(SIGALRM, SIG_DFL);
        pendingTick = 0;
    }

private:
    bool m_stopped = false;
};

class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&m_actions); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

// A script starts in a process group of its own, so the end of a signalled
// run can stop it with whatever it started; with SIGPIPE back to its
// default (the run ignores it), so its pipelines end as a shell's do, and
// with the signal mask the run had before it held its end signals back.
class SpawnAttributes {
public:
    explicit SpawnAttributes(const sigset_t& mask) {
        ::posix_spawnattr_init(&m_attributes);
        ::posix_spawnattr_setpgroup(&m_attributes, 0);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        ::posix_spawnattr_setsigdefault(&m_attributes, &defaults);
        ::posix_spawnattr_setsigmask(&m_attributes, &mask);
        ::posix_spawnattr_setflags(&m_attributes,
                                   POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&m_attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

// Creates the capture file when it is missing. A planted link counts as
// present and is refused later by the O_NOFOLLOW open.
bool ensureCaptureFile() {
    struct stat st {};
    if (::lstat(stderrPath.c_str(), &st) == 0) {
        return true;
    }
    UniqueFd fd(::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    return fd.get() >= 0;
}

void reportStartFailure(const std::string& path, int error) {
    std::cerr << " Error running " << path << std::endl;
    errno = error;
    std::perror("eror is ");
}

// A script that never ran must not look like a clean run: the tests it
// would have announced end as failed, with the reason.
void failUnstartedTests(const std::string& path, int error) {
    std::string name = path.substr(path.rfind('/') + 1);
    for (const ScriptTest& announced : scriptTests(name)) {
        Test test(announced.id, announced.description);
        test.setFailed();
        test.addComment("Unable to run the check script: %s", errnoText(error).c_str());
    }
}

// The capture file opened as a script's start writes it: truncated, never
// through a link.
UniqueFd openCaptureFile() {
    return UniqueFd(::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
}

// Starts "/bin/sh path" with standard output on `outFd` and standard error
// on `errFd`; its standard input is "/dev/null" (in a group of its own it
// could not read a terminal). Returns the pid, or -1 with errno set.
pid_t spawnScript(const std::string& path, int outFd, int errFd) {
    // Planned before a signal can end the run, so no script outlives it.
    EndSignalsHeld held;
    SpawnActions actions;
    SpawnAttributes attributes(held.saved());
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), outFd, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(actions.get(), errFd, STDERR_FILENO);
    std::string shell = "/bin/sh";
    std::string script = path;
    char* argv[] = {shell.data(), script.data(), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, shell.c_str(), actions.get(), attributes.get(), argv, environ);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    planScriptGroup(pid);
    return pid;
}

// Starts "/bin/sh path" with standard output on `outFd` and standard error
// truncated into the capture file. Returns the pid, or -1 with errno set.
pid_t startScript(const std::string& path, int outFd) {
    UniqueFd errFd = openCaptureFile();
    if (errFd.get() < 0) {
        return -1;
    }
    return spawnScript(path, outFd, errFd.get());
}

// Reads the script's output into the protocol until the end of the data.
void readOutput(int fd, ScriptProtocol& protocol) {
    char buffer[READ_BUFFER];
    for (;;) {
        std::cout.flush();
        drawPendingTick();
        struct pollfd waiter {};
        waiter.fd = fd;
        waiter.events = POLLIN;
        if (::poll(&waiter, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        protocol.feed(buffer, static_cast<std::size_t>(got));
    }
}

int waitForScript(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            planScriptGroupEnded(pid);
            return 0;
        }
    }
    planScriptGroupEnded(pid);
    if (WIFSIGNALED(status)) {
        // The shell's convention, so a killed check is never silent.
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

void reportInternalFailure(const std::string& path, int code) {
    struct stat st {};
    long long size = 0;
    bool examined = ::stat(stderrPath.c_str(), &st) == 0;
    if (examined) {
        size = static_cast<long long>(st.st_size);
    }
    if ((!examined || size == 0) && code == 0) {
        return;
    }
    std::cout.flush();
    std::cerr << '\n' << "******** Internal test failure in " << path << " ********" << '\n';
    std::cerr.flush();
    dumpStderrFile(stderrPath, size);
    std::cerr << "return code =" << code << std::endl;
}

}  // namespace

ScriptProtocol::ScriptProtocol() : m_savedIndent(indentLevel) {
    indentLevel += 4;
}

ScriptProtocol::~ScriptProtocol() {
    finish();
}

void ScriptProtocol::feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (c == '\n') {
            std::string line;
            line.swap(m_partial);
            dispatch(line);
        } else if (c != '\r') {
            m_partial.push_back(c);
        }
    }
}

void ScriptProtocol::endTest() {
    scriptTestOpen = false;
    m_test.reset();
}

void ScriptProtocol::dispatch(const std::string& line) {
    if (line.empty()) {
        return;
    }
    std::string rest = line.substr(1);
    switch (line[0]) {
    case 'B': {
        endTest();
        std::size_t blank = rest.find(' ');
        std::string id = blank == std::string::npos ? rest : rest.substr(0, blank);
        std::string description = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
        m_test = std::make_unique<Test>(id, description);
        scriptTestOpen = true;
        break;
    }
    case 'C':
        if (m_test) {
            m_test->addComment("%s", rest.c_str());
        }
        break;
    case 'E':
        endTest();
        break;
    case 'F':
        if (m_test) {
            m_test->setFailed();
        }
        break;
    case 'W':
        if (m_test) {
            m_test->setWarning();
        }
        break;
    case 'N':
        if (m_test) {
            m_test->setNote();
        }
        break;
    case 'V':
        std::clog << blanks(indentLevel) << consoleText(rest) << '\n';
        break;
    case '+':
        indentLevel += 4;
        break;
    case '-':
        indentLevel -= 4;
        break;
    default:
        break;
    }
}

void ScriptProtocol::finish() {
    if (m_finished) {
        return;
    }
    m_finished = true;
    m_partial.clear();
    endTest();
    indentLevel = m_savedIndent;
}

namespace {

// A script started before its turn. Its output waits in the pipe and its
// error output in an anonymous file until the runner gets to it.
struct EarlyScript {
    std::string path;
    UniqueFd output;
    UniqueFd errors;
    pid_t pid = -1;  // -1: it starts at its turn instead
};

void startEarly(EarlyScript& script, const std::string& path) {
    script.path = path;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    script.output.reset(fds[0]);
    UniqueFd writeEnd(fds[1]);
    script.errors.reset(::memfd_create("stderr", MFD_CLOEXEC));
    if (script.errors.get() < 0) {
        return;
    }
    script.pid = spawnScript(path, writeEnd.get(), script.errors.get());
}

// Puts a finished script's error output into the capture file, where the
// failure report reads it and where a start would have written it.
bool fillCaptureFile(int errors) {
    UniqueFd capture = openCaptureFile();
    if (capture.get() < 0) {
        return false;
    }
    struct stat st {};
    if (::fstat(errors, &st) != 0) {
        return false;
    }
    off_t offset = 0;
    while (offset < st.st_size) {
        ssize_t sent = ::sendfile(capture.get(), errors, &offset, static_cast<std::size_t>(st.st_size - offset));
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
    }
    return true;
}

// Reads a started script's output into its tests, with the spinner running,
// and waits for its end. Returns its exit code.
int followScript(UniqueFd& output, pid_t pid, ScriptProtocol& protocol) {
    scriptTestOpen = false;
    SpinnerTimer timer;
    readOutput(output.get(), protocol);
    scriptTestOpen = false;
    output.close();
    int code = waitForScript(pid);
    timer.stop();
    return code;
}

void finishEarly(EarlyScript& script) {
    if (script.pid < 0) {
        runScript(script.path);
        return;
    }
    ScriptProtocol protocol;
    int code = followScript(script.output, script.pid, protocol);
    if (!fillCaptureFile(script.errors.get())) {
        std::cerr << "cannot create: " << stderrPath << std::endl;
    }
    reportInternalFailure(script.path, code);
    protocol.finish();
    std::clog.flush();
}

}  // namespace

void runScripts(const std::vector<std::string>& paths) {
    // A capture file that a start could not write gets the messages and
    // failed tests of runScript, script by script.
    if (!ensureCaptureFile() || openCaptureFile().get() < 0) {
        for (const std::string& path : paths) {
            runScript(path);
        }
        return;
    }
    std::vector<EarlyScript> started(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        startEarly(started[i], paths[i]);
    }
    for (EarlyScript& script : started) {
        finishEarly(script);
    }
}

void runScript(const std::string& path) {
    ScriptProtocol protocol;
    if (!ensureCaptureFile()) {
        int error = errno;
        std::cerr << "cannot create: " << stderrPath << std::endl;
        failUnstartedTests(path, error);
        return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        int error = errno;
        reportStartFailure(path, error);
        failUnstartedTests(path, error);
        return;
    }
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    pid_t pid = startScript(path, writeEnd.get());
    if (pid < 0) {
        int error = errno;
        reportStartFailure(path, error);
        failUnstartedTests(path, error);
        return;
    }
    writeEnd.close();

    int code = followScript(readEnd, pid, protocol);
    reportInternalFailure(path, code);
    protocol.finish();
    std::clog.flush();
}

void spinnerStep() {
    if (spinnerShown) {
        std::cout << '\b';
    }
    std::cout << SPINNER[spinnerIndex] << std::flush;
    spinnerIndex = (spinnerIndex + 1) % SPINNER_SIZE;
    spinnerShown = true;
}

void onAlarm(int) {
    pendingTick = 1;
}

void spinnerTick() {
    if (spinnerEnabled) {
        spinnerStep();
    }
}

void dumpStderrFile(const std::string& path, long long count) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        std::cerr << blanks(indentLevel) << "Problem accessing " << path << std::endl;
        return;
    }
    for (long long i = 0; i < count; ++i) {
        int c = std::fgetc(file);
        if (c == EOF) {
            break;
        }
        auto byte = static_cast<signed char>(c);
        if (c < 0x80 && (safeIsprint(byte) || safeIsspace(byte))) {
            std::fputc(c, stderr);
        } else {
            std::fprintf(stderr, "\\%02x", static_cast<unsigned>(c));
        }
    }
    std::fflush(stderr);
    std::fclose(file);
}

CommandOutput captureCommand(const std::string& command) {
    CommandOutput result;
    std::string line = command + " 2>&1";
    std::FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) {
        result.status = errno;
        return result;
    }
    char buffer[READ_BUFFER];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.text.append(buffer, got);
    }
    result.status = ::pclose(pipe);
    return result;
}

double nowSeconds() {
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) * 1e-6;
}

std::string formatTime(time_t seconds) {
    struct tm local {};
    ::tzset();
    if (::localtime_r(&seconds, &local) == nullptr) {
        return std::string();
    }
    char buffer[TIME_BUFFER];
    std::size_t length = std::strftime(buffer, sizeof buffer, "%a %b, %d %T %Z", &local);
    return std::string(buffer, length);
}

}  // namespace vexo
