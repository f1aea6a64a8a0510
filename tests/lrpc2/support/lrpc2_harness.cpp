#include "tests/lrpc2/support/lrpc2_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/pelkit/lrpc2_msg.h"
#include "tests/support/build_paths.h"

namespace lrpc2test {

TempDir::TempDir()
{
    char tmpl[] = "/tmp/lrpc2test.XXXXXX";
    const char* made = mkdtemp(tmpl);
    path_ = made ? made : "";
}

TempDir::~TempDir()
{
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path);
    out << content;
}

size_t countOf(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        n++;
    return n;
}

int openDescriptorCount()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    while (readdir(d) != nullptr)
        n++;
    closedir(d);
    return n;
}

void execArgs(const std::vector<std::string>& args)
{
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
}

PeerProcess::PeerProcess(const std::vector<std::string>& args)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], 1);
        std::vector<std::string> all = {"/usr/bin/python3", LRPC2_PEER_SCRIPT};
        all.insert(all.end(), args.begin(), args.end());
        execArgs(all);
        _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
}

PeerProcess::~PeerProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        close(out_);
}

bool PeerProcess::waitReady()
{
    std::string seen;
    char c;
    while (seen.find("ready") == std::string::npos) {
        struct pollfd p = {out_, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0)
            return false;
        if (read(out_, &c, 1) != 1)
            return false;
        seen += c;
    }
    return true;
}

int PeerProcess::wait()
{
    if (pid_ <= 0)
        return -1;
    int status = 0;
    pid_t done = waitpid(pid_, &status, 0);
    pid_ = -1;
    return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> peerServerArgs(const TempDir& dir, const std::string& scenario)
{
    writeFile(dir.file("scenario.json"), scenario);
    return {"server", "--socket", dir.file("peer.sock"), "--scenario", dir.file("scenario.json"), "--out",
            dir.file("results.json")};
}

OurServer::OurServer(const std::string& socketPath, ServerOptions options) : path_(socketPath), options_(options)
{
    if (options_.table == nullptr)
        options_.table = LRPC2MessageTable();
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
    unlink(path_.c_str());
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(listenFd_, 16) != 0)
        return;
    if (pipe2(stopPipe_, O_CLOEXEC) != 0)
        return;
    thread_ = std::thread([this] { serve(); });
}

OurServer::~OurServer()
{
    if (stopPipe_[1] >= 0) {
        char c = 'x';
        (void)!write(stopPipe_[1], &c, 1);
    }
    if (thread_.joinable())
        thread_.join();
    for (int fd : {listenFd_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0)
            close(fd);
    unlink(path_.c_str());
}

std::vector<OurServer::Record> OurServer::records(size_t count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return records_.size() >= count; });
    return records_;
}

void OurServer::serve()
{
    for (;;) {
        struct pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            continue;
        if (p[1].revents)
            return;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        serveOne(fd);
        close(fd);
    }
}

LRPC2Msg* echoReply(LRPC2Msg* request, const LRPC2MessageTableDesc* table)
{
    int id = 0;
    LRPC2MsgGetId(request, &id);
    char* text = LRPC2MsgDump(request);
    LRPC2Msg* reply = LRPC2MsgNew(id, table, 48, nullptr);
    if (reply != nullptr) {
        LRPC2MsgAddUInt(reply, 42);
        LRPC2MsgAddString(reply, text);
        LRPC2MsgFinalize(reply);
    }
    std::free(text);
    return reply;
}

void OurServer::serveOne(int fd)
{
    Record rec;
    int err = 0, refused = 0;
    LRPC2ServerSession* ss = LRPC2Accept(fd, fd, options_.ioTimeout, options_.table, options_.signingMode, &err,
                                         &refused);
    rec.helloError = err;
    rec.helloStatus = LRPC2ServerHelloStatus(ss);
    rec.signingOn = LRPC2ServerSigningOn(ss);
    bool challenged = false;
    LRPC2Msg* remembered = nullptr;
    while (ss != nullptr && rec.helloStatus == 0) {
        LRPC2Msg* req = LRPC2ServerReceive(fd, ss, options_.ioTimeout, &err, 0);
        rec.receiveErrors.push_back(err);
        if (req == nullptr) {
            if (err == LRPC2_ERR_RETRY)
                continue;
            break;
        }
        char* text = LRPC2MsgDump(req);
        rec.dumps.push_back(text ? text : "");
        std::free(text);
        rec.flags.push_back(LRPC2ServerLastFlags(ss));
        rec.sequences.push_back(LRPC2ServerLastSequence(ss));
        int oneWay = 0;
        LRPC2MsgGetOneWay(req, &oneWay);
        LRPC2Msg* reply = nullptr;
        int id = 0;
        LRPC2MsgGetId(req, &id);
        if (options_.challenge && !challenged) {
            challenged = true;
            remembered = req;
            req = nullptr;
            reply = LRPC2MsgNew(3, options_.table, 48, nullptr);
            LRPC2MsgFinalize(reply);
        } else if (id == 3 && remembered != nullptr) {
            reply = echoReply(remembered, options_.table);
            LRPC2MsgFree(remembered);
            remembered = nullptr;
        } else if (!oneWay) {
            reply = echoReply(req, options_.table);
        }
        LRPC2MsgFree(req);
        if (reply != nullptr) {
            err = LRPC2ServerReply(fd, ss, reply, options_.ioTimeout);
            LRPC2MsgFree(reply);
            if (err != 0)
                break;
        }
    }
    LRPC2MsgFree(remembered);
    LRPC2ServerSessionFree(ss);
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(rec);
    changed_.notify_all();
}

}  // namespace lrpc2test
