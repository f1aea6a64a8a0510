// NetBuf: the one byte buffer in which wire formats are built and parsed,
// field by field, bounds-checked, in either byte order.
//
// It owns a growable storage (capacity a multiple of 4096), a cursor at
// which the next field is written or read, a data size, an alignment unit
// applied after every field, a byte-order mode (1 = little-endian, anything
// else big-endian), an NDR referent counter and an optional link to a
// following buffer. Reads stop at the size; writes grow the storage.
//
// Buffers that carry secrets (NTLMSSP responses, password buffers, keys) are
// marked sensitive: their dumps withhold the contents and their storage is
// wiped before it is released or moved.
#pragma once

#include "wire/guid.h"
#include "wire/sid.h"
#include "wire/w2s.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexo {

class NetBuf {
public:
    static constexpr uint64_t CHUNK = 4096;
    static constexpr int32_t FIRST_REFERENT = 0x20000;

    NetBuf();
    // A deep copy of the data; the chain is shared, not owned.
    NetBuf(const NetBuf& other);
    NetBuf& operator=(const NetBuf&) = delete;
    ~NetBuf();

    // Takes over every field of `other` (but the saved cursor offset) and
    // leaves it as a new buffer; a chain this buffer owned is destroyed first.
    void takeFrom(NetBuf& other);

    // Direct access for users that patch fields or hand the data on.
    uint8_t* start() const noexcept { return m_storage; }
    uint8_t* cursor() const noexcept { return m_cursor; }
    uint32_t cursorOffset() const noexcept { return static_cast<uint32_t>(m_cursor - m_storage); }
    uint64_t size() const noexcept { return m_size; }
    uint64_t capacity() const noexcept { return m_capacity; }
    NetBuf* linked() const noexcept { return m_linked; }
    bool ownsLinked() const noexcept { return m_ownsLinked; }
    void setOwnsLinked(bool owns) noexcept { m_ownsLinked = owns; }
    int32_t alignment() const noexcept { return m_alignment; }
    uint32_t byteOrder() const noexcept { return m_byteOrder; }
    int32_t& referentCounter() noexcept { return m_referent; }
    void setSensitive(bool sensitive) noexcept { m_sensitive = sensitive; }
    bool isSensitive() const noexcept { return m_sensitive; }

    // Cursor and size.
    uint32_t setCursor(uint32_t offset);
    uint64_t setSize(uint64_t n);

    // Byte order.
    uint32_t setByteOrder(uint32_t mode);
    uint16_t swap16(uint16_t v) const noexcept
    {
        return m_byteOrder == 1 ? v : static_cast<uint16_t>((v >> 8) | (v << 8));
    }
    uint32_t swap32(uint32_t v) const noexcept { return m_byteOrder == 1 ? v : __builtin_bswap32(v); }

    // Alignment.
    int32_t setAlignment(int32_t unit);
    void align(int32_t unit);

    // Growth and bounds: every field access tests first. A write of n bytes
    // grows the storage by n rounded up to 4096 when it would not fit; a read
    // beyond the size fails (after a DEBUG dump).
    enum Access { READ = 0, WRITE = 1 };
    void chkEOB(int access, uint64_t n)
    {
        const uint64_t offset = cursorOffset();
        if (access == WRITE) {
            if (n > m_capacity - offset)
                growFor(n);
        } else if (offset > m_size || n > m_size - offset) {
            readPastEnd();
        }
    }
    void expandBuffer(uint64_t extra);

    // Chaining.
    void link(NetBuf* next);
    NetBuf* unlink();
    uint64_t chainLength() const;
    uint64_t remaining() const;
    boost::shared_ptr<NetBuf> flatten() const;
    // malloc'd copy of the unread bytes and the whole chain; null when none.
    uint8_t* getRemainingBuf() const;

    void reset();
    void dump(int level) const;

    // Integers. Writers return the offset at which the field begins; the
    // ...At forms work at an absolute offset, put the cursor back and return
    // the offset past what they wrote.
    uint32_t putUint8(uint8_t v);
    void putUint16(uint16_t v)
    {
        chkEOB(WRITE, 2);
        const uint16_t s = swap16(v);
        __builtin_memcpy(m_cursor, &s, 2);
        advanceWritten(2);
    }
    void putUint32(uint32_t v)
    {
        chkEOB(WRITE, 4);
        const uint32_t s = swap32(v);
        __builtin_memcpy(m_cursor, &s, 4);
        advanceWritten(4);
    }
    uint32_t putUint64(const uint64_t* v);
    uint8_t getUint8();
    uint16_t getUint16();
    uint32_t getUint32();
    uint64_t getUint64();
    uint32_t putUint8At(uint8_t v, uint32_t offset);
    uint32_t putUint16At(uint16_t v, uint32_t offset);
    uint32_t putUint32At(uint32_t v, uint32_t offset);
    uint32_t putUint64At(const uint64_t* v, uint32_t offset);
    uint8_t getUint8At(uint32_t offset);
    uint16_t getUint16At(uint32_t offset);
    uint32_t getUint32At(uint32_t offset);
    uint64_t getUint64At(uint32_t offset);
    uint32_t getLastUint32();

