// Test harness for LRPC2 sessions: a private temporary directory, the
// independent Python peer as a child process, and a server of our own on
// a thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/pelkit/lrpc2_session.h"

namespace lrpc2test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
size_t countOf(const std::string& text, const std::string& needle);
int openDescriptorCount();
// execv of args[0] with args; returns only when the exec failed.
void execArgs(const std::vector<std::string>& args);

// The Python peer, started with the given arguments; `waitReady` blocks
// until it prints "ready".
class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& args);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    bool waitReady();
    // Waits for the end; the exit status (or -1).
    int wait();

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// Starts the peer as a server on `socket` with a JSON scenario; the
// results land in `out`.
std::vector<std::string> peerServerArgs(const TempDir& dir, const std::string& scenario);

struct ServerOptions {
    int signingMode = LRPC2_SIGNING_DISABLED;
    bool challenge = false;                        // answer the first request with id 3
    const LRPC2MessageTableDesc* table = nullptr;  // default: the module's table
    int ioTimeout = 5;
};

// A server of our own on a Unix socket, one connection at a time.
class OurServer {
public:
    OurServer(const std::string& socketPath, ServerOptions options);
    ~OurServer();
    OurServer(const OurServer&) = delete;
    OurServer& operator=(const OurServer&) = delete;

    struct Record {
        int helloError = -1;
        int helloStatus = -1;
        int signingOn = 0;
        std::vector<int> receiveErrors;
        std::vector<std::string> dumps;
        std::vector<unsigned> sequences;
        std::vector<int> flags;
    };
    // The records of the first `count` connections, once they have ended.
    std::vector<Record> records(size_t count = 1);
    const std::string& path() const { return path_; }

private:
    void serve();
    void serveOne(int fd);

    std::string path_;
    ServerOptions options_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Record> records_;
};

// Reply of our test server: the request's id with u42 and the request's
// dump as a string.
LRPC2Msg* echoReply(LRPC2Msg* request, const LRPC2MessageTableDesc* table);

}  // namespace lrpc2test
