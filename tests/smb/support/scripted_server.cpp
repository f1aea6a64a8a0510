/*
 * Replaces the network by a byte queue: a send passes the request to the script's responder and
 * appends the framed answers, and receives drain that queue. Each socket has its own queue and
 * open flag, while the counters, logs, hooks and receive time-out live in the shared SmbScript. A
 * scope object swaps the server's socket maker and puts the former one back.
 */
#include "tests/smb/support/scripted_server.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "runtime/error_util.h"
#include "wire/netbuf.h"

namespace vexo::test {

std::string nbtFramed(const std::string& smb)
{
    const auto n = static_cast<uint32_t>(smb.size());
    std::string framed;
    // A zero type byte and a 24-bit big-endian length: 300 bytes (0x12C) are framed as 00 00 01
    // 2C.
    framed.push_back('\0');
    framed.push_back(static_cast<char>((n >> 16) & 0xFF));
    framed.push_back(static_cast<char>((n >> 8) & 0xFF));
    framed.push_back(static_cast<char>(n & 0xFF));
    return framed + smb;
}

ScriptedSocket::ScriptedSocket(std::shared_ptr<SmbScript> script)
    : m_script(std::move(script)), m_connection(++m_script->socketsMade)
{
}

ScriptedSocket::~ScriptedSocket()
{
    // Logged when the object is destroyed; disconnect() alone leaves no event.
    m_script->events.push_back("close " + std::to_string(m_connection));
}

NetAddr& ScriptedSocket::resolveName(const std::string&)
{
    address.init(NetAddr::IPV4, "10.77.0.10");
    return address;
}

void ScriptedSocket::connect(const NetAddr& target, int)
{
    if (m_open)
        throw BSDSocketsException(__FILE__, __LINE__,
                                  "BSDSOckets::connect - Socket Already open (fd=3). Close it first", EALREADY);
    // The hook runs before any state changes, so if it raises, the socket stays closed and no
    // connect event is logged.
    if (m_script->onConnect)
        m_script->onConnect();
    address = target;
    m_open = true;
    m_script->events.push_back("connect " + std::to_string(m_connection));
}

void ScriptedSocket::disconnect()
{
    m_open = false;
}

void ScriptedSocket::send(const NetBuf& buffer)
{
    const auto flat = buffer.flatten();
    send(flat->start(), static_cast<std::size_t>(flat->size()));
}

void ScriptedSocket::send(const void* bytes, std::size_t length)
{
    if (m_script->onSend)
        m_script->onSend();
    if (!m_open)
        throw BSDSocketsException(__FILE__, __LINE__, "BSDSockets::send - The socket is not connected!!", 107);
    const std::string message(static_cast<const char*>(bytes), length);
    // Drops the 4-byte session header that the caller put in front; a shorter message is recorded
    // as an empty request.
    const std::string request = message.size() >= 4 ? message.substr(4) : std::string();
    m_script->requests.push_back(request);
    m_script->events.push_back("send " + std::to_string(m_script->requests.size()));
    if (!m_script->respond)
        return;
    // The request is already in the script's list when the responder runs. An empty answer list
    // queues nothing, so with an empty queue the next receive fails as on a closed connection.
    for (const std::string& answer : m_script->respond(request, m_connection))
        m_pending += nbtFramed(answer);
}

int ScriptedSocket::recv(NetBuf&)
{
    return 0;
}

int ScriptedSocket::recv(void* bytes, std::size_t length)
{
    if (m_script->onReceive)
        m_script->onReceive();
    if (m_pending.empty())
        throw BSDSocketsException(__FILE__, __LINE__, "BSDSockets::recv - received 0 byte as connection is closed",
                                  ECONNABORTED);
    // Message boundaries are ignored, as on a stream: with 10 bytes queued, reads of 4 return 4, 4
    // and 2.
    const std::size_t n = std::min(length, m_pending.size());
    std::memcpy(bytes, m_pending.data(), n);
    m_pending.erase(0, n);
    return static_cast<int>(n);
}

int ScriptedSocket::getRecvTimeout()
{
    return m_script->recvTimeout;
}

void ScriptedSocket::setRecvTimeout(int seconds)
{
    m_script->recvTimeout = seconds;
    m_script->recvTimeouts.push_back(seconds);
}

ScopedSmbScript::ScopedSmbScript(std::shared_ptr<SmbScript> script)
{
    m_previous = SmbServer::setNetIFMaker(
        [script]() -> std::unique_ptr<NetIF> { return std::make_unique<ScriptedSocket>(script); });
}

ScopedSmbScript::~ScopedSmbScript()
{
    SmbServer::setNetIFMaker(std::move(m_previous));
}

}  // namespace vexo::test
