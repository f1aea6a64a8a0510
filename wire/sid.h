// Windows security identifiers. A SID holds its binary form only:
//   revision (1, or 99 for the SIDs the system makes up), sub-authority
//   count N, a 48-bit big-endian authority, N little-endian 32-bit values.
// Text forms (S-1-5-21-..., escaped, base64, "<SID=hex>") are computed on
// demand. An empty binary form is the null SID.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexo {

inline constexpr char SID_DOMAIN_PREFIX[] = "S-1-5-21";
inline constexpr char SID_BUILTIN_PREFIX[] = "S-1-5-32";
inline constexpr char SID_LOGON_PREFIX[] = "S-1-5-5";
inline constexpr char SID_ASSERTED_IDENTITY_PREFIX[] = "S-1-18";
inline constexpr char SID_PLACEHOLDER_DOMAIN[] = "S-1-5-21-11-11-11";
inline constexpr char SID_SYNTHETIC_REVISION[] = "99";

inline constexpr std::size_t WELL_KNOWN_SID_COUNT = 46;
extern const char* const WELL_KNOWN_SIDS[WELL_KNOWN_SID_COUNT];

class SID {
public:
    SID();
    SID(const SID& other) = default;
    SID& operator=(const SID& other) = default;
    // Any accepted shape; malformed text gives the null SID, never an exception.
    explicit SID(const std::string& text);
    virtual ~SID();

    void clear();
    // Takes exactly 8 + 4 * bytes[1] bytes; false (and null) when fewer.
    bool setBinary(const void* bytes, std::size_t length);
    // BadDataException "SID is Null" on the null SID.
    const std::string& getBinary() const;
    bool isNull() const noexcept { return m_binary.empty(); }
    std::size_t length() const noexcept { return m_binary.size(); }

    // Parsers raise BaseException (rc 1004) on malformed text. fromMSString
    // also refuses a number too large for its field (revision above 255,
    // authority above 2^48 - 1, sub-authority above 2^32 - 1) and reads an
    // authority written "0x..." in hexadecimal.
    void fromMSString(const std::string& text);
    void fromEscapedString(const std::string& text);
    void fromB64String(const std::string& text);
    void fromDN(const std::string& text);

    // The authority in decimal, or "0x" and hexadecimal from 2^32 - 1 on.
    std::string toString() const;
    std::string toEscapedString() const;
    std::string toDN() const;

    SID domainSID() const;
    bool isDomainSID() const;
    bool isWellKnown() const;
    uint32_t getSubAuthority(unsigned index) const;
    uint32_t getRid() const { return getSubAuthority(4); }
    void setSubAuthority(unsigned index, uint32_t value);
    void setRid(uint32_t value) { setSubAuthority(4, value); }

    bool operator==(const SID& other) const { return m_binary == other.m_binary; }

private:
    void requireNotNull() const;

    std::string m_binary;
};

// Standard base64 (RFC 4648 alphabet) into out; the byte count, or -1 on bad
// input or when the output would pass capacity. White space is skipped;
// padding must be complete and its unused bits zero.
int base64Decode(const char* text, unsigned char* out, std::size_t capacity);

}  // namespace vexo
