// A NetIF for tests of the SMB client's framing and state machine: it
// records every socket operation it is asked for, serves scripted bytes to
// raw receives in pieces, and raises what a test sets up, instead of
// touching the network. No GoogleTest in here: the fuzz targets use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/bsdsockets.h"

namespace vexo::test {

class SocketDouble : public NetIF {
public:
    SocketDouble() = default;
    ~SocketDouble() override;

    // Bytes for raw receives: each returns at most the next piece (the
    // last piece size repeats; none: as much as asked). When the bytes run
    // out a receive raises BSDSocketsException as a closed peer does.
    void serve(std::string bytes, std::vector<std::size_t> pieces = {});

    NetAddr& resolveName(const std::string& hostName) override;
    void connect(const NetAddr& target, int socketType) override;
    void disconnect() override;
    void send(const NetBuf& buffer) override;
    void send(const void* bytes, std::size_t length) override;
    int recv(NetBuf& buffer) override;
    int recv(void* bytes, std::size_t length) override;
    int getSendTimeout() override { return 30; }
    void setSendTimeout(int) override {}
    int getRecvTimeout() override { return 30; }
    void setRecvTimeout(int) override {}
    int getFd() override { return open ? 3 : -1; }
    bool isClosed() override { return !open; }

    // "connect", "disconnect", "send N" (bytes), "receive", "raw N"
    // (bytes asked), in order.
    std::vector<std::string> calls;
    // What each send carried, flattened.
    std::vector<std::string> sent;
    // Run inside the operation before it takes effect; may raise.
    std::function<void()> onConnect;
    std::function<void()> onSend;
    std::function<void()> onReceive;
    bool open = false;

private:
    std::string m_bytes;
    std::size_t m_at = 0;
    std::vector<std::size_t> m_pieces;
    std::size_t m_piece = 0;
};

}  // namespace vexo::test
