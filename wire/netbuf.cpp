#include "wire/netbuf.h"

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "wire/free_deleter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vexo {
namespace {

constexpr int kMemory = 1;
constexpr int kChaining = 2;
constexpr int kBounds = 3;

[[noreturn]] void fail(const char* file, int line, const std::string& message, int rc)
{
    throw NetBufException(file, line, message, rc);
}

[[noreturn]] void capacityExceeded(const char* file, int line)
{
    fail(file, line, "NetBuf::setCursor -  attempt to access out of buffer capacity!!", kBounds);
}

// Puts the cursor back where a multi-field member began unless the member
// completes.
class CursorRestore {
public:
    CursorRestore(NetBuf& buf, uint32_t offset) : m_buf(buf), m_offset(offset) {}
    ~CursorRestore()
    {
        if (m_active)
            m_buf.setCursor(m_offset);
    }
    void release() { m_active = false; }

private:
    NetBuf& m_buf;
    uint32_t m_offset;
    bool m_active = true;
};

}  // namespace

NetBuf::NetBuf()
{
    init();
}

void NetBuf::init()
{
    m_storage = static_cast<uint8_t*>(std::calloc(CHUNK, 1));
    if (m_storage == nullptr)
        fail(__FILE__, __LINE__, "Allocate internal buffer failed (1)!!", kMemory);
    m_cursor = m_storage;
    m_linked = nullptr;
    m_ownsLinked = false;
    m_capacity = CHUNK;
    m_size = 0;
    m_alignment = 1;
    m_byteOrder = 1;
    m_savedCursor = 0;
    m_referent = FIRST_REFERENT;
}

NetBuf::NetBuf(const NetBuf& other)
{
    m_storage = static_cast<uint8_t*>(std::calloc(other.m_capacity, 1));
    if (m_storage == nullptr)
        fail(__FILE__, __LINE__, "Allocate internal buffer failed (2)!!", kMemory);
    std::memcpy(m_storage, other.m_storage, other.m_size);
    m_capacity = other.m_capacity;
    m_size = other.m_size;
    m_cursor = m_storage + other.cursorOffset();
    m_alignment = other.m_alignment;
    m_byteOrder = other.m_byteOrder;
    m_referent = other.m_referent;
    m_linked = other.m_linked;
    m_ownsLinked = false;
    m_savedCursor = 0;
    m_sensitive = other.m_sensitive;
}

void NetBuf::release() noexcept
{
    if (m_ownsLinked && m_linked != nullptr) {
        delete m_linked;
    }
    m_linked = nullptr;
    m_ownsLinked = false;
    if (m_storage != nullptr && m_sensitive)
        explicit_bzero(m_storage, m_capacity);
    std::free(m_storage);
    m_storage = nullptr;
    m_cursor = nullptr;
}

NetBuf::~NetBuf()
{
    release();
}

void NetBuf::takeFrom(NetBuf& other)
{
    if (&other == this)
        return;
    // A fresh state for the other buffer first: if that allocation fails,
    // nothing has changed hands yet.
    NetBuf fresh;
    release();
    m_storage = other.m_storage;
    m_cursor = other.m_cursor;
    m_linked = other.m_linked;
    m_ownsLinked = other.m_ownsLinked;
    m_capacity = other.m_capacity;
    m_size = other.m_size;
    m_alignment = other.m_alignment;
    m_byteOrder = other.m_byteOrder;
    m_referent = other.m_referent;
    m_sensitive = m_sensitive || other.m_sensitive;
    other.m_storage = fresh.m_storage;
    other.m_cursor = fresh.m_cursor;
    other.m_linked = nullptr;
    other.m_ownsLinked = false;
    other.m_capacity = fresh.m_capacity;
    other.m_size = 0;
    other.m_alignment = 1;
    other.m_byteOrder = 1;
    other.m_savedCursor = 0;
    other.m_referent = FIRST_REFERENT;
    fresh.m_storage = nullptr;
}

uint32_t NetBuf::setCursor(uint32_t offset)
{
    if (offset > m_capacity)
        capacityExceeded(__FILE__, __LINE__);
    const uint32_t previous = cursorOffset();
    m_cursor = m_storage + offset;
    return previous;
}

