#include "tests/hostprobe/support/run_child.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "hostprobe/work_area.h"
#include "tests/support/sandbox.h"

namespace vexo::test {

namespace {

// Trees a Sandbox lays private mounts over (and the kernel's own): a run
// root inside one is not what the test sees from outside the sandbox.
const char* const kSandboxPrivateTrees[] = {"/tmp", "/run", "/var", "/etc", "/dev", "/proc", "/sys"};

bool insideSandboxPrivateTree(const std::string& path) {
    for (const char* tree : kSandboxPrivateTrees) {
        const std::string t(tree);
        if (path == t || path.compare(0, t.size() + 1, t + "/") == 0) {
            return true;
        }
    }
    return false;
}

std::string currentDirectory() {
    char cwd[4096];
    return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
}

std::string programDirectory() {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        return std::string();
    }
    const std::string path(exe, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

// Where root's run roots go: hostprobe accepts a root only when every
// directory along it is root's and not writable by others (which /tmp is),
// and runIsolated must see the run's files from outside the sandbox. The
// working directory when it qualifies, else the test program's own.
std::string rootRunBase() {
    std::string refused;
    for (const std::string& candidate : {currentDirectory(), programDirectory()}) {
        if (candidate.empty()) {
            continue;
        }
        if (insideSandboxPrivateTree(candidate)) {
            refused += "\n  " + candidate + ": inside /tmp, /run, /var, /etc or /dev, which the sandbox makes private";
        } else if (!vexo::isSecurePath(candidate)) {
            refused += "\n  " + candidate + ": a directory along it is not root's or is writable by others";
        } else {
            return candidate;
        }
    }
    throw std::runtime_error(
        "RunRoot: as root the run root needs a directory outside the sandbox's private trees whose every "
        "directory is root's and not writable by others (hostprobe's rule for --tmp_path); neither the "
        "working directory nor the test program's directory is one:" +
        refused);
}

int tempFile(std::string& path) {
    char name[] = "/tmp/hp_capture_XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    path = name;
    return fd;
}

}  // namespace

ChildResult runCaptured(const std::function<int()>& body) {
    std::string outPath;
    std::string errPath;
    int outFd = tempFile(outPath);
    int errFd = tempFile(errPath);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        int code = 99;
        try {
            code = body();
        } catch (...) {
            code = 98;
        }
        std::cout.flush();
        std::cerr.flush();
        std::clog.flush();
        std::fflush(nullptr);
        ::_exit(code);
    }
    ::close(outFd);
    ::close(errFd);
    ChildResult result;
    int raw = 0;
    if (pid > 0 && ::waitpid(pid, &raw, 0) == pid) {
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return result;
}

ChildResult runIsolated(const std::string& resultDir, const std::function<int()>& body) {
    if (::geteuid() != 0) {
        return runCaptured(body);
    }
    const std::string base = resultDir + "/.isolated";
    Sandbox sandbox;
    sandbox.run([&] {
        ChildResult inner = runCaptured(body);
        writeFile(base + ".status", std::to_string(inner.status));
        writeFile(base + ".out", inner.out);
        writeFile(base + ".err", inner.err);
    });
    ChildResult result;
    std::string status = readFile(base + ".status");
    result.status = status.empty() ? -1 : std::stoi(status);
    result.out = readFile(base + ".out");
    result.err = readFile(base + ".err");
    if (status.empty()) {
        result.err += "runIsolated: the sandboxed run left no " + base +
                      ".status (it ended early, or the directory is not shared with the sandbox)\n";
    }
    for (const char* suffix : {".status", ".out", ".err"}) {
        ::unlink((base + suffix).c_str());
    }
    return result;
}

Args::Args(const std::vector<std::string>& words) {
    for (const std::string& w : words) {
        m_words.emplace_back(w.begin(), w.end());
        m_words.back().push_back('\0');
    }
    for (auto& w : m_words) {
        m_pointers.push_back(w.data());
    }
    m_pointers.push_back(nullptr);
}

RunRoot::RunRoot() {
    std::string pattern = (::geteuid() == 0 ? rootRunBase() : std::string("/tmp")) + "/hp_root_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern + ": errno " + std::to_string(errno));
    }
    ::chmod(name.data(), 0755);
    m_path = name.data();
    writeFile(m_path + "/krb5.conf", "");
}

RunRoot::~RunRoot() {
    shell("rm -rf '" + m_path + "'");
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

int shell(const std::string& command) {
    int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace vexo::test
