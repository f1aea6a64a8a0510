// Test helpers for hostprobe: a forked child with captured output, and a
// temporary root that the program accepts as --tmp_path.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vexo::test {

struct ChildResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs `body` in a forked child with standard output and error captured;
// its return value is the child's exit status (std::exit inside the body
// works too).
ChildResult runCaptured(const std::function<int()>& body);

// runCaptured, for root inside a Sandbox: root's runs create root's own
// temporary tree under /var, which must not reach the machine. The result
// travels back through files in `resultDir`, which the sandbox keeps the
// host's.
ChildResult runIsolated(const std::string& resultDir, const std::function<int()>& body);

// An argv over owned strings, writable as main's is.
class Args {
public:
    explicit Args(const std::vector<std::string>& words);
    int argc() const { return static_cast<int>(m_pointers.size()) - 1; }
    char** argv() { return m_pointers.data(); }
    // Bytes of word i as they are now (NULs included).
    const std::vector<char>& word(std::size_t i) const { return m_words[i]; }

private:
    std::vector<std::vector<char>> m_words;
    std::vector<char*> m_pointers;
};

// A fresh directory that hostprobe accepts as --tmp_path for the calling
// user: under /tmp for an ordinary user; for root a 0755 directory under
// /run, whose every directory is root's and not writable by others, as
// hostprobe asks of root's (throws, saying why, on a host where /run is
// not). Removed by the destructor.
class RunRoot {
public:
    RunRoot();
    ~RunRoot();
    RunRoot(const RunRoot&) = delete;
    RunRoot& operator=(const RunRoot&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Replaces the calling (forked) process by `program` with `words` as its
// arguments; exits 96 when the exec fails.
[[noreturn]] void execWords(const std::string& program, const std::vector<std::string>& words);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
// Runs a shell command line (test fixtures only) and returns its status.
int shell(const std::string& command);

}  // namespace vexo::test
