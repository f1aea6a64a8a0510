// The SPNEGO decoders. liblber reads the outer structures; the located
// mechanism token is always a range of the caller's buffer (ber_init works on
// a copy, so offsets in the copy are offsets in the input).
#include "krb5/spnego.h"
#include "krb5/spnego_der.h"
#include "runtime/ulkexcept.h"
#include "wire/oid.h"

#include <lber.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace vexo {

namespace {

const char kUnWrapTitle[] = "UnWrap: Unable to unwrap this payload";
const char kSpnegoUnWrapTitle[] = "spnegoUnWrap: Unable to unwrap this payload";
const char kNegoExMessage[] = "Unsupported authentication method[NegoEx]. Ignore it.";

struct BerFree {
    void operator()(BerElement* ber) const { ber_free(ber, 1); }
};
struct BvFree {
    void operator()(berval* bv) const { ber_bvfree(bv); }
};
struct BvecFree {
    void operator()(berval** list) const { ber_bvecfree(list); }
};
struct MemFree {
    void operator()(char* text) const { ber_memfree(text); }
};
using BerPtr = std::unique_ptr<BerElement, BerFree>;
using BvPtr = std::unique_ptr<berval, BvFree>;
using BvecPtr = std::unique_ptr<berval*, BvecFree>;
using TextPtr = std::unique_ptr<char, MemFree>;

// A liblber element over the bytes (a copy of them).
BerPtr berOver(int len, const unsigned char* bytes)
{
    berval in;
    in.bv_len = static_cast<ber_len_t>(len);
    in.bv_val = const_cast<char*>(reinterpret_cast<const char*>(bytes));
    return BerPtr(ber_init(&in));
}

// Where `value`, just read by `ber` over a copy of [base, base+len), stands in
// the original: it ends where the element's remaining bytes begin.
bool locate(int len, const unsigned char* base, const BerElement* ber, const berval* value, int& offset)
{
    const long long remaining = ber_remaining(const_cast<BerElement*>(ber));
    const long long start = static_cast<long long>(len) - static_cast<long long>(value->bv_len) - remaining;
    if (remaining < 0 || start < 0 || start + static_cast<long long>(value->bv_len) > len)
        return false;
    offset = static_cast<int>(start);
    return value->bv_len == 0 || std::memcmp(base + start, value->bv_val, value->bv_len) == 0;
}

struct Range {
    int len = 0;
    const unsigned char* data = nullptr;
};

// UnWrap's failures (but NegoEx) dump the input first.
[[noreturn]] void unWrapFail(int line, const char* message, int len, const unsigned char* token)
{
    dumpSpnegoPayload(kUnWrapTitle, token, len);
    spnegoFail(line, message);
}

int unWrapChecked(int len, const unsigned char* token, Range& result)
{
    auto bad = [&](int line, const char* message) { unWrapFail(line, message, len, token); };
    if (len <= 0 || token == nullptr)
        bad(__LINE__, "Bad SPNEGO token: empty packet is not allowed here.");

    BerPtr ber = berOver(len, token);
    berval* thisMechRaw = nullptr;
    berval* innerRaw = nullptr;
    const ber_tag_t scanned = ber ? ber_scanf(ber.get(), "{O{O}}", &thisMechRaw, &innerRaw) : LBER_ERROR;
    BvPtr thisMech(thisMechRaw);
    BvPtr inner(innerRaw);
    if (scanned == LBER_ERROR || !thisMech || !inner)
        bad(__LINE__, "Bad SPNEGO init token: failed in scanning for SPNEGO OID.");

    BvPtr mech;
    Range candidate{len, token};
    if (mapOID2OID_type(thisMech.get(), -1) == OID_SPNEGO) {
        // inner: the contents of the NegTokenInit sequence.
        BerPtr init(ber_init(inner.get()));
        if (!init)
            bad(__LINE__, "Bad SPNEGO init token: failed in scanning for SPNEGO OID.");
        BvecPtr mechTypes;
        bool haveToken = false;
        ber_len_t tagLength = 0;
        for (ber_tag_t tag = ber_peek_tag(init.get(), &tagLength); tag != LBER_DEFAULT;
             tag = ber_peek_tag(init.get(), &tagLength)) {
            if (tag == 0xa0) {
                berval** list = nullptr;
                const ber_tag_t rc = ber_scanf(init.get(), "{{V}}", &list);
                mechTypes.reset(list);
                if (rc == LBER_ERROR)
                    bad(__LINE__, "Bad SPNEGO data: failed in scanning for mechTypesList.");
            } else if (tag == 0xa1 || tag == 0xa3) {
                if (ber_scanf(init.get(), "{x}") == LBER_ERROR)
                    break;
            } else if (tag == 0xa2) {
                berval* octetsRaw = nullptr;
                const ber_tag_t rc = ber_scanf(init.get(), "{O}", &octetsRaw);
                BvPtr octets(octetsRaw);
                if (rc == LBER_ERROR || !octets)
                    bad(__LINE__, "Bad SPNEGO data: failed in scanning for mechToken(krb5_blob).");
                // The mechToken ends where NegTokenInit's remaining bytes
                // begin; the located bytes must be the decoded ones.
                int offset = 0;
                if (!locate(len, token, init.get(), octets.get(), offset))
                    bad(__LINE__, "Bad SPNEGO data: failed in scanning for mechToken(krb5_blob).");
                candidate = Range{static_cast<int>(octets->bv_len), token + offset};
                haveToken = true;
            } else {
                bad(__LINE__, "Bad SPNEGO data: unknown tag in NegTokenInit structure.");
            }
        }
        if (!haveToken)
            bad(__LINE__, "Bad SPNEGO data: missing mechToken(krb5_blob).");
        if (!mechTypes || mechTypes.get()[0] == nullptr)
            bad(__LINE__, "Bad SPNEGO data: missing mechTypes.");
        mech.reset(ber_bvdup(mechTypes.get()[0]));
    } else {
        mech = std::move(thisMech);
        // For NTLMSSP the token is the contents just read.
        int offset = 0;
        if (mapOID2OID_type(mech.get(), -1) == OID_NTLMSSP) {
            if (!locate(len, token, ber.get(), inner.get(), offset))
                bad(__LINE__, "Bad SPNEGO init token: failed in scanning for SPNEGO OID.");
            candidate = Range{static_cast<int>(inner->bv_len), token + offset};
        }
    }

    const int type = mapOID2OID_type(mech.get(), -1);
    switch (type) {
    case OID_KRB5:
    case OID_MS_KRB5: {
        Range krb5;
        int rc = -1;
        try {
            rc = unWrapKrb5Blob(candidate.len, candidate.data, &krb5.len, &krb5.data);
        } catch (const BaseException&) {
            dumpSpnegoPayload(kUnWrapTitle, token, len);
            throw;
        }
        if (rc == -1)
            bad(__LINE__, "Bad SPNEGO token: failed to unwrap kerberos credential.");
        result = krb5;
        return type;
    }
    case OID_NTLMSSP:
        result = candidate;
        return type;
    case OID_NEGOEX:
        spnegoFail(__LINE__, kNegoExMessage);
    default:
        bad(__LINE__, "Bad SPNEGO token: unknown OID found.");
    }
    return -1;
}

// A NegTokenResp: the responseToken and the supportedMech's OID_type, or
// OID_COMPLETED with no token.
int unWrapNegTokenTarg(int len, const unsigned char* token, Range& result)
{
    BerPtr ber = berOver(len, token);
    ber_int_t negState = -1;
    if (!ber || ber_scanf(ber.get(), "{{{i}", &negState) == LBER_ERROR)
        spnegoFail(__LINE__, "unWrapNegTokenTarg: bad SPNEGO response.");
    if (negState == 2)
        spnegoFail(__LINE__, "unWrapNegTokenTarg: None of the OIDs specified in mechTypes are supported by server.",
                   1004);
    berval* supportedRaw = nullptr;
    berval* responseRaw = nullptr;
    const ber_tag_t rc = ber_scanf(ber.get(), "{O}}{O}", &supportedRaw, &responseRaw);
    BvPtr supported(supportedRaw);
    BvPtr response(responseRaw);
    if (rc == LBER_ERROR) {
        if (negState != 0)
            spnegoFail(__LINE__, "unWrapNegTokenTarg: bad SPNEGO response.");
        result = Range{};
        return OID_COMPLETED;
    }
    const int type = mapOID2OID_type(supported.get(), -1);
    if (!response || response->bv_len == 0)
        spnegoFail(__LINE__, "unWrapNegTokenTarg: missing SPNEGO response.", 1004);
    int offset = 0;
    if (!locate(len, token, ber.get(), response.get(), offset))
        spnegoFail(__LINE__, "unWrapNegTokenTarg: bad SPNEGO response.");
    result = Range{static_cast<int>(response->bv_len), token + offset};
    return type;
}

}  // namespace

