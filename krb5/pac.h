// The PAC decoder: the user record that Active Directory puts into service
// tickets (the logon information, the server and KDC checksums) and the
// NETLOGON validation information of an NTLM logon, both read into one
// `PacInfo`, from which the PAC validation request for a domain controller
// is built. Everything logs on the channel "base.pac".
//
// All input is outside bytes. Every read goes through `pac::Buffer`, which
// never touches a byte at or past the end of its view; malformed input
// leaves as BadDataException (return code 0 unless stated otherwise).
//
// The checksums are kept byte for byte and never verified here: a PAC only
// reaches the decoder inside a ticket the library has already decrypted with
// this host's key, and the KDC checksum needs the krbtgt key, which only a
// domain controller holds. Nothing here marks a PAC as verified; a missing or
// malformed checksum is an empty `Signature`, so validation at the
// controller fails.
#pragma once

#include "wire/sid.h"

#include <krb5/krb5.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexo {

namespace pac {

// A non-owning, bounds-checked view over bytes that the caller keeps alive.
// With alignment on, 16-bit reads align to 2 and 32-bit reads to 4, counted
// from the view's own start (NDR). Every failure is BadDataException with
// return code 0; the cursor may have moved when a read fails.
class Buffer {
public:
    // A length of 0 or less is a view of no bytes.
    Buffer(int32_t length, const uint8_t* start, bool align);

    // "getByte PAC Buffer overrun" when no byte is left.
    uint8_t getByte();
    // "peekByte PAC Buffer overrun" when the cursor lies past the end (it may
    // equal the end). Reads nothing.
    void peekByte() const;
    // n = 2 or 4, only with alignment on.
    void align(int n);
    uint16_t getUint16();
    uint32_t getUint32();
    // Two 32-bit reads, low word first, each aligned on its own.
    uint64_t getUint64();
    // An NDR SID body: the 4-byte conformant count (skipped), then the binary
    // SID; "SID cannot be extracted" when it does not fit.
    SID getSid();
    // n bytes big-endian; "PAC length too long" above 8.
    uint64_t getInteger(uint64_t n);
    // A BER length.
    uint64_t getAsnLength();
    // Moves the cursor over n bytes; "peekByte PAC Buffer overrun" when that
    // would pass the end (the cursor is then left where it was).
    void skip(uint64_t n);
    // Debugging aid: the whole view on standard output, 40 bytes a line.
    void print() const;

    const uint8_t* start() const noexcept { return m_start; }
    const uint8_t* cursor() const noexcept { return m_cursor; }
    int32_t length() const noexcept { return m_length; }
    // Bytes of the view (0 for an empty one).
    int64_t size() const noexcept { return m_length > 0 ? m_length : 0; }
    int64_t offset() const noexcept { return m_cursor - m_start; }
    int64_t remaining() const noexcept { return size() - offset(); }

private:
    const uint8_t* m_start;
    const uint8_t* m_cursor;
    int32_t m_length;
    bool m_align;
};

}  // namespace pac

// One PAC_SIGNATURE_DATA as the PAC holds it.
struct PacSignature {
    int32_t SignatureType = 0;
    std::string Signature;
    uint16_t RODCIdentifier = 0;
};

// The decoded user record. FILETIMEs stay as on the wire (100 ns since 1601).
struct PacInfo {
    int64_t LogonTime = 0;
    int64_t LogoffTime = 0;
    int64_t KickoffTime = 0;
    int64_t PasswordLastSet = 0;
    int64_t PasswordCanChange = 0;
    int64_t PasswordMustChange = 0;
    std::string EffectiveName;
    std::string FullName;
    std::string LogonScript;
    std::string ProfilePath;
    std::string HomeDirectory;
    std::string HomeDirectoryDrive;
    uint16_t LogonCount = 0;
    uint16_t BadPasswordCount = 0;
    uint64_t UserID = 0;
    // 0x20: extra SIDs present; 0x200: resource groups present.
    uint64_t UserFlags = 0;
    uint64_t PrimaryGroupId = 0;
    std::string LogonServer;
    std::string LogonDomainName;
    SID LogonDomainSid;
    uint64_t UserAccountControl = 0;
    uint64_t SidCount = 0;
    SID ResourceGroupDomainSid;
    uint64_t ResourceGroupCount = 0;
    // Account-domain groups, extra SIDs, resource groups, in decoding order.
    std::vector<SID> groupSids;
    // Set only when UserID is 0 and the user's SID comes as the first extra SID.
    SID UserSID;
    PacSignature serverSignature;
    PacSignature kdcSignature;

    // KERB_VERIFY_PAC_REQUEST (message type 3) over the two signatures, as
    // they stand: nothing is validated, empty signatures give 16 bytes.
    void buildVerifyPacRequest(std::string& out) const;
};

// The logon information under F (PAC mode: a PAC buffer of type 1, F
// aligned; NTLM mode: 24 leading bytes and the NETLOGON validation
// information, F not aligned).
void DoLogonInfo(pac::Buffer& F, PacInfo& info, bool ntlm);
void parseNtlmLogonInfo(const std::string& data, PacInfo& info);

// One AD-IF-RELEVANT element of a ticket's authorization data, walked down
// to the AD-WIN2K-PAC entry (ad-type 128; anything else fails with return
// code 160).
void parsePacAuthData(const krb5_authdata& element, PacInfo& info);
// The PAC container at R's cursor; the logon information and both
// checksums are read, other buffers ignored.
void ParseADWin2KPAC(pac::Buffer& R, PacInfo& info);
void parsePacBytes(const void* data, std::size_t length, PacInfo& info);
// Never raises for malformed data: a checksum that cannot be read is left
// empty (its type kept when it was read).
void parsePacSignature(pac::Buffer& B, PacSignature& signature);

}  // namespace vexo
