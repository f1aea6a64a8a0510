#include "smb/utils/nbt.h"

#include <cstdio>

#include "net/bsdsockets.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "smb/utils/bufguard.h"
#include "wire/netbuf.h"

namespace vexo {

namespace {

constexpr uint8_t kSessionMessage = 0x00;
constexpr uint32_t kHeaderSize = 4;

[[noreturn]] void raiseNbt(const char* file, int line, int code, const char* text)
{
    throw NBTException(file, line, text, code);
}

}  // namespace

NBT::~NBT() = default;

int NBT::send(NetBuf& message)
{
    {
        BufGuard keep(message);
        message.setCursor(0);
        message.setByteOrder(0);
        message.putUint8(kSessionMessage);
        const uint64_t length = message.chainLength() - kHeaderSize;
        if (message.chainLength() < kHeaderSize || length > MAX_LENGTH) {
            char text[80];
            std::snprintf(text, sizeof(text), "Packet size:%u, larger that 0xFFFFFF.", static_cast<unsigned>(length));
            raiseNbt(__FILE__, __LINE__, 2, text);
        }
        message.putUint8(static_cast<uint8_t>(length >> 16));
        message.putUint16(static_cast<uint16_t>(length & 0xFFFF));
    }
    return m_netif->fsm(NetIF::Send, &message);
}

void NBT::recv(NetBuf& message)
{
    if (message.capacity() - message.cursorOffset() < RECEIVE_ROOM)
        message.expandBuffer(RECEIVE_ROOM);

    const int got = m_netif->recv(message.start(), kHeaderSize);
    if (got != static_cast<int>(kHeaderSize)) {
        char text[96];
        std::snprintf(text, sizeof(text), "Unable to receive NBT header. Expected %d bytes : received %d bytes",
                      static_cast<int>(kHeaderSize), got);
        raiseNbt(__FILE__, __LINE__, 1, text);
    }
    message.setCursor(0);
    message.setSize(kHeaderSize);
    message.setByteOrder(0);
    const uint8_t type = message.getUint8();
    message.setCursor(0);
    const uint32_t length = message.getUint32() & MAX_LENGTH;
    message.setByteOrder(1);
    message.setCursor(kHeaderSize);
    if (type != kSessionMessage) {
        char text[96];
        std::snprintf(text, sizeof(text), "Invalid received NBT header (msgtype=0x%x) (length=0x%x)",
                      static_cast<unsigned>(type), length);
        raiseNbt(__FILE__, __LINE__, 1, text);
    }
    if (length == 0)
        return;

    // Room for the whole body, whatever its size: the raw reads below
    // write straight into the storage.
    const uint64_t needed = uint64_t{message.cursorOffset()} + length + kHeaderSize;
    if (message.capacity() < needed)
        message.expandBuffer((uint64_t{length} + kHeaderSize + NetBuf::CHUNK - 1) / NetBuf::CHUNK * NetBuf::CHUNK);

    const LoggerPtr trace = getLogger("net.trace");
    uint32_t received = 0;
    while (received < length) {
        const uint32_t missing = length - received;
        const int n = m_netif->recv(message.start() + kHeaderSize + received, missing);
        if (n <= 0 || static_cast<uint32_t>(n) > missing) {
            char text[96];
            std::snprintf(text, sizeof(text), "Unable to receive NBT message. Expected %u bytes : received %d bytes",
                          missing, n);
            raiseNbt(__FILE__, __LINE__, 1, text);
        }
        received += static_cast<uint32_t>(n);
        VEXO_LOG(trace, Logger::TRACE, "%p NBT recv: received=%lu remaining=%lu", static_cast<void*>(&message),
                 static_cast<unsigned long>(n), static_cast<unsigned long>(length - received));
    }
    message.setCursor(0);
    message.setSize(kHeaderSize + uint64_t{length});
    message.setCursor(kHeaderSize);
}

}  // namespace vexo