int UnWrap(int len, const unsigned char* token, int* outLen, const unsigned char** outToken)
{
    Range result;
    const int type = unWrapChecked(len, token, result);
    *outLen = result.len;
    *outToken = result.data;
    return type;
}

void spnegoUnWrap(int len, const unsigned char* token, int* outLen, const unsigned char** outToken,
                  unsigned accepted)
{
    if (token == nullptr)
        spnegoFail(__LINE__, "bad packet");
    if (len <= 0)
        spnegoFail(__LINE__, "first byte check: read beyond end of buffer.");
    Range result;
    int type = -1;
    switch (token[0]) {
    case 0x6e:  // a raw Kerberos AP-REQ
        *outLen = len;
        *outToken = token;
        return;
    case 0x60:
    case 0xa0:
        type = unWrapChecked(len, token, result);
        break;
    case 0xa1:
        type = unWrapNegTokenTarg(len, token, result);
        break;
    default:
        dumpSpnegoPayload(kSpnegoUnWrapTitle, token, len);
        spnegoFail(__LINE__, "spnegoUnWrap: Unknown SPNEGO Token.");
    }
    const bool ok = type == OID_COMPLETED || (type == OID_NTLMSSP && (accepted & SPNEGO_NTLMSSP)) ||
                    ((type == OID_KRB5 || type == OID_MS_KRB5) && (accepted & SPNEGO_KERBEROS));
    if (!ok) {
        dumpSpnegoPayload(kSpnegoUnWrapTitle, token, len);
        char message[1024];
        std::snprintf(message, sizeof(message), "spnegoUnWrap: unexpected MechType[%u] returned",
                      static_cast<unsigned>(type));
        spnegoFail(__LINE__, message);
    }
    *outLen = result.len;
    if (type != OID_COMPLETED)
        *outToken = result.data;
}

