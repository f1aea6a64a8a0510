#include "msrpc/netlogon_wire.h"

#include "msrpc/rpcerror.h"

namespace vexo::netlogon {

LoggerPtr channel() { return getLogger("smb.rpc.netlogon"); }

LoggerPtr diagChannel() { return getDiagLogger(channel()); }

void pad(NetBuf& buf, uint32_t unit)
{
    const uint64_t size = buf.cursorOffset();
    buf.putFill(0, (unit - size % unit) % unit);
}

void putString(NetBuf& buf, const std::string& text, bool pad4)
{
    buf.putNdrString(text.c_str(), true, false);
    if (pad4)
        pad(buf, 4);
}

void putUniqueString(NetBuf& buf, const std::string& text, uint32_t unit)
{
    int32_t& referent = buf.referentCounter();
    buf.putUint32(static_cast<uint32_t>(referent));
    referent += 4;
    putString(buf, text, false);
    pad(buf, unit);
}

std::string le32(uint32_t value)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
    return out;
}

uint32_t readLe32(const std::string& bytes, size_t offset)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(bytes[offset + static_cast<size_t>(i)]);
    return value;
}

std::string withoutTerminator(std::string text)
{
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

void malformedReply(const char* file, int line, const char* operation)
{
    raiseRpc(file, line, 0x6F7, "%s - malformed reply", operation);
}

}  // namespace vexo::netlogon
