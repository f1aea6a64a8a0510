// NetIF: the connection interface of the core library (one peer, a blocking
// stream or datagram connection, sends and receives with time-outs).
// BSDSockets: its implementation over IPv4 sockets; the DNS client derives
// its own socket from it, the SMB client and the SSH banner check use it.
//
// Failures raise BSDSocketsException: the text, ": " and strerror(code),
// code = errno (5 when errno is 0) unless stated. Records go to
// "smb.util.bsdsockets"; every send and receive writes its size at TRACE on
// "net.trace", and the bytes themselves only with setPayloadTrace(true) (the
// SMB client carries credentials through here).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "net/netaddr.h"
#include "runtime/mutex.h"

namespace vexo {

class NetBuf;

class NetIF {
public:
    NetIF() = default;
    NetIF(const NetIF&) = delete;
    NetIF& operator=(const NetIF&) = delete;
    virtual ~NetIF();

    // Slot order is part of the interface: keep it.
    virtual NetAddr& resolveName(const std::string& hostName) = 0;
    virtual NetAddr* getNetAddr();
    virtual NetAddr setNetAddr(const NetAddr& value);
    // socketType: 1 stream (SOCK_STREAM), 2 datagram (SOCK_DGRAM).
    virtual void connect(const NetAddr& target, int socketType) = 0;
    virtual void disconnect() = 0;
    virtual void send(const NetBuf& buffer) = 0;
    virtual void send(const void* bytes, std::size_t length) = 0;
    virtual int recv(NetBuf& buffer) = 0;
    virtual int recv(void* bytes, std::size_t length) = 0;
    virtual int getSendTimeout() = 0;
    virtual void setSendTimeout(int seconds) = 0;
    virtual int getRecvTimeout() = 0;
    virtual void setRecvTimeout(int seconds) = 0;
    virtual int getFd() = 0;
    virtual bool isClosed() = 0;

    // The SMB client's connection state machine (net/netif_fsm.cpp): runs
    // the action of (event, state), again while an action answers
    // FSM_AGAIN. Returns 0; a failed action or any other result raises
    // NetIFException "NetIF::fsm() failure: event=%d state=%d" with the
    // result as code. Every failure of the library's exception family holds
    // the connection off for HOLD_OFF_SECONDS (a reset peer, IOException
    // with errno ECONNRESET, only closes it); other exceptions change
    // nothing. `message` is the NetBuf of Send and Receive.
    enum FsmEvent { Disconnect = 0, Connect = 1, Close = 2, Send = 3, Receive = 4 };
    enum FsmState { Closed = 0, Connected = 1, HeldOff = 2 };
    static constexpr int FSM_DONE = 0;
    static constexpr int FSM_AGAIN = 1003;
    static constexpr int FSM_FAILED = 1004;
    static constexpr int FSM_HELD_OFF = 1005;
    static constexpr int HOLD_OFF_SECONDS = 300;
    int fsm(int event, NetBuf* message);

    NetAddr address;
    // The SMB server objects sharing this connection (guarded by mutex).
    std::list<void*> servers;
    // FsmState; Closed for a new object.
    int32_t state = Closed;
    // netNow() seconds until which a connect is refused in HeldOff.
    int32_t holdOffUntil = 0;
    Mutex mutex;

protected:
    // The actions of the state machine's table.
    int fsmNone(NetBuf* message);
    int fsmDisconnect(NetBuf* message);
    int fsmDisconnectFail(NetBuf* message);
    int fsmConnect(NetBuf* message);
    // Connects, then has the same event dispatched again: a Send on a closed
    // socket goes out once the socket is connected.
    int fsmConnectAgain(NetBuf* message);
    int fsmSend(NetBuf* message);
    int fsmReceive(NetBuf* message);
    int fsmRetryAfterHoldOff(NetBuf* message);
    int fsmHoldOff(NetBuf* message);
};

class BSDSockets : public NetIF {
public:
    static constexpr uint16_t DEFAULT_BUFFER_SIZE = 8192;

    // Reads "agentrix.ldap.socket.timeout" (5), "ldap.send.timeout" (30) and
    // "ldap.recv.timeout" (30), in seconds, once.
    BSDSockets();
    // Closes the socket; a failed close is only logged.
    ~BSDSockets() override;

    // Route-checked forward lookup; address becomes its first IPv4 address
    // with port 0.
    NetAddr& resolveName(const std::string& hostName) override;
    // 114 when already open; 97 for IPv6 (no socket made); a failed connect
    // closes the socket and raises with the connect result as code.
    void connect(const NetAddr& target, int socketType) override;
    // Never raises; fd becomes -1.
    void disconnect() override;
    // Sends the flattened copy.
    void send(const NetBuf& buffer) override;
    // Loops until every byte is sent (107 when closed; a closed peer gives
    // EPIPE, never SIGPIPE).
    void send(const void* bytes, std::size_t length) override;
    // One receive of at most recvBufSize bytes appended to the buffer, whose
    // cursor is then rewound.
    int recv(NetBuf& buffer) override;
    // One receive: 103 when the peer closed, 62 ("ret=-2") on time-out.
    int recv(void* bytes, std::size_t length) override;
    int getSendTimeout() override { return sendTimeout; }
    void setSendTimeout(int seconds) override { sendTimeout = seconds; }
    int getRecvTimeout() override { return recvTimeout; }
    void setRecvTimeout(int seconds) override { recvTimeout = seconds; }
    int getFd() override { return fd; }
    bool isClosed() override { return fd == -1; }

    // Waits up to the whole seconds for writability; a time-out returns
    // normally, a failed wait raises.
    void waitForData(int seconds);
    // writeWithTimeout with sendTimeout, repeated on EINTR with the time
    // that is left.
    int sendWithTimeout(int descriptor, const void* bytes, std::size_t length);
    // readWithTimeout with recvTimeout, repeated on EINTR (-2 on time-out).
    int recvWithTimeout(int descriptor, void* bytes, std::size_t length);
    // sendto / recvfrom, repeated on EINTR, no time-out.
    ssize_t sendTo(int descriptor, const void* bytes, std::size_t length, int flags,
                   const struct sockaddr* to, socklen_t toLength);
    ssize_t recvFrom(int descriptor, void* bytes, std::size_t length, int flags, struct sockaddr* from,
                     socklen_t* fromLength);

    // Hex dumps of the bytes at TRACE on "net.trace"; off by default.
    void setPayloadTrace(bool on) noexcept { m_payloadTrace = on; }
    bool payloadTrace() const noexcept { return m_payloadTrace; }

    int32_t fd = -1;
    int32_t connectTimeout;
    int32_t sendTimeout;
    int32_t recvTimeout;
    uint16_t sendBufSize = DEFAULT_BUFFER_SIZE;
    uint16_t recvBufSize = DEFAULT_BUFFER_SIZE;

protected:
    // With payload trace on, a TRACE hex dump of the bytes on "net.trace".
    void tracePayload(const char* title, const void* bytes, std::size_t length) const;

private:
    bool m_payloadTrace = false;
};

}  // namespace vexo
