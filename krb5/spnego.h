// SPNEGO tokens (RFC 4178) and the GSS-API framing of Kerberos tokens: four
// builders with a small DER writer, and decoders that return the mechanism
// token as a length and a pointer into the caller's buffer (no copy), which
// must stay alive and unchanged while the result is used. Failures are
// BaseExceptions (code 1002 unless a function says otherwise); diagnostics
// go to the channel "ulk.base.spnego". Reentrant: no state but the constant
// OID table.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

struct berval;

namespace vexo {

class Oid;

// Mechanism identifiers known to the codec.
enum OID_type : int {
    OID_SPNEGO = 1,
    OID_KRB5 = 2,
    OID_MS_KRB5 = 3,
    OID_NTLMSSP = 4,
    OID_NEGOEX = 5,
    OID_UNKNOWN = 6,
    // A NegTokenResp that completed the negotiation without naming a
    // mechanism or carrying a token.
    OID_COMPLETED = 7,
};

// Mechanism mask bits: what a NegTokenInit offers and what a decoder accepts.
constexpr unsigned SPNEGO_KERBEROS = 1;  // Kerberos 5 and Microsoft Kerberos 5
constexpr unsigned SPNEGO_NTLMSSP = 2;

// Builders append to `out` (earlier content is kept) after one reservation
// for the whole new token.

// NegTokenInit in the [APPLICATION 0] framing offering the mechanisms of the
// mask (NTLMSSP, then Microsoft Kerberos 5, then Kerberos 5), with `token` as
// mechToken.
void spnegoWrapNegTokenInit(int len, const unsigned char* token, std::vector<uint8_t>& out, unsigned mechanisms);
// NegTokenResp carrying only a responseToken.
void spnegoWrapNegTokenTarg(int len, const unsigned char* token, std::vector<uint8_t>& out);
// The same bytes as spnegoWrapNegTokenTarg.
void spnegoWrapNegTokenResp(int len, const unsigned char* token, std::vector<uint8_t>& out);
// NegTokenInit offering Microsoft Kerberos only; the raw AP-REQ is framed
// here (Kerberos 5 OID, token identifier 01 00). requestFlags adds reqFlags
// with delegFlag and mutualFlag.
void spnegoWrapApReq(int len, const unsigned char* apReq, std::vector<uint8_t>& out, bool requestFlags);
// An acceptor's accept-completed NegTokenResp naming Microsoft Kerberos, with
// the raw AP-REP framed here (token identifier 02 00) as responseToken.
void spnegoWrapApRep(int len, const unsigned char* apRep, std::vector<uint8_t>& out);

// Decodes a raw Kerberos AP-REQ (returned whole), a NegTokenInit (framed) or
// a NegTokenResp and checks the mechanism against `accepted` (a completed
// NegTokenResp is always accepted and gives length 0, the pointer untouched).
// On failure nothing is written to the outputs. Code 1004 for a server that
// rejected every mechanism and for a NegTokenResp without responseToken.
void spnegoUnWrap(int len, const unsigned char* token, int* outLen, const unsigned char** outToken,
                  unsigned accepted);
// Decodes a token in the [APPLICATION 0] framing; returns the OID_type of the
// mechanism whose token it extracted (OID_KRB5, OID_MS_KRB5 or OID_NTLMSSP).
int UnWrap(int len, const unsigned char* token, int* outLen, const unsigned char** outToken);
// The security blob of an SMB negotiate response (NegTokenInit2): appends the
// offered mechanisms in order to `mechanisms` and sets `hint` when the blob
// carries a hint name.
void spnegoUnwrapSMBNegotiateResponse(int len, const unsigned char* blob, std::list<Oid>& mechanisms,
                                      std::string& hint);
// OID_type of an OID's contents octets as liblber returns them; `dflt` when
// oid is null.
int mapOID2OID_type(const berval* oid, int dflt);

}  // namespace vexo
