// The sandbox of the passwd module's tests: the module (32-bit deliverable
// and 64-bit test build) under /usr, its configuration and list files, the
// shells it hands out, both libdirapi stand-ins, a per-test table of random
// users, and the stand-in auditing daemon on /var/skaldrin/audit.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/unique_fd.h"
#include "tests/lrpc2/support/ploverd_standin.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_seed.h"

namespace nsstest {

struct User {
    std::string name;
    std::string passwd;  // a random secret: it must never show up in a log
    unsigned uid = 0;
    unsigned gid = 0;
    std::string gecos;
    std::string dir;
    std::string shell;   // "\\N" for a null shell
    std::string line() const;  // the stand-in's users-file line
};

// Random users with distinct names and uids, shells among the prepared ones.
std::vector<User> randomUsers(size_t count, std::mt19937& random);

struct Output {
    int status = -1;
    std::string text;
    bool timedOut = false;  // still running at the deadline: killed
};

// Runs a program (no shell), collecting stdout and stderr. With a deadline
// the program runs in a process group of its own, killed whole when the
// deadline passes.
Output run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
           uid_t uid = static_cast<uid_t>(-1), std::optional<std::chrono::milliseconds> deadline = std::nullopt);
// The 32-bit client through the wrapper that falls back to qemu-i386.
Output client32(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                const std::string& program = "", std::optional<std::chrono::milliseconds> deadline = std::nullopt);
// The two builds of the module, each with its host program (nss_host.c):
// nss_host32 through the wrapper over the deliverable, nss_host64 over the
// 64-bit test build.
enum class Build { I386, X86_64 };
const char* buildName(Build build);
Output host(Build build, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
            std::optional<std::chrono::milliseconds> deadline = std::nullopt);
std::string field(const std::string& output, const std::string& key);
// Runs `body` on a thread while the sandbox's syslog listener is drained
// (its queue holds only a few datagrams); the datagrams land in `out`.
Output whileCollectingSyslog(const std::function<Output()>& body, std::vector<std::string>& out);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

class NssSandbox {
public:
    NssSandbox();
    vexo::test::Sandbox& sandbox() { return sandbox_; }
    NssSandbox& conf(const std::string& text, mode_t mode = 0644);
    NssSandbox& seed(const std::string& path, const std::string& content, mode_t mode = 0644, uid_t uid = 0);
    // alice: shell /bin/bash in the daemon's table only; plus random users.
    const User& alice() const { return users_.front(); }
    std::vector<User>& users() { return users_; }
    // The content of /etc/passwd (root, nobody and what the test adds).
    NssSandbox& passwd(const std::string& extraLines);
    void run(const std::function<void()>& body) { sandbox_.run(body); }
    std::string usersFile() const;

private:
    vexo::test::Sandbox sandbox_;
    // The random users' seed, shown in every failure while the fixture lives.
    uint64_t seed_ = vexo::test::testSeed();
    ::testing::ScopedTrace seedTrace_{__FILE__, __LINE__, vexo::test::seedNote(seed_)};
    std::vector<User> users_;
};

// A log daemon on a datagram socket at /dev/log (in place of the
// sandbox's) with the queue of most hosts, net.unix.max_dgram_qlen 10 (the
// sandbox's own listener has a far larger one): a thread reads it as fast
// as it can.
class BusyLogDaemon {
public:
    BusyLogDaemon();
    ~BusyLogDaemon();
    BusyLogDaemon(const BusyLogDaemon&) = delete;
    BusyLogDaemon& operator=(const BusyLogDaemon&) = delete;

    bool listening() const { return listening_; }
    // What arrived since the last call, once the queue is empty.
    std::vector<std::string> take();

private:
    void start();
    void halt();
    void read();

    vexo::UniqueFd socket_;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::vector<std::string> records_;
    std::thread thread_;
};

// How many of the records hold `text`.
size_t recordsWith(const std::vector<std::string>& records, const std::string& text);

// The stand-in daemon inside a running sandbox.
std::unique_ptr<lrpc2test::PloverdStandIn> startDaemon(const NssSandbox& fixture,
                                                       const std::vector<std::string>& extra = {},
                                                       const std::string& socket = "/var/skaldrin/audit",
                                                       const std::string& users = "");

bool have32();
bool have64();

}  // namespace nsstest
