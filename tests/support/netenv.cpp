/*
 * Starts programs with fork and exec, and supplies the scratch paths, random names and port checks
 * used around them. Background servers and one-shot tools both go through spawn(), which finds the
 * program before it forks. A ServerProcess holds one child at a time: start() sets the pid, and
 * running() or stop() reaps the child and keeps its wait status. runTool() instead blocks, passing
 * input and output through pipes until the tool has ended.
 */
#include "tests/support/netenv.h"

#include "runtime/unique_fd.h"
#include "tests/support/program_streams.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vexo::test {

namespace {

// Reads errno when called, so it must run before any close() or other call that could overwrite
// it.
std::string errorText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// The pointers refer to the strings inside args, so args must outlive the result and stay
// unchanged. execv needs the closing null.
std::vector<char*> rawArgv(std::vector<std::string>& args)
{
    std::vector<char*> raw;
    for (auto& a : args)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    return raw;
}

std::mt19937& generator()
{
    static thread_local std::mt19937 gen{std::random_device{}()};
    return gen;
}

int randomInt(int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(generator());
}

// Fork and exec in the child with `inFd`, `outFd` and `errFd` as its
// standard descriptors; the child dies with the test.
pid_t spawn(std::vector<std::string> args, int inFd, int outFd, int errFd)
{
    const std::string path = findProgram(args.at(0));
    if (path.empty())
        throw std::runtime_error("program not found: " + args.at(0));
    // Built before the fork: in a threaded process the child could find the heap locked by a
    // thread it did not inherit.
    std::vector<char*> raw = rawArgv(args);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(errorText("fork"));
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl took effect would never trigger the signal; the changed
        // parent pid reveals that case.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(inFd, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        ::execv(path.c_str(), raw.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace

ScratchDir::ScratchDir(const std::string& tag)
{
    std::string templ = "/tmp/vexo-" + tag + "-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error(errorText("mkdtemp " + templ));
    m_path = templ;
}

ScratchDir::~ScratchDir()
{
    // With an error_code a failed removal is ignored; an exception leaving the destructor would
    // end the process.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

ServerProcess::~ServerProcess()
{
    stop();
}

void ServerProcess::start(const std::vector<std::string>& argv, const std::string& logPath)
{
    if (m_pid > 0)
        throw std::runtime_error("already running: " + argv.at(0));
    // O_CLOEXEC closes these descriptors at exec, while the copies spawn() makes with dup2 lack
    // the flag and stay open.
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) {
        const std::string msg = errorText("open " + logPath);
        if (in >= 0)
            ::close(in);
        if (out >= 0)
            ::close(out);
        throw std::runtime_error(msg);
    }
    m_log = logPath;
    m_status = -1;
    try {
        m_pid = spawn(argv, in, out, out);
    } catch (...) {
        ::close(in);
        ::close(out);
        throw;
    }
    ::close(in);
    ::close(out);
}

bool ServerProcess::running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    // waitpid gives 0 while the child still runs. Once it is reaped the pid may be reused, so
    // m_pid is cleared to keep stop() from signalling another process.
    if (r == m_pid) {
        m_status = status;
        m_pid = -1;
        return false;
    }
    return true;
}

// Searches the whole log at least once, even with a zero limit. The log is opened for appending,
// so text left by an earlier run matches too.
bool ServerProcess::waitForLog(const std::string& text, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Asked before the log is read: a program that wrote the text and
        // ended in between is still found.
        const bool alive = running();
        if (logTail(std::string::npos).find(text) != std::string::npos)
            return true;
        if (!alive || std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int ServerProcess::stop(int signal)
{
    if (m_pid <= 0)
        return m_status;
    ::kill(m_pid, signal);
    int status = 0;
    // 500 polls of 10 ms make the 5 s of grace. A waitpid error other than EINTR means there is no
    // child left to wait for, and the status becomes -1.
    for (int i = 0; i < 500; ++i) {
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid || (r < 0 && errno != EINTR)) {
            m_pid = -1;
            m_status = r < 0 ? -1 : status;
            return m_status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    m_status = status;
    return m_status;
}

// A 5000-byte log with bytes = 2000 starts at offset 3000; npos returns everything, and a log that
// cannot be opened gives an empty string.
std::string ServerProcess::logTail(std::size_t bytes) const
{
    std::ifstream in(m_log, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

ToolResult runTool(const std::vector<std::string>& argv, const std::string& input, bool withStderr)
{
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0)
        throw std::runtime_error(errorText("open /dev/null"));
    int inPipe[2];
    int outPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0) {
        ::close(devNull);
        throw std::runtime_error(errorText("pipe"));
    }
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        ::close(inPipe[0]);
        ::close(inPipe[1]);
        ::close(devNull);
        throw std::runtime_error(errorText("pipe"));
    }
    pid_t pid = -1;
    try {
        pid = spawn(argv, inPipe[0], outPipe[1], withStderr ? outPipe[1] : devNull);
    } catch (...) {
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], devNull})
            ::close(fd);
        throw;
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(devNull);

    // The parent has closed its copy of the output's write end by now; otherwise reading would
    // never reach end of file.
    ToolResult result;
    {
        const UniqueFd out(outPipe[0]);
        exchangeWithProgram(UniqueFd(inPipe[1]), input, {{out.get(), &result.output}});
    }
    int status = 0;
    // Waiting comes after the output is drained, since a tool blocked on a full pipe would never
    // exit.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A tool killed by a signal yields -1; 127 can also mean that exec failed in the child.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string findProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0 ? name : "";
    const char* env = std::getenv("PATH");
    std::string dirs = env != nullptr ? env : "";
    // Appended last, so PATH entries win. With PATH unset the text starts with a colon, and the
    // empty piece is skipped below.
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::istringstream in(dirs);
    std::string dir;
    while (std::getline(in, dir, ':')) {
        if (dir.empty())
            continue;
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

std::string randomLoopbackAddress()
{
    // The second number starts at 1, which keeps results out of 127.0.x.x and so away from
    // 127.0.0.1.
    return "127." + std::to_string(randomInt(1, 254)) + "." + std::to_string(randomInt(0, 255)) + "." +
           std::to_string(randomInt(1, 254));
}

std::string randomLabel(std::size_t length)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
    static const char alnum[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    // Both bounds are inclusive: 25 and 35 are the last characters, just before each array's
    // terminating null.
    for (std::size_t i = 0; i < length; ++i)
        out += i == 0 ? letters[randomInt(0, 25)] : alnum[randomInt(0, 35)];
    return out;
}

bool inPrivateNetwork()
{
    // A namespace the test made holds lo alone; the machine's has more.
    // (/proc/1/ns/net is not readable everywhere, so no inode comparison.)
    struct if_nameindex* names = ::if_nameindex();
    if (names == nullptr)
        return false;
    bool onlyLo = true;
    for (struct if_nameindex* n = names; n->if_index != 0; ++n) {
        if (std::strcmp(n->if_name, "lo") != 0)
            onlyLo = false;
    }
    ::if_freenameindex(names);
    return onlyLo;
}

bool waitForTcpPort(const std::string& address, int port, int timeoutMs)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Tries at least once, even with a timeout of 0, and uses a new socket for each attempt
    // because a failed connect leaves the old one in an unspecified state.
    do {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
        ::close(fd);
        if (rc == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

void checkRuleTarget(const std::string& address, int port, const std::string& protocol)
{
    in_addr probe{};
    // inet_pton accepts only a complete dotted address, so host names and trailing text throw
    // here.
    if (::inet_pton(AF_INET, address.c_str(), &probe) != 1)
        throw std::invalid_argument("not an IPv4 address: " + address);
    if (protocol != "tcp" && protocol != "udp")
        throw std::invalid_argument("protocol must be tcp or udp: " + protocol);
    if (port <= 0 || port > 65535)
        throw std::invalid_argument("bad port " + std::to_string(port));
}

}  // namespace vexo::test
