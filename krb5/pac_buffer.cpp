#include "krb5/pac.h"

#include "krb5/pac_log.h"
#include "runtime/error_util.h"
#include "runtime/string_util.h"
#include "wire/netbuf.h"

#include <cstdio>

namespace vexo {

namespace pac {

namespace {

[[noreturn]] void fail(const char* file, int line, const char* message)
{
    throw BadDataException(file, line, message, 0);
}

}  // namespace

Buffer::Buffer(int32_t length, const uint8_t* start, bool align)
    : m_start(start), m_cursor(start), m_length(length), m_align(align)
{
    VEXO_LOG(pacLogger(), Logger::TRACE, "buffer length %d, starting at %p", static_cast<int>(length),
             static_cast<const void*>(start));
}

uint8_t Buffer::getByte()
{
    if (remaining() <= 0)
        fail(__FILE__, __LINE__, "getByte PAC Buffer overrun");
    return *m_cursor++;
}

void Buffer::peekByte() const
{
    if (remaining() < 0)
        fail(__FILE__, __LINE__, "peekByte PAC Buffer overrun");
}

void Buffer::skip(uint64_t n)
{
    // Checked before the move, so the cursor never points outside the view.
    const int64_t left = remaining();
    if (left < 0 || n > static_cast<uint64_t>(left))
        fail(__FILE__, __LINE__, "peekByte PAC Buffer overrun");
    m_cursor += n;
}

void Buffer::align(int n)
{
    if (!m_align || (n != 2 && n != 4))
        return;
    const int64_t misalign = offset() % n;
    if (misalign != 0)
        skip(static_cast<uint64_t>(n - misalign));
}

uint16_t Buffer::getUint16()
{
    align(2);
    const uint16_t low = getByte();
    const uint16_t high = getByte();
    return static_cast<uint16_t>(low | (high << 8));
}

uint32_t Buffer::getUint32()
{
    align(4);
    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8)
        value |= static_cast<uint32_t>(getByte()) << shift;
    return value;
}

uint64_t Buffer::getUint64()
{
    const uint64_t low = getUint32();
    const uint64_t high = getUint32();
    return low | (high << 32);
}

SID Buffer::getSid()
{
    align(4);
    for (int i = 0; i < 4; ++i)
        getByte();
    SID sid;
    const int64_t left = remaining();
    if (left <= 0 || !sid.setBinary(m_cursor, static_cast<std::size_t>(left)))
        fail(__FILE__, __LINE__, "SID cannot be extracted");
    m_cursor += sid.length();
    return sid;
}

uint64_t Buffer::getInteger(uint64_t n)
{
    if (n > 8)
        fail(__FILE__, __LINE__, "PAC length too long");
    uint64_t value = 0;
    for (uint64_t i = 0; i < n; ++i)
        value = (value << 8) | getByte();
    return value;
}

uint64_t Buffer::getAsnLength()
{
    const uint8_t first = getByte();
    if (first < 0x80)
        return first;
    return getInteger(first & 0x7f);
}

void Buffer::print() const
{
    if (m_length <= 0) {
        std::fputs("offset larger than length", stdout);
        return;
    }
    constexpr int32_t perLine = 40;
    for (int32_t at = 0; at < m_length; at += perLine) {
        const int32_t n = m_length - at < perLine ? m_length - at : perLine;
        const std::string line = printableOrHex(std::string(reinterpret_cast<const char*>(m_start + at), n));
        std::printf("%s\n", line.c_str());
    }
}

}  // namespace pac

void PacInfo::buildVerifyPacRequest(std::string& out) const
{
    NetBuf message;
    const std::string& checksum = serverSignature.Signature;
    const std::string& signature = kdcSignature.Signature;
    message.putUint32(3);
    message.putUint32(static_cast<uint32_t>(checksum.size()));
    message.putUint32(static_cast<uint32_t>(kdcSignature.SignatureType));
    message.putUint32(static_cast<uint32_t>(signature.size()));
    message.putData(checksum.data(), checksum.size());
    message.putData(signature.data(), signature.size());
    message.setCursor(0);
    out = message.getBytes(16 + checksum.size() + signature.size());
}

}  // namespace vexo
