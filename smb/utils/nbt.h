// NBT: the NetBIOS session-service framing of SMB over TCP 445. A short-
// lived framer around one socket: send() writes the 4-byte session header
// (type 0, 24-bit big-endian length) into the message's first 4 bytes and
// sends it through the socket's state machine; recv() reads one whole
// framed message straight from the connected socket.
#pragma once

#include <cstdint>

namespace vexo {

class NetBuf;
class NetIF;

class NBT {
public:
    static constexpr uint32_t MAX_LENGTH = 0xFFFFFF;
    // The room recv() makes for a message before its header is read.
    static constexpr uint32_t RECEIVE_ROOM = 8192;

    explicit NBT(NetIF* netif) : m_netif(netif) {}
    virtual ~NBT();
    NBT(const NBT&) = delete;
    NBT& operator=(const NBT&) = delete;

    // The length is the chained data size minus 4; above MAX_LENGTH
    // NBTException "Packet size:%u, larger that 0xFFFFFF." (code 2) and
    // nothing is sent. The cursor and byte order are kept. Returns what
    // NetIF::fsm(Send) returns.
    int send(NetBuf& message);
    // Receives one message: header at 0, body from 4, data size 4 + length,
    // little-endian with the cursor at 4. NBTException (code 1) for a header
    // that is short or not a session message; the socket's own failures
    // pass through. Each body read writes "%p NBT recv: received=%lu
    // remaining=%lu" on "net.trace" at TRACE.
    void recv(NetBuf& message);

private:
    NetIF* m_netif;
};

}  // namespace vexo
