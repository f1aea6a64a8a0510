// A scripted SMB server behind the server connection's socket: while a
// ScopedSmbScript lives, every SmbServer gets a ScriptedSocket instead of a
// BSDSockets. Each request sent is handed to the script's responder, whose
// answers are framed and served to the next receives; the socket records
// what happened (connects, requests, receive time-outs, its own end) in the
// script, which outlives the sockets. No GoogleTest in here: the fuzz
// targets use it too.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/bsdsockets.h"
#include "smb/client/smbserver.h"

namespace vexo::test {

struct SmbScript {
    // The SMB messages (without their session headers) that answer one
    // request (without its session header) on connection `connection`
    // (counted from 1).
    using Responder = std::function<std::vector<std::string>(const std::string& request, int connection)>;
    Responder respond;

    // Sockets made so far.
    int socketsMade = 0;
    // Every request, as sent (after the session header).
    std::vector<std::string> requests;
    // "connect N", "send N" (request number), "close N" (the socket of
    // connection N went away), in order.
    std::vector<std::string> events;
    // Every receive time-out a socket was given, in order.
    std::vector<int> recvTimeouts;
    // What getRecvTimeout answers (the latest setRecvTimeout).
    int recvTimeout = 30;
    // Run inside the operation before it takes effect; may raise.
    std::function<void()> onConnect;
    std::function<void()> onSend;
    std::function<void()> onReceive;
};

class ScriptedSocket : public NetIF {
public:
    explicit ScriptedSocket(std::shared_ptr<SmbScript> script);
    ~ScriptedSocket() override;

    NetAddr& resolveName(const std::string& hostName) override;
    void connect(const NetAddr& target, int socketType) override;
    void disconnect() override;
    void send(const NetBuf& buffer) override;
    void send(const void* bytes, std::size_t length) override;
    int recv(NetBuf& buffer) override;
    // Serves the queued answers; none left: BSDSocketsException, as from a
    // peer that closed.
    int recv(void* bytes, std::size_t length) override;
    int getSendTimeout() override { return 30; }
    void setSendTimeout(int) override {}
    int getRecvTimeout() override;
    void setRecvTimeout(int seconds) override;
    int getFd() override { return m_open ? 3 : -1; }
    bool isClosed() override { return !m_open; }

private:
    std::shared_ptr<SmbScript> m_script;
    int m_connection;
    bool m_open = false;
    std::string m_pending;
};

// Installs the scripted sockets for the scope; the former maker comes back
// afterwards.
class ScopedSmbScript {
public:
    explicit ScopedSmbScript(std::shared_ptr<SmbScript> script);
    ~ScopedSmbScript();
    ScopedSmbScript(const ScopedSmbScript&) = delete;
    ScopedSmbScript& operator=(const ScopedSmbScript&) = delete;

private:
    SmbServer::NetIFMaker m_previous;
};

// `smb` behind a session header (type 0, its length).
std::string nbtFramed(const std::string& smb);

}  // namespace vexo::test
