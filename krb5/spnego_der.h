// The small DER writer and reader under the SPNEGO codec (krb5/spnego.h),
// declared apart so that their bounds can be exercised directly. Failures
// are BaseExceptions with code 1002 raised as from "base/spnego".
#pragma once

#include <cstddef>

namespace vexo {

// Headers are written backwards into a scratch array of this size, from its
// last byte down; no layout needs more than 78 bytes.
constexpr int kSpnegoScratchSize = 100;

// Stores `byte` at `pos` and moves pos one down ("addByte failed" below 0).
void addByte(unsigned char* buffer, int& pos, unsigned char byte);
// A DER length in the minimal form (long form for 128 and more, at most
// four octets), written backwards.
void addLength(unsigned char* buffer, int& pos, unsigned int length);
// The mechanism OID of `type` (OID_SPNEGO .. OID_NTLMSSP) with tag and
// length, written backwards; other types write nothing.
void addOID(unsigned char* buffer, int& pos, int type);

// Reads a DER length at pos and moves past it; the contents it announces
// must lie inside the buffer.
int getLength(int len, const unsigned char* buffer, int& pos);
// -1 without moving when the byte at pos is no OID tag; otherwise consumes
// the OID and returns its OID_type (-1 for no contents).
int getOID(int len, const unsigned char* buffer, int& pos);
// Consumes `expected` at pos.
void matchByte(int len, const unsigned char* buffer, int& pos, unsigned char expected);
// Strips the GSS-API framing of a Kerberos 5 token (60 L OID(KRB5) 01 00):
// 0 with the inner token, -1 (nothing set) when the OID is not Kerberos 5.
int unWrapKrb5Blob(int len, const unsigned char* token, int* outLen, const unsigned char** outToken);

// The contents octets of a known mechanism OID (null for other types).
const unsigned char* spnegoOidBytes(int type, std::size_t& length);
// Dumps at most the first 48 bytes (framing, tags, OIDs) at DEBUG: the rest
// can be a replayable ticket or crackable responses.
void dumpSpnegoPayload(const char* title, const unsigned char* data, int len);
// Raises the codec's BaseException.
[[noreturn]] void spnegoFail(int line, const char* message, int code = 1002);

}  // namespace vexo
