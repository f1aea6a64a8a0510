// NetBuf members that write and read whole protocol structures: NDR arrays
// and unique pointers, NTLMSSP security buffers and AV pairs, DNS names and
// the SMB1 dialect list.
#include "wire/netbuf.h"

#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "wire/wire_fail.h"

#include <cctype>
#include <string_view>

namespace vexo {
namespace {

constexpr int kNetBufBoundsRc = 3;
constexpr uint32_t kMaxField16 = 0xFFFF;

void require16(uint64_t length, const char* what)
{
    if (length > kMaxField16)
        raiseBadData(__FILE__, __LINE__, "%s length %llu exceeds 65535", what, static_cast<unsigned long long>(length));
}

// Runs a multi-field step; a NetBufException puts the cursor back first.
template <typename Body>
auto restoring(NetBuf& buf, Body&& body) -> decltype(body())
{
    const uint32_t at = buf.cursorOffset();
    try {
        return body();
    } catch (const NetBufException& e) {
        buf.setCursor(at);
        throw NetBufException(e);
    }
}

// Peer offsets are summed in 64 bits so that a large one fails the capacity
// test instead of wrapping to a small position.
void seek(NetBuf& buf, uint64_t base, uint64_t offset)
{
    seekAbsolute(buf, base + offset);
}

uint64_t roundUp4(uint64_t v) { return (v + 3) & ~uint64_t{3}; }
uint64_t roundUpEven(uint64_t v) { return (v + 1) & ~uint64_t{1}; }

uint32_t narrowOffset(uint64_t v)
{
    if (v > UINT32_MAX)
        throw NetBufException(__FILE__, __LINE__, "NetBuf::setCursor -  attempt to access out of buffer capacity!!",
                              kNetBufBoundsRc);
    return static_cast<uint32_t>(v);
}

}  // namespace

// NDR writers.

uint32_t NetBuf::putNdrConformantVaryingBytes(const void* source, uint32_t n, bool alignTo4)
{
    return restoring(*this, [&] {
        const uint32_t at = cursorOffset();
        putUint32(n);
        putUint32(0);
        putUint32(n);
        putData(source, n);
        if (alignTo4)
            align(4);
        return at;
    });
}

uint32_t NetBuf::putNdrConformantVaryingUnicode(const NdrUnicodeArray& array, bool alignTo4)
{
    // A count one past the text sends its terminating 0 unit; never more
    // units than the text holds.
    if (array.actualCount > array.text.size() + 1)
        raiseBadData(__FILE__, __LINE__, "NDR array count %u exceeds its text", array.actualCount);
    return restoring(*this, [&] {
        const uint32_t at = cursorOffset();
        putUint32(array.maxCount);
        putUint32(array.offset);
        putUint32(array.actualCount);
        putUnicodeUnits(array.text.c_str(), array.actualCount);
        if (alignTo4)
            align(4);
        return at;
    });
}

uint32_t NetBuf::putNdrString(const char* text, bool withTerminator, bool alignTo4)
{
    NdrUnicodeArray array;
    array.text = A2UString(text, 2);
    const uint64_t n = array.text.size() + (withTerminator ? 1 : 0);
    if (n > UINT32_MAX)
        raiseBadData(__FILE__, __LINE__, "NDR array count %llu too large", static_cast<unsigned long long>(n));
    array.maxCount = array.actualCount = static_cast<uint32_t>(n);
    return putNdrConformantVaryingUnicode(array, alignTo4);
}

uint32_t NetBuf::putNdrString(const std::string* text, bool asUnicode, bool alignTo4)
{
    if (text == nullptr)
        return cursorOffset();
    if (asUnicode)
        return putNdrString(text->c_str(), false, alignTo4);
    if (text->size() > UINT32_MAX)
        raiseBadData(__FILE__, __LINE__, "NDR array count %zu too large", text->size());
    return putNdrConformantVaryingBytes(text->data(), static_cast<uint32_t>(text->size()), alignTo4);
}

uint32_t NetBuf::putNdrUnicodeStringHeader(const std::string* text, int bytesPerUnit)
{
    uint64_t count = 0;
    if (text != nullptr)
        count = bytesPerUnit == 2 ? A2UString(text->c_str(), 2).size() : text->size();
    const uint64_t length = static_cast<uint64_t>(bytesPerUnit) * count;
    require16(length, "RPC_UNICODE_STRING");
    return restoring(*this, [&] {
        const uint32_t at = cursorOffset();
        putUint16(static_cast<uint16_t>(length));
        putUint16(static_cast<uint16_t>(length));
        if (count != 0) {
            putUint32(static_cast<uint32_t>(m_referent));
            m_referent += 4;
        } else {
            putUint32(0);
        }
        return at;
    });
}

uint32_t NetBuf::putNdrUnicodeStringAt(const std::string* text, uint32_t headerOffset, bool alignTo4)
{
    if (text == nullptr)
        return cursorOffset();
    NdrUnicodeArray array;
    array.text = A2UString(text->c_str(), 2);
    const uint64_t n = array.text.size();
    if (n == 0) {
        // The pointer becomes null.
        putUint16At(0, headerOffset);
        putUint16At(0, headerOffset + 2);
        putUint32At(0, headerOffset + 4);
        return cursorOffset();
    }
    require16(2 * n, "RPC_UNICODE_STRING");
    array.maxCount = array.actualCount = static_cast<uint32_t>(n);
    const uint32_t at = putNdrConformantVaryingUnicode(array, alignTo4);
    putUint16At(static_cast<uint16_t>(2 * n), headerOffset);
    putUint16At(static_cast<uint16_t>(2 * n), headerOffset + 2);
    return at;
}

// NDR readers.

NetBuf::NdrUnicodeArray NetBuf::getNdrConformantVaryingUnicode()
{
    return restoring(*this, [&] {
        NdrUnicodeArray array;
        array.maxCount = getUint32();
        array.offset = getUint32();
        array.actualCount = getUint32();
        if (array.actualCount != 0)
            getUnicode(array.text, array.actualCount);
        align(4);
        return array;
    });
}

std::string NetBuf::getNdrUnicodeStringPointer(uint32_t base, uint32_t& deferred, bool alignTo4)
{
    if (getUint32() == 0)
        return {};
    const uint32_t after = cursorOffset();
    const uint64_t d = alignTo4 ? roundUp4(deferred) : deferred;
    seek(*this, base, d);
    const NdrUnicodeArray array = getNdrConformantVaryingUnicode();
    const uint32_t next = narrowOffset(d + 12 + 2 * static_cast<uint64_t>(array.actualCount));
    setCursor(after);
    deferred = next;
    return U2S(array.text);
}

SID NetBuf::getNdrSidPointer(uint32_t base, uint32_t& deferred, bool alignTo4)
{
    if (getUint32() == 0)
        return SID();
    const uint32_t after = cursorOffset();
    const uint64_t d = alignTo4 ? roundUp4(deferred) : deferred;
    seek(*this, base, d);
    getUint32();  // conformance: the sub-authority count, which the SID repeats
    SID sid = getSID();
    const uint32_t next = cursorOffset() - base;
    setCursor(after);
    deferred = next;
    return sid;
}

// NTLMSSP.

uint32_t NetBuf::putSecBufferHeader(uint32_t& payloadOffset, const UString& text, bool withTerminator)
{
    const uint64_t length = 2 * static_cast<uint64_t>(text.size()) + (withTerminator ? 2 : 0);
    require16(length, "security buffer");
    const uint32_t at = restoring(*this, [&] {
        const uint32_t start = cursorOffset();
        putUint16(static_cast<uint16_t>(length));
        putUint16(static_cast<uint16_t>(length));
        putUint32(payloadOffset);
        return start;
    });
    payloadOffset = narrowOffset(payloadOffset + roundUpEven(length));
    return at;
}

uint32_t NetBuf::putSecBufferHeader(uint32_t& payloadOffset, const std::string& text, bool withTerminator)
{
    const uint64_t length = text.size() + (withTerminator ? 1 : 0);
    require16(length, "security buffer");
    const uint32_t at = restoring(*this, [&] {
        const uint32_t start = cursorOffset();
        putUint16(static_cast<uint16_t>(length));
        putUint16(static_cast<uint16_t>(length));
        putUint32(length != 0 ? payloadOffset : 0);
        return start;
    });
    payloadOffset = narrowOffset(payloadOffset + roundUpEven(length));
    return at;
}

namespace {

struct SecBufferHeader {
    uint16_t length;
    uint32_t offset;
};

SecBufferHeader readSecBufferHeader(NetBuf& buf)
{
    return restoring(buf, [&] {
        SecBufferHeader h{};
        h.length = buf.getUint16();
        buf.getUint16();  // MaxLen: not used on reading
        h.offset = buf.getUint32();
        return h;
    });
}

}  // namespace

UString NetBuf::getSecBufferUnicode(uint32_t base)
{
    const SecBufferHeader h = readSecBufferHeader(*this);
    const uint32_t after = cursorOffset();
    UString text;
    // An odd length leaves its last byte unread; 0 units must not turn into
    // getUnicode's read-to-terminator form.
    if (h.length / 2 == 0)
        return text;
    seek(*this, base, h.offset);
    getUnicode(text, h.length / 2);
    setCursor(after);
    return text;
}

std::string NetBuf::getSecBufferBytes(uint32_t base)
{
    const SecBufferHeader h = readSecBufferHeader(*this);
    const uint32_t after = cursorOffset();
    if (h.length == 0)
        return {};
    seek(*this, base, h.offset);
    std::string bytes = getBytes(h.length);
    setCursor(after);
    return bytes;
}

uint32_t NetBuf::putAvPair(uint16_t avId, const std::string& value)
{
    const UString units = A2UString(value.c_str(), 2);
    const uint64_t length = 2 * static_cast<uint64_t>(units.size());
    require16(length, "AV pair");
    return restoring(*this, [&] {
        const uint32_t at = cursorOffset();
        putUint16(avId);
        putUint16(static_cast<uint16_t>(length));
        putUnicodeUnits(units.c_str(), static_cast<uint32_t>(units.size()));
        return at;
    });
}

// DNS and SMB.

void NetBuf::putDnsName(const std::string& name)
{
    constexpr std::size_t kMaxName = 253;
    constexpr std::size_t kMaxLabel = 63;
    if (name.size() > kMaxName)
        raiseBadData(__FILE__, __LINE__, "the length(%d) of name '%s' exceeds the DNS name size limit",
                static_cast<int>(name.size()), name.c_str());
    std::string_view rest(name);
    while (!rest.empty()) {
        const std::size_t dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
        if (label.empty())
            continue;
        if (label.size() > kMaxLabel) {
            const std::string text(label);
            raiseBadData(__FILE__, __LINE__, "the length(%d) of label '%s' exceeds the DNS label size limit",
                    static_cast<int>(text.size()), text.c_str());
        }
        putUint8(static_cast<uint8_t>(label.size()));
        putString(std::string(label), false);
    }
    putUint8(0);
}

void NetBuf::putSmbDialects()
{
    std::string setting = Props().get("smb.negotiate.smb2", "");
    for (char& c : setting)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool smb2 = !(setting == "false" || setting == "no" || setting == "0");

    static constexpr std::string_view kDialects[] = {"NT LM 0.12", "SMB 2.002", "SMB 2.???"};
    const std::size_t included = smb2 ? 3 : 1;
    uint16_t byteCount = 0;
    for (std::size_t i = 0; i < included; ++i)
        byteCount = static_cast<uint16_t>(byteCount + kDialects[i].size() + 2);
    restoring(*this, [&] {
        putUint16(byteCount);
        for (std::size_t i = 0; i < included; ++i) {
            putUint8(0x02);
            putString(std::string(kDialects[i]), true);
        }
        return 0;
    });
}

}  // namespace vexo
