// kcm-standin --socket PATH [--request-log FILE]
//
// Stand-in for the product's KCM credential-cache service: listens on a
// local stream socket (mode 0666), prints "ready" once listening, serves
// frames (BE32 length + request; reply BE32 length, BE32 result word 0,
// then the reply record), several per connection, and ends cleanly on TERM
// or INT. Callers are identified by SO_PEERCRED. Contents live in memory
// only and are zeroed on destroy and exit. The request log has one line per
// request: op code, cache name, first 8 request bytes in hex.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/kcm/kcm_store.h"

namespace {

using kcmstandin::Bytes;

constexpr size_t MAX_REQUEST = 1 << 20;
constexpr int WRITE_TIMEOUT_MS = 5000;

struct Client {
    kcmstandin::Peer peer;
    Bytes input;
};

std::string hexHead(const Bytes& request)
{
    std::string out;
    char buf[3];
    for (size_t i = 0; i < request.size() && i < 8; ++i) {
        std::snprintf(buf, sizeof(buf), "%02x", request[i]);
        out += buf;
    }
    return out;
}

bool sendAll(int fd, const uint8_t* data, size_t length)
{
    while (length > 0) {
        ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd p {fd, POLLOUT, 0};
            if (::poll(&p, 1, WRITE_TIMEOUT_MS) > 0)
                continue;
        }
        return false;
    }
    return true;
}

uint32_t be32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void putBe32(Bytes& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Serves every complete frame in the client's input; false to drop it.
bool serve(kcmstandin::Store& store, int fd, Client& client, FILE* log)
{
    while (client.input.size() >= 4) {
        uint32_t length = be32(client.input.data());
        if (length > MAX_REQUEST)
            return false;
        if (client.input.size() < 4 + static_cast<size_t>(length))
            return true;
        Bytes request(client.input.begin() + 4, client.input.begin() + 4 + length);
        explicit_bzero(client.input.data(), 4 + length);
        client.input.erase(client.input.begin(), client.input.begin() + 4 + length);
        kcmstandin::RequestInfo info;
        Bytes reply = store.handle(client.peer, request, info);
        if (log != nullptr) {
            std::fprintf(log, "op=%u name=%s head=%s\n", info.op, info.name.c_str(), hexHead(request).c_str());
            std::fflush(log);
        }
        explicit_bzero(request.data(), request.size());
        Bytes frame;
        frame.reserve(8 + reply.size());
        putBe32(frame, static_cast<uint32_t>(reply.size()));
        putBe32(frame, 0);
        frame.insert(frame.end(), reply.begin(), reply.end());
        explicit_bzero(reply.data(), reply.size());
        bool sent = sendAll(fd, frame.data(), frame.size());
        explicit_bzero(frame.data(), frame.size());
        if (!sent)
            return false;
    }
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: kcm-standin [--socket PATH] [--request-log FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string socketPath = "/var/run/.vorantis-kcm-socket";
    std::string logPath;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--socket" && i + 1 < argc)
            socketPath = argv[++i];
        else if (arg == "--request-log" && i + 1 < argc)
            logPath = argv[++i];
        else
            return usage();
    }
    FILE* log = nullptr;
    if (!logPath.empty()) {
        log = std::fopen(logPath.c_str(), "a");
        if (log == nullptr) {
            std::perror(logPath.c_str());
            return 1;
        }
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    int sigfd = signalfd(-1, &stopSignals, SFD_CLOEXEC);

    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(address.sun_path)) {
        std::fprintf(stderr, "socket path too long\n");
        return 1;
    }
    std::strcpy(address.sun_path, socketPath.c_str());
    (void)::unlink(socketPath.c_str());
    if (sigfd < 0 || listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(socketPath.c_str(), 0666) != 0 || ::listen(listener, 64) != 0) {
        std::perror("kcm-standin");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    kcmstandin::Store store;
    std::map<int, Client> clients;
    bool running = true;
    while (running) {
        std::vector<struct pollfd> fds;
        fds.push_back({sigfd, POLLIN, 0});
        fds.push_back({listener, POLLIN, 0});
        for (auto& [fd, client] : clients)
            fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents != 0)
            running = false;
        if (fds[1].revents & POLLIN) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                struct ucred cred {};
                socklen_t len = sizeof(cred);
                if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
                    ::close(fd);
                } else {
                    Client client;
                    client.peer.uid = cred.uid;
                    client.peer.gid = cred.gid;
                    clients[fd] = std::move(client);
                }
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            int fd = fds[i].fd;
            Client& client = clients[fd];
            uint8_t buffer[4096];
            ssize_t n = ::read(fd, buffer, sizeof(buffer));
            bool keep = n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
            if (n > 0) {
                client.input.insert(client.input.end(), buffer, buffer + n);
                explicit_bzero(buffer, sizeof(buffer));
                keep = serve(store, fd, client, log);
            }
            if (!keep) {
                if (!client.input.empty())
                    explicit_bzero(client.input.data(), client.input.size());
                ::close(fd);
                clients.erase(fd);
            }
        }
    }
    for (auto& [fd, client] : clients) {
        if (!client.input.empty())
            explicit_bzero(client.input.data(), client.input.size());
        ::close(fd);
    }
    ::close(listener);
    (void)::unlink(socketPath.c_str());
    if (log != nullptr)
        std::fclose(log);
    return 0;
}