uint64_t NetBuf::setSize(uint64_t n)
{
    chkEOB(WRITE, n);
    const uint64_t previous = cursorOffset();
    m_size = n;
    if (n < cursorOffset())
        m_cursor = m_storage + n;
    return previous;
}

uint32_t NetBuf::setByteOrder(uint32_t mode)
{
    const uint32_t previous = m_byteOrder;
    m_byteOrder = mode;
    return previous;
}

int32_t NetBuf::setAlignment(int32_t unit)
{
    const int32_t previous = m_alignment;
    m_alignment = unit;
    return previous;
}

void NetBuf::align(int32_t unit)
{
    if (unit <= 1)
        return;
    const uint64_t offset = cursorOffset();
    const uint64_t aligned = std::min<uint64_t>((offset + unit - 1) & ~static_cast<uint64_t>(unit - 1), m_capacity);
    m_cursor = m_storage + aligned;
    if (aligned > m_size)
        m_size = aligned;
}

void NetBuf::advance(uint64_t width) noexcept
{
    uint64_t next = cursorOffset() + width;
    if (m_alignment > 1)
        next = (next + m_alignment - 1) & ~static_cast<uint64_t>(m_alignment - 1);
    m_cursor = m_storage + std::min(next, m_capacity);
}

void NetBuf::growFor(uint64_t n)
{
    if (n > UINT64_MAX - (CHUNK - 1))
        fail(__FILE__, __LINE__, "NetBuf::expandBuffer - Ran out of memory while expanding buffer to size -1.",
             kMemory);
    expandBuffer(((n + CHUNK - 1) / CHUNK) * CHUNK);
}

void NetBuf::expandBuffer(uint64_t extra)
{
    const uint64_t newCapacity = m_capacity + extra;
    uint8_t* grown = nullptr;
    if (newCapacity >= m_capacity && newCapacity <= SIZE_MAX) {
        if (m_sensitive) {
            // Never leave a copy of a secret behind in freed memory.
            grown = static_cast<uint8_t*>(std::malloc(newCapacity));
            if (grown != nullptr) {
                std::memcpy(grown, m_storage, m_capacity);
                explicit_bzero(m_storage, m_capacity);
                std::free(m_storage);
            }
        } else {
            grown = static_cast<uint8_t*>(std::realloc(m_storage, newCapacity));
        }
    }
    if (grown == nullptr) {
        char message[160];
        std::snprintf(message, sizeof(message),
                      "NetBuf::expandBuffer - Ran out of memory while expanding buffer to size %d.",
                      static_cast<int>(newCapacity));
        fail(__FILE__, __LINE__, message, kMemory);
    }
    // Storage added by growth starts zeroed, so pad bytes never carry old
    // heap contents onto the wire.
    std::memset(grown + m_capacity, 0, newCapacity - m_capacity);
    m_cursor = grown + cursorOffset();
    m_storage = grown;
    m_capacity = newCapacity;
}

void NetBuf::readPastEnd() const
{
    dump(Logger::DEBUG);
    fail(__FILE__, __LINE__, "NetBuf::chkEOB -  Attempt toaccess past end of buffer!!", kBounds);
}

void NetBuf::link(NetBuf* next)
{
    if (m_linked != nullptr)
        fail(__FILE__, __LINE__, "NetBuf::link - already linked to another buffer!", kChaining);
    m_linked = next;
}

NetBuf* NetBuf::unlink()
{
    NetBuf* next = m_linked;
    m_linked = nullptr;
    m_ownsLinked = false;
    return next;
}

uint64_t NetBuf::chainLength() const
{
    uint64_t total = 0;
    for (const NetBuf* b = this; b != nullptr; b = b->m_linked)
        total += b->m_size;
    return total;
}

uint64_t NetBuf::remaining() const
{
    const uint64_t offset = cursorOffset();
    const uint64_t own = offset < m_size ? m_size - offset : 0;
    return own + (m_linked != nullptr ? m_linked->chainLength() : 0);
}