void spnegoUnwrapSMBNegotiateResponse(int len, const unsigned char* blob, std::list<Oid>& mechanisms,
                                      std::string& hint)
{
    if (blob == nullptr || len <= 0)
        spnegoFail(__LINE__, "spnegoUnwrapSMBNegotiateResponse: bad data");
    BerPtr ber = berOver(len, blob);
    berval* framingRaw = nullptr;
    berval** listRaw = nullptr;
    const ber_tag_t rc = ber ? ber_scanf(ber.get(), "{O}{{{{V}}}}", &framingRaw, &listRaw) : LBER_ERROR;
    BvPtr framing(framingRaw);
    BvecPtr list(listRaw);
    if (rc == LBER_ERROR)
        spnegoFail(__LINE__, "spnegoUnwrapSMBNegotiateResponse: bad data");
    char* hintRaw = nullptr;
    // negHints are optional: the result of this scan does not matter.
    (void)ber_scanf(ber.get(), "{{{a}}}", &hintRaw);
    TextPtr hintText(hintRaw);
    if (!framing || !list || mapOID2OID_type(framing.get(), -1) != OID_SPNEGO)
        spnegoFail(__LINE__, "spnegoUnwrapNegotiateResponse: bad SPNEGO response");
    // An identifier too long to hold fails as bad data, before the caller's
    // list changes.
    for (berval** entry = list.get(); *entry != nullptr; ++entry)
        if ((*entry)->bv_len > Oid::kMaxLength)
            spnegoFail(__LINE__, "spnegoUnwrapSMBNegotiateResponse: bad data");
    for (berval** entry = list.get(); *entry != nullptr; ++entry)
        appendOid(mechanisms, (*entry)->bv_val, (*entry)->bv_len);
    if (hintText)
        hint = hintText.get();
}

}  // namespace vexo
