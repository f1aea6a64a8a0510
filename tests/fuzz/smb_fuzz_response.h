// What the SMB response fuzz targets share: the input is one received
// message, framed by the harness (first byte even: the rest is the SMB
// message and the harness puts a matching session header in front) or
// taken as it is (first byte odd: the rest includes its own session
// header). The codec's checks run first; whatever they pass, or leave for
// the session set-up to read after STATUS_MORE_PROCESSING_REQUIRED, goes
// through each response reader on its own copy. Every failure must be one
// of the library's exceptions, and no read may leave the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/error_util.h"
#include "wire/netbuf.h"

namespace vexo::fuzz {

inline void loadSmbInput(NetBuf& msg, const uint8_t* data, size_t size)
{
    msg.setByteOrder(1);
    if ((data[0] & 1) == 0) {
        const auto n = static_cast<uint32_t>(size - 1);
        const uint8_t header[4] = {0, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                                   static_cast<uint8_t>(n)};
        msg.putData(header, 4);
    }
    msg.putData(data + 1, size - 1);
    msg.setCursor(4 <= msg.size() ? 4 : 0);
}

template <typename Codec>
void fuzzSmbResponse(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    NetBuf received;
    loadSmbInput(received, data, size);
    Codec checker;
    checker.m_pid = 0xFEFF;
    bool readable = true;
    try {
        checker.recvResponse(received, "");
    } catch (const SMBException& e) {
        // The session set-up goes on after "more processing"; other errors end here.
        readable = static_cast<uint32_t>(e.rc()) == 0xC0000016u;
    } catch (const VEXOException&) {
        readable = false;
    }
    if (!readable)
        return;
    const std::string kept(reinterpret_cast<const char*>(received.start()), received.size());
    for (int reader = 0; reader < 3; ++reader) {
        NetBuf msg;
        msg.putData(kept.data(), kept.size());
        msg.setCursor(static_cast<uint32_t>(received.cursorOffset()));
        Codec codec;
        std::string blob;
        uint64_t sessionId = 0;
        uint32_t treeId = 0;
        try {
            switch (reader) {
            case 0: codec.processNegotiate(msg, blob); break;
            case 1: codec.processSessionSetup(msg, blob, sessionId); break;
            default: codec.processTreeConnect(msg, treeId); break;
            }
        } catch (const VEXOException&) {
        }
    }
}

}  // namespace vexo::fuzz
