#include "krb5/spnego_der.h"

#include "krb5/spnego.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

#include <lber.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace vexo {

namespace {

const char kChannel[] = "ulk.base.spnego";
// Exceptions name the unit as the rest of the product knows it.
const char kSourceFile[] = "base/spnego";
constexpr int kDumpLimit = 48;

struct MechOid {
    int type;
    unsigned char length;
    unsigned char bytes[10];
};

const MechOid kOids[] = {
    {OID_SPNEGO, 6, {0x2b, 0x06, 0x01, 0x05, 0x05, 0x02}},
    {OID_KRB5, 9, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02}},
    {OID_MS_KRB5, 9, {0x2a, 0x86, 0x48, 0x82, 0xf7, 0x12, 0x01, 0x02, 0x02}},
    {OID_NTLMSSP, 10, {0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0a}},
    {OID_NEGOEX, 10, {0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x1e}},
};

// The order in which an unknown OID is compared.
const int kMatchOrder[] = {OID_NTLMSSP, OID_KRB5, OID_MS_KRB5, OID_SPNEGO, OID_NEGOEX};

const MechOid* findOid(int type)
{
    for (const MechOid& oid : kOids)
        if (oid.type == type)
            return &oid;
    return nullptr;
}

}  // namespace

[[noreturn]] void spnegoFail(int line, const char* message, int code)
{
    throw BaseException(kSourceFile, line, message, code);
}

const unsigned char* spnegoOidBytes(int type, std::size_t& length)
{
    const MechOid* oid = findOid(type);
    length = oid ? oid->length : 0;
    return oid ? oid->bytes : nullptr;
}

void dumpSpnegoPayload(const char* title, const unsigned char* data, int len)
{
    LoggerPtr logger = getLogger(kChannel);
    if (!logger || !logger->isLevelEnabled(Logger::DEBUG))
        return;
    char heading[256];
    std::snprintf(heading, sizeof(heading), "%s (%d bytes)", title, len);
    const int shown = len < 0 || data == nullptr ? 0 : (len < kDumpLimit ? len : kDumpLimit);
    logger->hexData(Logger::DEBUG, heading, data, static_cast<std::size_t>(shown));
}

int mapOID2OID_type(const berval* oid, int dflt)
{
    if (oid == nullptr)
        return dflt;
    for (int type : kMatchOrder) {
        const MechOid* known = findOid(type);
        if (oid->bv_len == known->length && std::memcmp(oid->bv_val, known->bytes, known->length) == 0)
            return type;
    }
    LoggerPtr logger = getLogger(kChannel);
    VEXO_LOG(logger, Logger::DEBUG, "mapOID2OID_type: unknown OID found: %s",
             hexEncode(std::string(oid->bv_val ? oid->bv_val : "", oid->bv_val ? oid->bv_len : 0)).c_str());
    return OID_UNKNOWN;
}

void addByte(unsigned char* buffer, int& pos, unsigned char byte)
{
    if (pos < 0)
        spnegoFail(__LINE__, "addByte failed");
    buffer[pos--] = byte;
}

void addLength(unsigned char* buffer, int& pos, unsigned int length)
{
    if (length < 0x80) {
        addByte(buffer, pos, static_cast<unsigned char>(length));
        return;
    }
    unsigned char count = 0;
    for (unsigned int rest = length; rest != 0; rest >>= 8) {
        addByte(buffer, pos, static_cast<unsigned char>(rest & 0xff));
        ++count;
    }
    addByte(buffer, pos, static_cast<unsigned char>(0x80 | count));
}

void addOID(unsigned char* buffer, int& pos, int type)
{
    if (type < OID_SPNEGO || type > OID_NTLMSSP)
        return;
    const MechOid* oid = findOid(type);
    for (int i = oid->length - 1; i >= 0; --i)
        addByte(buffer, pos, oid->bytes[i]);
    addLength(buffer, pos, oid->length);
    addByte(buffer, pos, 0x06);
}

int getLength(int len, const unsigned char* buffer, int& pos)
{
    if (pos >= len)
        spnegoFail(__LINE__, "read beyond end of buffer (1).");
    const unsigned char first = buffer[pos];
    unsigned long long length = first;
    int consumed = 1;
    if (first >= 0x80) {
        const int count = first & 0x7f;
        if (count > 4)
            spnegoFail(__LINE__, "invalid length specified");
        if (pos + count >= len)
            spnegoFail(__LINE__, "read beyond end of buffer (2).");
        length = 0;
        for (int i = 1; i <= count; ++i)
            length = (length << 8) | buffer[pos + i];
        consumed += count;
    }
    pos += consumed;
    if (static_cast<unsigned long long>(pos) + length > static_cast<unsigned long long>(len))
        spnegoFail(__LINE__, "invalid length specified (2).");
    return static_cast<int>(length);
}

int getOID(int len, const unsigned char* buffer, int& pos)
{
    if (pos >= len)
        spnegoFail(__LINE__, "get OID tag: read beyond end of buffer.");
    if (buffer[pos] != 0x06)
        return -1;
    ++pos;
    const int length = getLength(len, buffer, pos);
    berval contents;
    contents.bv_len = static_cast<ber_len_t>(length);
    contents.bv_val = const_cast<char*>(reinterpret_cast<const char*>(buffer + pos));
    pos += length;
    return mapOID2OID_type(&contents, -1);
}

void matchByte(int len, const unsigned char* buffer, int& pos, unsigned char expected)
{
    if (pos >= len)
        spnegoFail(__LINE__, "read beyond end of buffer (3).");
    if (buffer[pos] != expected)
        spnegoFail(__LINE__, "failed to match byte");
    ++pos;
}

int unWrapKrb5Blob(int len, const unsigned char* token, int* outLen, const unsigned char** outToken)
{
    int pos = 0;
    matchByte(len, token, pos, 0x60);
    const int length = getLength(len, token, pos);
    if (length != len - pos)
        spnegoFail(__LINE__, "header contains invalid packet length");
    if (getOID(len, token, pos) != OID_KRB5)
        return -1;
    matchByte(len, token, pos, 0x01);
    matchByte(len, token, pos, 0x00);
    *outLen = len - pos;
    *outToken = token + pos;
    return 0;
}

}  // namespace vexo