boost::shared_ptr<NetBuf> NetBuf::flatten() const
{
    const uint64_t total = m_linked != nullptr ? m_linked->chainLength() : 0;
    boost::shared_ptr<NetBuf> copy(new NetBuf(*this));
    copy->unlink();
    copy->chkEOB(WRITE, total);
    copy->setCursor(static_cast<uint32_t>(copy->m_size));
    for (const NetBuf* b = m_linked; b != nullptr; b = b->m_linked)
        copy->putData(b->m_storage, b->m_size);
    copy->setCursor(0);
    return copy;
}

uint8_t* NetBuf::getRemainingBuf() const
{
    const uint64_t n = remaining();
    if (n == 0)
        return nullptr;
    auto* block = static_cast<uint8_t*>(std::malloc(n));
    if (block == nullptr)
        fail(__FILE__, __LINE__, "NetBuf::getRemainingBuf - Run out of memory.", kMemory);
    std::unique_ptr<uint8_t, wire::FreeDeleter> guard(block);
    const uint64_t offset = cursorOffset();
    uint64_t filled = 0;
    if (offset < m_size) {
        filled = m_size - offset;
        std::memcpy(block, m_cursor, filled);
    }
    if (m_linked != nullptr) {
        const auto flat = m_linked->flatten();
        std::memcpy(block + filled, flat->m_storage, flat->m_size);
    }
    return guard.release();
}

void NetBuf::reset()
{
    m_cursor = m_storage;
    std::memset(m_storage, 0x44, m_capacity);
    m_size = 0;
    m_referent = FIRST_REFERENT;
    const bool owned = m_ownsLinked;
    NetBuf* next = unlink();
    if (owned)
        delete next;
    const LoggerPtr trace = Logger::GetThreadPrivateLogger("net.trace");
    if (trace && trace->isLevelEnabled(Logger::TRACE))
        trace->log(Logger::TRACE, __FILE__, __LINE__, "reset", "%p NetBuf::reset size=%lu capacity=%lu",
                   static_cast<const void*>(this), static_cast<unsigned long>(m_size),
                   static_cast<unsigned long>(m_capacity));
}

void NetBuf::dump(int level) const
{
    const LoggerPtr log = Logger::GetThreadPrivateLogger("util.io.netbuf");
    if (!log || !log->isLevelEnabled(level))
        return;
    if (m_storage == nullptr) {
        log->log(level, __FILE__, __LINE__, "dump", "NetBuf::dump buffer is NULL");
        return;
    }
    log->log(level, __FILE__, __LINE__, "dump", "NetBuf::dump buffer %p size %lu cursor %p",
             static_cast<const void*>(m_storage), static_cast<unsigned long>(m_size),
             static_cast<const void*>(m_cursor));
    if (m_sensitive) {
        log->log(level, __FILE__, __LINE__, "dump", "NetBuf::dump contents withheld");
        return;
    }
    log->hexData(level, "NetBuf::dump ", m_storage, m_size);
}

// Integers.

uint32_t NetBuf::putUint8(uint8_t v)
{
    chkEOB(WRITE, 1);
    const uint32_t at = cursorOffset();
    *m_cursor = v;
    advanceWritten(1);
    return at;
}

uint32_t NetBuf::putUint64(const uint64_t* v)
{
    const uint32_t at = cursorOffset();
    CursorRestore restore(*this, at);
    putUint32(static_cast<uint32_t>(*v));
    putUint32(static_cast<uint32_t>(*v >> 32));
    restore.release();
    return at;
}

uint8_t NetBuf::getUint8()
{
    chkEOB(READ, 1);
    const uint8_t v = *m_cursor;
    advance(1);
    return v;
}

uint16_t NetBuf::getUint16()
{
    chkEOB(READ, 2);
    uint16_t v;
    std::memcpy(&v, m_cursor, 2);
    advance(2);
    return swap16(v);
}

uint32_t NetBuf::getUint32()
{
    chkEOB(READ, 4);
    uint32_t v;
    std::memcpy(&v, m_cursor, 4);
    advance(4);
    return swap32(v);
}

