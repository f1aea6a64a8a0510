// An ASN.1 object identifier as the content bytes of its DER encoding,
// kept inside the object (no allocation). The buffer is zeroed by every
// constructor and by the destructor, so released objects leave no bytes
// behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

namespace vexo {

class Oid {
public:
    static constexpr size_t kMaxLength = 64;

    Oid();
    // Raises BadDataException "OID longer than 64 bytes" when count > 64:
    // identifiers arrive in peers' tokens and must not overrun the buffer.
    Oid(const void* bytes, size_t count);
    Oid(const Oid& other);
    Oid& operator=(const Oid& other);
    virtual ~Oid();

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    uint64_t length() const { return m_length; }
    // True for the empty Oid and for one whose bytes are all zero.
    bool isZero() const;
    void clear();

    bool operator==(const Oid& other) const;

private:
    uint64_t m_length;
    uint8_t m_data[kMaxLength];
};

// Appends an Oid built from the bytes (same limit as the constructor).
void appendOid(std::list<Oid>& list, const void* bytes, size_t count);

}  // namespace vexo
