// The arithmetic of DCE-style wrap tokens: DCE/RPC carries a wrap token's
// header in the verifier and its encrypted data in place of the body, so
// the header is sized, cut off and joined back here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexo {

class NetBuf;

// The DCE-style header size by lucid protocol (0: RFC 1964, 1: RFC 4121),
// the RFC 1964 context key's enctype and confidentiality; 0 when unknown.
int dceWrapHeaderSize(int protocol, int32_t rfc1964Enctype, bool confidential);

// The header size of one RFC 1964 token: defSize plus the extra octets of a
// long-form length; 0 for a missing token or one not beginning with 0x60.
int rfc1964TokenHeaderSize(const uint8_t* token, size_t length, int defSize);

// Appends a DER length: one octet up to 127, else 0x80 + n and n
// big-endian octets.
void putDerLength(NetBuf& out, uint32_t length);

// The token gss_unwrap reads from a DCE-style header (cursor put to 0) and
// its linked data: for RFC 1964 the tag, a length over data + defSize - 2
// and the defSize - 2 header bytes after the header's own length field;
// for RFC 4121 the first defSize header bytes. NetBuf failures pass through.
void joinDceWrapToken(NetBuf& header, int defSize, bool rfc1964, NetBuf& token);

}  // namespace vexo
