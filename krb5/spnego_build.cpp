// The four SPNEGO layouts. Headers are written backwards into a fixed array
// so that every length is known when its tag is written, and the caller's
// token is never copied into it: a length covering the token is the token's
// length plus the header bytes already written.
#include "krb5/spnego.h"
#include "krb5/spnego_der.h"

namespace vexo {

namespace {

class HeaderWriter {
public:
    explicit HeaderWriter(int tokenLength) : m_tokenLength(tokenLength) {}

    void byte(unsigned char b) { addByte(m_buffer, m_pos, b); }
    void length(unsigned int n) { addLength(m_buffer, m_pos, n); }
    void oid(int type) { addOID(m_buffer, m_pos, type); }
    // Header bytes written so far plus the token.
    unsigned int coveringToken() const { return static_cast<unsigned int>(m_tokenLength + last() - m_pos); }
    // Header bytes written since `mark`.
    unsigned int since(int mark) const { return static_cast<unsigned int>(mark - m_pos); }
    int mark() const { return m_pos; }
    // A tag whose contents reach the end of the token.
    void wrapToken(unsigned char tag)
    {
        length(coveringToken());
        byte(tag);
    }
    void wrapSince(int from, unsigned char tag)
    {
        length(since(from));
        byte(tag);
    }

    // One reservation, the headers, then the token.
    void appendTo(std::vector<uint8_t>& out, const unsigned char* token) const
    {
        const int written = last() - m_pos;
        out.reserve(out.size() + static_cast<std::size_t>(written) + static_cast<std::size_t>(m_tokenLength));
        out.insert(out.end(), m_buffer + m_pos + 1, m_buffer + kSpnegoScratchSize);
        if (m_tokenLength > 0)
            out.insert(out.end(), token, token + m_tokenLength);
    }

private:
    static constexpr int last() { return kSpnegoScratchSize - 1; }

    unsigned char m_buffer[kSpnegoScratchSize];
    int m_pos = kSpnegoScratchSize - 1;
    int m_tokenLength;
};

// Closes an initial token once the mechTypes OIDs written since
// `mechTypesEnd` are in place: a0 L 30 L around them, then NegTokenInit,
// its choice and the GSS-API framing 60 L OID(SPNEGO).
void finishInitialToken(HeaderWriter& w, int mechTypesEnd)
{
    w.wrapSince(mechTypesEnd, 0x30);
    w.wrapSince(mechTypesEnd, 0xa0);
    w.wrapToken(0x30);  // NegTokenInit
    w.wrapToken(0xa0);  // negTokenInit choice
    w.oid(OID_SPNEGO);
    w.wrapToken(0x60);
}

// 04 L X inside a2 L: the mechToken / responseToken.
void tokenField(HeaderWriter& w)
{
    w.wrapToken(0x04);
    w.wrapToken(0xa2);
}

// 60 L OID(KRB5) <id> X: the GSS-API framing of a raw Kerberos message.
void frameKerberos(HeaderWriter& w, unsigned char tokenId)
{
    w.byte(0x00);
    w.byte(tokenId);
    w.oid(OID_KRB5);
    w.wrapToken(0x60);
}

}  // namespace

void spnegoWrapNegTokenInit(int len, const unsigned char* token, std::vector<uint8_t>& out, unsigned mechanisms)
{
    HeaderWriter w(len);
    tokenField(w);
    const int mechTypesEnd = w.mark();
    // Written backwards: the list reads NTLMSSP, MS-KRB5, KRB5.
    if (mechanisms & SPNEGO_KERBEROS) {
        w.oid(OID_KRB5);
        w.oid(OID_MS_KRB5);
    }
    if (mechanisms & SPNEGO_NTLMSSP)
        w.oid(OID_NTLMSSP);
    finishInitialToken(w, mechTypesEnd);
    w.appendTo(out, token);
}

void spnegoWrapNegTokenTarg(int len, const unsigned char* token, std::vector<uint8_t>& out)
{
    HeaderWriter w(len);
    tokenField(w);
    w.wrapToken(0x30);
    w.wrapToken(0xa1);
    w.appendTo(out, token);
}

void spnegoWrapNegTokenResp(int len, const unsigned char* token, std::vector<uint8_t>& out)
{
    spnegoWrapNegTokenTarg(len, token, out);
}

void spnegoWrapApReq(int len, const unsigned char* apReq, std::vector<uint8_t>& out, bool requestFlags)
{
    HeaderWriter w(len);
    frameKerberos(w, 0x01);
    tokenField(w);
    if (requestFlags) {
        // reqFlags: BIT STRING of 7 bits, delegFlag and mutualFlag.
        for (unsigned char b : {0xc0, 0x01, 0x02, 0x03, 0x04, 0xa1})
            w.byte(b);
    }
    const int mechTypesEnd = w.mark();
    w.oid(OID_MS_KRB5);
    finishInitialToken(w, mechTypesEnd);
    w.appendTo(out, apReq);
}

void spnegoWrapApRep(int len, const unsigned char* apRep, std::vector<uint8_t>& out)
{
    HeaderWriter w(len);
    frameKerberos(w, 0x02);
    tokenField(w);
    const int supportedMechEnd = w.mark();
    w.oid(OID_MS_KRB5);
    w.wrapSince(supportedMechEnd, 0xa1);
    // negState ENUMERATED accept-completed (0).
    for (unsigned char b : {0x00, 0x01, 0x0a, 0x03, 0xa0})
        w.byte(b);
    w.wrapToken(0x30);
    w.wrapToken(0xa1);
    w.appendTo(out, apRep);
}

}  // namespace vexo
