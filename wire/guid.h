// Object GUIDs: 16 bytes in the directory's byte order (the first three
// fields little-endian), and their text forms:
//   display   "33221100-5544-7766-8899-aabbccddeeff" (36 characters)
//   hex       the 16 bytes in byte order, 32 lower-case digits
//   extended  "<GUID=" + hex + ">", as the directory puts it before a DN
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vexo {

struct GuidBytes {
    uint8_t b[16] = {};
    bool operator==(const GuidBytes&) const = default;
};

class Guid {
public:
    Guid() = default;
    explicit Guid(const GuidBytes& bytes) : m_bytes(bytes) {}
    // Exactly 32 characters: hex text; anything else: the extended-DN form
    // (so a 36-character display text raises "<text> not extended DN").
    explicit Guid(const std::string& text);
    // The first 16 bytes of a binary value (missing bytes count as 0).
    static Guid fromBinary(const std::string& bytes);

    const uint8_t* data() const noexcept { return m_bytes.b; }
    const GuidBytes& bytes() const noexcept { return m_bytes; }
    bool isNull() const noexcept;
    std::string toString() const;
    std::string toHex() const;
    std::string toExtendedDN() const;
    bool operator==(const Guid&) const = default;

private:
    GuidBytes m_bytes;
};

// Strict: "<GUID=" (that case), 32 hex digits, '>' at position 38; what
// follows is ignored. BadDataException "<text> not extended DN" (rc 0).
GuidBytes guidFromExtendedDN(const std::string& text);
// Lenient: a display text (any '-' swaps the first groups back) or hex text;
// other characters count as 0, missing ones too; never fails.
GuidBytes guidFromString(const std::string& text);
std::string guidToString(const GuidBytes& guid);
std::string guidToHex(const GuidBytes& guid);
std::string guidToExtendedDN(const GuidBytes& guid);
// A 36-character display text with dashes at 8, 13, 18, 23 and hex elsewhere.
bool isGuidString(const char* text);
// Reorders the first three groups between byte order and display order; its
// own inverse. Texts shorter than 18 characters come back unchanged.
std::string swapGuidText(const std::string& text);

class GuidListImpl;

// An ordered list of GUIDs; copies of a handle share one list.
class GuidList {
public:
    GuidList();
    // byteLength / 16 packed records in order; duplicates kept.
    GuidList(const void* records, int32_t byteLength);
    // Appends the GUID unless an equal one is present.
    GuidList& add(const Guid& guid);
    std::size_t size() const;
    // A malloc'd array of the GUIDs in order (free it with free); null when empty.
    GuidBytes* toArray() const;

private:
    std::shared_ptr<GuidListImpl> m_impl;
};

}  // namespace vexo
