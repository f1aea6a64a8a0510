// Building blocks of the network test servers (dnsmasq.h, nftdrop.h,
// tshark.h, replyserver.h): a scratch directory, a background server
// process, one-shot tool runs and random per-run names and addresses.
// Use them inside a Sandbox with privateNetwork(): addresses are always in
// 127.0.0.0/8, and NftDrop refuses to touch the machine's own namespace.
//
//   vexo::test::ScratchDir dir("dns");           // /tmp/vexo-dns-XXXXXX
//   vexo::test::ServerProcess p;
//   p.start({"/usr/sbin/dnsmasq", ...}, dir.path() + "/log");
//   auto r = vexo::test::runTool({"nft", "list", "ruleset"});
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/run_tool.h"
#include "tests/support/source_dir.h"

namespace vexo::test {

// A fresh directory under /tmp, removed with everything in it at the end.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// One program running in the background, its standard output and error
// appended to a log file, killed with SIGKILL should the test process die.
// stop() (and the destructor) sends SIGTERM, waits up to 5 s, then SIGKILL.
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // argv[0] is looked up in PATH and the sbin directories. Throws
    // std::runtime_error when it cannot be started.
    void start(const std::vector<std::string>& argv, const std::string& logPath);
    // False once it has ended (it is then reaped).
    bool running();
    // Until the log holds `text` (a program's "ready" line): false when the
    // program ended or `limit` passed first.
    bool waitForLog(const std::string& text, std::chrono::milliseconds limit);
    // Sends `signal`, waits, kills after 5 s; returns the wait status (-1
    // when nothing ran).
    int stop(int signal = 15);
    pid_t pid() const { return m_pid; }
    const std::string& logPath() const { return m_log; }
    // The last `bytes` bytes of the log, for failure messages.
    std::string logTail(std::size_t bytes = 2000) const;

private:
    pid_t m_pid = -1;
    std::string m_log;
    int m_status = -1;
};

// The full path of a program (PATH, then /usr/sbin, /sbin, /usr/bin, /bin);
// "" when not found.
std::string findProgram(const std::string& name);

// 127.a.b.c with random a (1-254), b (0-255), c (1-254).
std::string randomLoopbackAddress();
// n random lower-case letters and digits, starting with a letter.
std::string randomLabel(std::size_t length = 10);
// True in a network namespace with no interface but lo (one a test made).
bool inPrivateNetwork();
// Polls until a TCP connect to address:port succeeds; false after
// `timeoutMs`.
bool waitForTcpPort(const std::string& address, int port, int timeoutMs);
// Refuses (std::invalid_argument) what may not go into a filter rule: an
// address that is no dotted IPv4 text, a protocol other than tcp/udp, a
// port outside 1-65535.
void checkRuleTarget(const std::string& address, int port, const std::string& protocol);
}  // namespace vexo::test