uint64_t NetBuf::getUint64()
{
    CursorRestore restore(*this, cursorOffset());
    const uint64_t low = getUint32();
    const uint64_t high = getUint32();
    restore.release();
    return (high << 32) | low;
}

namespace {

// Runs a writer at an absolute offset: the cursor is parked in the saved
// cursor field meanwhile and always put back; the result is the offset past
// what was written.
template <typename Write>
uint32_t writeAt(NetBuf& buf, uint32_t& saved, uint32_t offset, Write write)
{
    saved = buf.setCursor(offset);
    struct Back {
        NetBuf& buf;
        uint32_t& saved;
        ~Back() { buf.setCursor(saved); }
    } back{buf, saved};
    write();
    return buf.cursorOffset();
}

template <typename Read>
auto readAt(NetBuf& buf, uint32_t offset, Read read)
{
    const uint32_t before = buf.setCursor(offset);
    CursorRestore back(buf, before);
    return read();
}

}  // namespace

uint32_t NetBuf::putUint8At(uint8_t v, uint32_t offset)
{
    return writeAt(*this, m_savedCursor, offset, [&] { putUint8(v); });
}

uint32_t NetBuf::putUint16At(uint16_t v, uint32_t offset)
{
    return writeAt(*this, m_savedCursor, offset, [&] { putUint16(v); });
}

uint32_t NetBuf::putUint32At(uint32_t v, uint32_t offset)
{
    return writeAt(*this, m_savedCursor, offset, [&] { putUint32(v); });
}

uint32_t NetBuf::putUint64At(const uint64_t* v, uint32_t offset)
{
    return writeAt(*this, m_savedCursor, offset, [&] { putUint64(v); });
}

uint8_t NetBuf::getUint8At(uint32_t offset)
{
    return readAt(*this, offset, [this] { return getUint8(); });
}

uint16_t NetBuf::getUint16At(uint32_t offset)
{
    return readAt(*this, offset, [this] { return getUint16(); });
}

uint32_t NetBuf::getUint32At(uint32_t offset)
{
    return readAt(*this, offset, [this] { return getUint32(); });
}

uint64_t NetBuf::getUint64At(uint32_t offset)
{
    return readAt(*this, offset, [this] { return getUint64(); });
}

uint32_t NetBuf::getLastUint32()
{
    // Computed in 32 bits: with fewer than 4 data bytes the offset wraps
    // past the capacity and setCursor refuses it.
    const uint32_t last = static_cast<uint32_t>(m_size) - 4u;
    const uint32_t current = cursorOffset();
    const uint32_t value = getUint32At(last);
    const LoggerPtr trace = Logger::GetThreadPrivateLogger("net.trace");
    if (trace && trace->isLevelEnabled(Logger::TRACE))
        trace->log(Logger::TRACE, __FILE__, __LINE__, "getLastUint32",
                   "%p NetBuf::getLastUint32 curOffset=%u lastOffset=%lu val=0x%x", static_cast<const void*>(this),
                   current, static_cast<unsigned long>(last), value);
    return value;
}

// Byte runs and texts.

uint32_t NetBuf::putData(const void* source, uint64_t n)
{
    if (source == nullptr || n == 0)
        return cursorOffset();
    chkEOB(WRITE, n);
    const uint32_t at = cursorOffset();
    std::memcpy(m_cursor, source, n);
    advanceWritten(n);
    return at;
}

uint32_t NetBuf::putDataAt(const void* source, uint64_t n, uint32_t offset)
{
    return writeAt(*this, m_savedCursor, offset, [&] { putData(source, n); });
}

void NetBuf::putFill(uint8_t value, uint64_t n)
{
    if (n == 0)
        return;
    chkEOB(WRITE, n);
    std::memset(m_cursor, value, n);
    advanceWritten(n);
}

uint32_t NetBuf::putString(const std::string& text, bool withTerminator)
{
    const uint32_t at = cursorOffset();
    CursorRestore restore(*this, at);
    putData(text.data(), text.size());
    if (withTerminator)
        putUint8(0);
    restore.release();
    return at;
}

