// The byte image of a directory object, as the directory cache stores it:
// a 36-byte header (ADOHeader), a table of entry offsets sorted by attribute
// name, and one entry per attribute (name, value count, values). Strings
// found in the current dictionary are stored as codes (bit 31 set), others
// as a length and their bytes. All integers are little-endian.
//
// Every read is bounds-checked: cache files can be damaged or planted, so a
// bad image raises BadDataException (code -1) and never reads outside itself.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "wire/guid.h"

namespace vexo {

class ADAttribute;
class StringArray;

struct __attribute__((packed)) ADOHeader {
    uint32_t m_acquired;
    uint8_t m_guid[16];
    int64_t m_usn;
    uint32_t m_flags;
    uint32_t m_count;
};
static_assert(sizeof(ADOHeader) == 36);

inline constexpr uint64_t ADO_HEADER_SIZE = sizeof(ADOHeader);
inline constexpr uint32_t ADO_CODE_BIT = 0x80000000u;

class ADSerializer {
public:
    // Over size bytes at buffer; an owned buffer came from malloc and is
    // released with free together with the serializer.
    ADSerializer(uint64_t size, void* buffer, bool owned);
    ~ADSerializer();
    ADSerializer(const ADSerializer&) = delete;
    ADSerializer& operator=(const ADSerializer&) = delete;

    // The n bytes at the cursor; the cursor moves past them.
    uint8_t* advance(uint64_t n);
    int32_t readInt();
    std::string readString(const StringArray& dictionary);
    void seek(uint64_t offset);
    // Reads the value count and values at position and moves it past them;
    // with a target each value is appended (not dirty, serialized).
    void readValues(const uint8_t*& position, ADAttribute* target) const;
    // The signed value count at position (which must lie in the image).
    int32_t valueCountAt(const uint8_t* position) const;

    // Name bytes of the entry at offset; a code past the dictionary reads as
    // an empty name.
    const uint8_t* nameAt(uint32_t offset, uint64_t& length) const;
    // Offset-table slot, entry or value count of a name (case-sensitive);
    // null when absent.
    uint8_t* findOffset(const std::string& name) const;
    uint8_t* findEntry(const std::string& name) const;
    uint8_t* valuesOf(const uint8_t* entry) const;
    uint8_t* findValues(const std::string& name) const;
    // Removes the name's entry and its slot in place; false when absent.
    bool removeAttribute(const std::string& name);

    // Header fields. Bytes missing from a short image read as 0 and the
    // setters leave such an image alone.
    uint32_t getAcquired() const;
    void setAcquired(uint32_t when);
    GuidBytes getGuid() const;
    int64_t getUsn() const;
    bool isIndexed() const;
    void setIndexed(bool indexed);
    uint32_t getCount() const;

    uint64_t size() const noexcept { return m_size; }
    const uint8_t* buffer() const noexcept { return m_buffer; }
    uint64_t cursorOffset() const noexcept { return static_cast<uint64_t>(m_cursor - m_buffer); }
    bool owned() const noexcept { return m_owned; }

    static void dump(const ADSerializer* serializer);
    static void dump(const ADSerializer* serializer, std::ostream& os);

    uint64_t m_size;
    uint8_t* m_buffer;
    uint8_t* m_cursor;
    bool m_owned;

private:
    uint64_t headerField(uint64_t offset, unsigned width) const;
    // First byte after the offset table; raises when header or table do not fit.
    uint64_t entriesStart() const;
    uint32_t slotOffset(uint64_t slotIndex) const;
    uint64_t endOfValues(uint64_t position) const;
    uint64_t offsetOf(const uint8_t* p) const { return static_cast<uint64_t>(p - m_buffer); }
};

}  // namespace vexo
