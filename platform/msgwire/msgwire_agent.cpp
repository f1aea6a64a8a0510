// msgwire-agent: answers the stand-in local-RPC protocol in the agent's
// place, from a fixture file of users and objects (see README.md).
//   msgwire-agent --socket PATH --objects FILE [--fail USER|FETCH]
#include "platform/msgwire/frame.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

struct Fixture {
    std::map<std::string, Lines> users;    // by name
    std::map<std::string, Lines> objects;  // by SID text
};

// Blocks start at "user: NAME" or "sid: S-1-..."; the lines after it, up to
// the next block, are the object's "attribute: value" lines.
bool loadFixture(const std::string& path, Fixture& fixture)
{
    std::ifstream in(path);
    if (!in)
        return false;
    Lines* current = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.rfind("user: ", 0) == 0) {
            current = &fixture.users[line.substr(6)];
        } else if (line.rfind("sid: ", 0) == 0) {
            current = &fixture.objects[line.substr(5)];
        } else if (current != nullptr) {
            current->push_back(line);
        }
    }
    return true;
}

// "<SID=hex>" (a binary SID in hex) as "S-1-...", or "" when it is not one.
std::string sidFromDn(const std::string& dn)
{
    if (dn.rfind("<SID=", 0) != 0 || dn.back() != '>')
        return {};
    const std::string hex = dn.substr(5, dn.size() - 6);
    if (hex.size() % 2 != 0)
        return {};
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(hex.c_str() + i, "%2x", &value) != 1)
            return {};
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    if (bytes.size() < 8 || bytes.size() != 8 + 4u * bytes[1])
        return {};
    std::uint64_t authority = 0;
    for (int i = 2; i < 8; ++i)
        authority = (authority << 8) | bytes[i];
    std::string text = "S-" + std::to_string(bytes[0]) + "-" + std::to_string(authority);
    for (std::size_t i = 8; i < bytes.size(); i += 4) {
        const std::uint32_t sub = bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) |
                                  (static_cast<std::uint32_t>(bytes[i + 3]) << 24);
        text += "-" + std::to_string(sub);
    }
    return text;
}

std::string objectReply(const Lines& lines)
{
    std::string reply = "OK\n";
    for (const auto& l : lines)
        reply += l + "\n";
    return reply;
}

pid_t peerPid(int fd)
{
    ucred cred{};
    socklen_t size = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 ? cred.pid : -1;
}

std::string answer(const std::string& request, int fd, bool& authenticated, const Fixture& fixture,
                   const std::string& fail)
{
    std::istringstream in(request);
    std::string verb;
    std::getline(in, verb);
    if (verb == "AUTH") {
        std::string claimed;
        std::getline(in, claimed);
        authenticated = !claimed.empty() && claimed == std::to_string(peerPid(fd));
        return authenticated ? "OK\n" : "ERR\nauthentication refused: pid does not match the peer";
    }
    if (!authenticated)
        return "ERR\nnot authenticated";
    if (verb == "USER") {
        std::string mode, name;
        std::getline(in, mode);
        std::getline(in, name);
        if (fail == "USER")
            return "ERR\nuser lookup failed";
        const auto it = fixture.users.find(name);
        return it == fixture.users.end() ? "NONE\n" : objectReply(it->second);
    }
    if (verb == "FETCH") {
        std::string dn;
        std::getline(in, dn);
        if (fail == "FETCH")
            return "ERR\nfetch failed";
        const auto it = fixture.objects.find(sidFromDn(dn));
        return it == fixture.objects.end() ? "NONE\n" : objectReply(it->second);
    }
    return "ERR\nunknown request";
}

void serve(int client, const Fixture& fixture, const std::string& fail)
{
    bool authenticated = false;
    std::string request;
    while (msgwire::readFrame(client, request))
        if (!msgwire::writeFrame(client, answer(request, client, authenticated, fixture, fail)))
            break;
    ::close(client);
}

int usage()
{
    std::fprintf(stderr, "usage: msgwire-agent --socket PATH --objects FILE [--fail USER|FETCH]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string socketPath, objects, fail;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--socket")
            socketPath = argv[i + 1];
        else if (option == "--objects")
            objects = argv[i + 1];
        else if (option == "--fail")
            fail = argv[i + 1];
        else
            return usage();
    }
    if (argc % 2 == 0 || socketPath.empty() || objects.empty() || !(fail.empty() || fail == "USER" || fail == "FETCH"))
        return usage();
    Fixture fixture;
    if (!loadFixture(objects, fixture)) {
        std::fprintf(stderr, "msgwire-agent: cannot read %s\n", objects.c_str());
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path)
        return usage();
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(socketPath.c_str());
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0) {
        std::fprintf(stderr, "msgwire-agent: cannot listen on %s: %s\n", socketPath.c_str(), std::strerror(errno));
        return 1;
    }
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        serve(client, fixture, fail);
    }
}
