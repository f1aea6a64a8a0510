#include "krb5/gss_wrap_header.h"

#include "runtime/log.h"
#include "wire/netbuf.h"

namespace vexo {

int dceWrapHeaderSize(int protocol, int32_t rfc1964Enctype, bool confidential)
{
    if (protocol == 1)
        return confidential ? 76 : 28;
    if (protocol != 0)
        return 0;
    switch (rfc1964Enctype) {
    case 1: case 2: case 3: case 4: case 8: case 23: case 24:
        return confidential ? 45 : 37;
    default:
        return 0;
    }
}

int rfc1964TokenHeaderSize(const uint8_t* token, size_t length, int defSize)
{
    if (token == nullptr || length < 2 || token[0] != 0x60)
        return 0;
    int size = defSize;
    if (token[1] & 0x80)
        size += token[1] & 0x0f;
    return size;
}

void putDerLength(NetBuf& out, uint32_t length)
{
    if (length <= 127) {
        out.putUint8(static_cast<uint8_t>(length));
        return;
    }
    const int n = length <= 0xff ? 1 : length <= 0xffff ? 2 : length <= 0xffffff ? 3 : 4;
    out.putUint8(static_cast<uint8_t>(0x80 + n));
    for (int i = n - 1; i >= 0; --i)
        out.putUint8(static_cast<uint8_t>(length >> (8 * i)));
}

void joinDceWrapToken(NetBuf& header, int defSize, bool rfc1964, NetBuf& token)
{
    header.setCursor(0);
    NetBuf* data = header.linked();
    const uint64_t dataSize = data != nullptr ? data->size() : 0;
    int d = defSize;
    if (rfc1964) {
        VEXO_LOG(getLogger("smb.util.kerberos"), Logger::TRACE, "Preparing token for gss_unwrap ");
        d -= 2;
        token.putUint8(header.getUint8());
        putDerLength(token, static_cast<uint32_t>(dataSize + static_cast<uint64_t>(d)));
        const uint8_t first = header.getUint8();
        if (first & 0x80)
            header.getDataPointer(first & 0x0f);
    }
    if (d > 0)
        token.putData(header.getDataPointer(static_cast<uint64_t>(d)), static_cast<uint64_t>(d));
    if (dataSize > 0)
        token.putData(data->start(), dataSize);
}

}  // namespace vexo