uint8_t* NetBuf::getDataPointer(uint64_t n)
{
    chkEOB(READ, n);
    uint8_t* at = m_cursor;
    advance(n);
    return at;
}

std::string NetBuf::getBytes(uint64_t n)
{
    chkEOB(READ, n);
    std::string out(reinterpret_cast<const char*>(m_cursor), n);
    advance(n);
    return out;
}

std::string NetBuf::getString()
{
    const uint64_t offset = cursorOffset();
    const void* zero = offset < m_size ? std::memchr(m_cursor, 0, m_size - offset) : nullptr;
    if (zero == nullptr)
        fail(__FILE__, __LINE__, "getString attempt to access out of buffer capacity", kBounds);
    const auto length = static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - m_cursor);
    std::string out(reinterpret_cast<const char*>(m_cursor), length);
    advance(length + 1);
    return out;
}

// Identifiers.

uint32_t NetBuf::putGuid(const void* guid16)
{
    return putData(guid16, 16);
}

GuidBytes NetBuf::getGuid()
{
    chkEOB(READ, 16);
    GuidBytes g;
    std::memcpy(g.b, m_cursor, 16);
    m_cursor += 16;
    return g;
}

uint8_t* NetBuf::getGuidPointer()
{
    return getDataPointer(16);
}

uint32_t NetBuf::putPolicyHandle(const void* handle20)
{
    return putData(handle20, 20);
}

uint8_t* NetBuf::getPolicyHandlePointer()
{
    return getDataPointer(20);
}

uint32_t NetBuf::putSID(const SID& sid)
{
    const std::string& binary = sid.getBinary();
    return putData(binary.data(), binary.size());
}

SID NetBuf::getSID()
{
    SID sid;
    const uint64_t offset = cursorOffset();
    if (offset >= m_size || !sid.setBinary(m_cursor, m_size - offset))
        fail(__FILE__, __LINE__, "NetBuf::getSID - SID cannot be extracted", kBounds);
    m_cursor += sid.length();
    return sid;
}

// UTF-16 texts.

uint32_t NetBuf::putUnicodeUnits(const unsigned short* units, uint32_t count)
{
    const uint32_t at = cursorOffset();
    try {
        for (uint32_t i = 0; i < count; ++i)
            putUint16(units[i]);
    } catch (const NetBufException& e) {
        setCursor(at);
        throw NetBufException(e);
    }
    return at;
}

uint32_t NetBuf::putUnicode(const unsigned short* units, bool withTerminator)
{
    uint32_t count = 0;
    while (units[count] != 0)
        ++count;
    const uint32_t at = putUnicodeUnits(units, count + (withTerminator ? 1 : 0));
    return at;
}

uint32_t NetBuf::putUnicode(const char* text, bool withTerminator)
{
    std::unique_ptr<unsigned short, wire::FreeDeleter> units(A2U(text, 2));
    return putUnicode(units.get(), withTerminator);
}

uint32_t NetBuf::putUnicode(const std::string& text, bool withTerminator)
{
    return putUnicode(text.c_str(), withTerminator);
}

uint32_t NetBuf::putUnicode(const UString& text, bool withTerminator)
{
    return putUnicodeUnits(text.c_str(), static_cast<uint32_t>(text.size()) + (withTerminator ? 1 : 0));
}

void NetBuf::getUnicode(UString& out, uint32_t count)
{
    const uint32_t at = cursorOffset();
    try {
        if (count > 0) {
            // Unit by unit: the count comes from a peer, so nothing is
            // reserved before the data are known to be there.
            for (uint32_t i = 0; i < count; ++i)
                out.push_back(getUint16());
        } else {
            unsigned short unit = 1;
            while (unit != 0) {
                unit = getUint16();
                out.push_back(unit);
            }
        }
    } catch (const NetBufException& e) {
        setCursor(at);
        out.clear();
        throw NetBufException(e);
    }
}

UString NetBuf::getUnicodeString()
{
    UString out;
    getUnicode(out, 0);
    return out;
}

}  // namespace vexo