    // Byte runs and 8-bit texts.
    uint32_t putData(const void* source, uint64_t n);
    uint32_t putDataAt(const void* source, uint64_t n, uint32_t offset);
    void putFill(uint8_t value, uint64_t n);
    uint32_t putString(const std::string& text, bool withTerminator);
    uint8_t* getDataPointer(uint64_t n);
    std::string getBytes(uint64_t n);
    // Up to the next 0 byte within the data; none before the size fails.
    std::string getString();

    // Identifiers.
    uint32_t putGuid(const void* guid16);
    GuidBytes getGuid();
    uint8_t* getGuidPointer();
    uint32_t putPolicyHandle(const void* handle20);
    uint8_t* getPolicyHandlePointer();
    uint32_t putSID(const SID& sid);
    SID getSID();

    // UTF-16 texts, one 16-bit field a unit.
    uint32_t putUnicode(const unsigned short* units, bool withTerminator);
    uint32_t putUnicode(const char* text, bool withTerminator);
    uint32_t putUnicode(const std::string& text, bool withTerminator);
    uint32_t putUnicode(const UString& text, bool withTerminator);
    uint32_t putUnicodeUnits(const unsigned short* units, uint32_t count);
    // count > 0: exactly count units; 0: up to and including a 0 unit.
    // On failure the cursor is put back and `out` emptied.
    void getUnicode(UString& out, uint32_t count);
    UString getUnicodeString();

    // ---- Protocol structures (wire/netbuf_structs.cpp) ----
    // NDR (DCE/RPC), NTLMSSP security buffers and AV pairs, DNS names and the
    // SMB1 dialect list, built from the single fields above. Lengths that a
    // 16-bit field cannot hold raise BadDataException before anything is
    // written; offsets read from peers are added in 64 bits.
    struct NdrUnicodeArray {
        uint32_t maxCount = 0;
        uint32_t offset = 0;
        uint32_t actualCount = 0;
        UString text;
    };
    // Conformant varying arrays {max count, offset 0, actual count, elements};
    // with alignTo4 the cursor is aligned to 4 afterwards. Results are the
    // offset of the max count.
    uint32_t putNdrConformantVaryingBytes(const void* source, uint32_t n, bool alignTo4);
    uint32_t putNdrConformantVaryingUnicode(const NdrUnicodeArray& array, bool alignTo4);
    uint32_t putNdrString(const char* text, bool withTerminator, bool alignTo4);
    // Null writes nothing; asUnicode sends UTF-16 units, otherwise the bytes.
    uint32_t putNdrString(const std::string* text, bool asUnicode, bool alignTo4);
    // RPC_UNICODE_STRING: the 8-byte header now, the body later with
    // putNdrUnicodeStringAt, in the same order as the headers.
    uint32_t putNdrUnicodeStringHeader(const std::string* text, int bytesPerUnit);
    uint32_t putNdrUnicodeStringAt(const std::string* text, uint32_t headerOffset, bool alignTo4);
    NdrUnicodeArray getNdrConformantVaryingUnicode();
    // Unique pointers: the referent id at the cursor, the body at base +
    // deferred, which advances past it; the cursor ends after the referent.
    std::string getNdrUnicodeStringPointer(uint32_t base, uint32_t& deferred, bool alignTo4);
    SID getNdrSidPointer(uint32_t base, uint32_t& deferred, bool alignTo4);
    // NTLMSSP security buffer headers; payloadOffset runs from the message
    // start and advances by the length raised to even.
    uint32_t putSecBufferHeader(uint32_t& payloadOffset, const UString& text, bool withTerminator);
    uint32_t putSecBufferHeader(uint32_t& payloadOffset, const std::string& text, bool withTerminator);
    UString getSecBufferUnicode(uint32_t base);
    std::string getSecBufferBytes(uint32_t base);
    uint32_t putAvPair(uint16_t avId, const std::string& value);
    // Uncompressed DNS labels ended by the root.
    void putDnsName(const std::string& name);
    // ByteCount and dialects of an SMB1 NEGOTIATE ("smb.negotiate.smb2").
    void putSmbDialects();
    // ---- end of protocol structures ----

private:
    void init();
    void release() noexcept;
    void growFor(uint64_t n);
    [[noreturn]] void readPastEnd() const;
    void advance(uint64_t width) noexcept;
    void advanceWritten(uint64_t width) noexcept
    {
        advance(width);
        if (cursorOffset() > m_size)
            m_size = cursorOffset();
    }

    uint8_t* m_storage = nullptr;
    uint8_t* m_cursor = nullptr;
    NetBuf* m_linked = nullptr;
    bool m_ownsLinked = false;
    uint64_t m_capacity = 0;
    uint64_t m_size = 0;
    int32_t m_alignment = 1;
    uint32_t m_byteOrder = 1;
    uint32_t m_savedCursor = 0;
    int32_t m_referent = FIRST_REFERENT;
    bool m_sensitive = false;
};

}  // namespace vexo
