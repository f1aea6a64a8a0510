/*
 * Runs test code or programs in forked children and hands back their status and output, with small
 * file, argv and shell helpers around that. runCaptured does the forking and collects both streams
 * through temporary files; runIsolated wraps it in a Sandbox when the caller is root and passes
 * the result out through files. RunRoot supplies a temporary directory that lives as long as the
 * object.
 */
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
#include <vector>
#include <sstream>
#include <stdexcept>

#include "hostprobe/work_area.h"
#include "tests/support/sandbox.h"

namespace vexo::test {

namespace {

// Where root's run roots go: hostprobe accepts a root only when every
// directory along it is root's and not writable by others, which neither
// /tmp nor a checkout under it or under a user's home is; /run is, on any
// host, and the sandbox keeps a run root there in reach (runIsolated).
constexpr const char* kRootRunBase = "/run";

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
    // Text still buffered at the fork would be copied into the child and flushed into the capture
    // files as well.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        int code = 99;
        try {
            // An exception must end here as status 98, or it would unwind into the child's copy of
            // the test runner.
            code = body();
        } catch (...) {
            code = 98;
        }
        // _exit flushes nothing, so output the body left in stream buffers would be lost without
        // these calls.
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
    // If the fork fails, status keeps its initial -1 and both texts are empty.
    if (pid > 0 && ::waitpid(pid, &raw, 0) == pid) {
        // A child killed by SIGSEGV (11) reports 139.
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
    // resultDir has to be kept, since files written elsewhere in the sandbox need not be visible
    // to the reads below.
    sandbox.keep(resultDir).run([&] {
        ChildResult inner = runCaptured(body);
        writeFile(base + ".status", std::to_string(inner.status));
        writeFile(base + ".out", inner.out);
        writeFile(base + ".err", inner.err);
    });
    ChildResult result;
    std::string status = readFile(base + ".status");
    // readFile gives an empty string for a missing file, and std::stoi would throw on that, so an
    // absent status becomes -1.
    result.status = status.empty() ? -1 : std::stoi(status);
    result.out = readFile(base + ".out");
    result.err = readFile(base + ".err");
    if (status.empty()) {
        result.err += "runIsolated: the sandboxed run left no " + base + ".status (it ended early)\n";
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
    // The pointers refer to the buffers inside m_words. Two words give three pointers, the last
    // one null, and argc() returns 2.
    for (auto& w : m_words) {
        m_pointers.push_back(w.data());
    }
    m_pointers.push_back(nullptr);
}

RunRoot::RunRoot() {
    const bool root = ::geteuid() == 0;
    // Checked before anything is created, so an unsuitable host fails with the reason instead of a
    // refusal later in the program under test.
    if (root && !vexo::isSecurePath(kRootRunBase)) {
        throw std::runtime_error(std::string("RunRoot: ") + kRootRunBase +
                                 " is not root's or is writable by others, so hostprobe would refuse a run root "
                                 "there (its rule for --tmp_path as root)");
    }
    std::string pattern = std::string(root ? kRootRunBase : "/tmp") + "/hp_root_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern + ": errno " + std::to_string(errno));
    }
    ::chmod(name.data(), 0755);
    // mkdtemp has replaced the X characters in place, so name now holds the real path.
    m_path = name.data();
    writeFile(m_path + "/krb5.conf", "");
}

RunRoot::~RunRoot() {
    // The path is a fixed prefix plus six generated characters, so it cannot contain a quote that
    // would end the quoting early.
    shell("rm -rf '" + m_path + "'");
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened reads as empty text, and runIsolated relies on this.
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
    // A command shell ended by a signal gives -1 here, not 128 plus the signal as in runCaptured.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

void execWords(const std::string& program, const std::vector<std::string>& words) {
    // The program is also argv[0], and execv takes it as a path without searching PATH.
    std::vector<std::string> all{program};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : all) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(96);
}

}  // namespace vexo::test
