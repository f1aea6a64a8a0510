// The local-RPC client over the stand-in agent's socket (see README.md).
#include "cli/local_rpc.h"
#include "platform/msgwire/frame.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace vexo {

struct LocalRpcSession::Connection {
    int fd = -1;
    ~Connection()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

namespace {

// One request, one reply. A reply "ERR" or a broken connection is an
// IPCException; "NONE" gives the empty handle; "OK" carries an object as
// "dn: ..." and "attribute: value" lines.
ADObject requestReply(int fd, const std::string& request)
{
    std::string reply;
    if (!msgwire::writeFrame(fd, request) || !msgwire::readFrame(fd, reply))
        throw IPCException(__FILE__, __LINE__, "local RPC: connection to the agent lost", EPIPE);
    std::istringstream lines(reply);
    std::string status;
    std::getline(lines, status);
    if (status == "NONE")
        return ADObject(static_cast<ADObjectImpl*>(nullptr));
    if (status != "OK") {
        std::string text;
        std::getline(lines, text);
        throw IPCException(__FILE__, __LINE__, "local RPC: " + (text.empty() ? status : text), EPROTO);
    }
    std::string line;
    ADObject object;
    bool first = true;
    while (std::getline(lines, line)) {
        const auto colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        const std::string name = line.substr(0, colon);
        const std::string value = line.substr(colon + 2);
        if (first && name == "dn") {
            object = ADObject(value);
        } else {
            object[name].add(value);
        }
        first = false;
    }
    return object;
}

}  // namespace

LocalRpcSession::LocalRpcSession(const std::string& socketPath) : m_connection(std::make_unique<Connection>())
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
        throw IOException(__FILE__, __LINE__, "local RPC: bad socket path '" + socketPath + "'", EINVAL);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    m_connection->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_connection->fd < 0)
        throw IOException(__FILE__, __LINE__, "local RPC: socket failed", errno);
    if (::connect(m_connection->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw IOException(__FILE__, __LINE__, "local RPC: cannot reach the agent at " + socketPath, errno);
}

LocalRpcSession::~LocalRpcSession() = default;

void LocalRpcSession::authenticateProcess()
{
    requestReply(m_connection->fd, "AUTH\n" + std::to_string(::getpid()));
}

ADObject LocalRpcSession::getUserObj(const std::string& name, LookupMode mode)
{
    return requestReply(m_connection->fd, "USER\n" + std::to_string(static_cast<int>(mode)) + "\n" + name);
}

ADObject LocalRpcSession::ldapFetch(const std::string& dn, const std::string& base, const char* const* attrs)
{
    std::string list;
    for (auto* a = attrs; a != nullptr && *a != nullptr; ++a)
        list += (list.empty() ? "" : ",") + std::string(*a);
    return requestReply(m_connection->fd, "FETCH\n" + dn + "\n" + base + "\n" + list);
}

}  // namespace vexo
