// The KDC requests of the UDP Kerberos probes, written by a small DER
// encoder: the library's own AS-REQ encoder is not public API.
#include "discovery/portprobe.h"

#include <initializer_list>
#include <string_view>

namespace vexo {

namespace {

using Bytes = std::vector<uint8_t>;

// tag, definite length (short or long form), content.
Bytes tlv(uint8_t tag, const Bytes& content)
{
    Bytes out{tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        Bytes length;
        for (std::size_t rest = n; rest != 0; rest >>= 8)
            length.insert(length.begin(), static_cast<uint8_t>(rest & 0xFF));
        out.push_back(static_cast<uint8_t>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Two's complement, big-endian, in the fewest bytes that keep the sign.
Bytes integer(int32_t value)
{
    Bytes content;
    uint32_t bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        content.insert(content.begin(), static_cast<uint8_t>(bits & 0xFF));
        bits >>= 8;
    }
    while (content.size() > 1 && ((content[0] == 0x00 && (content[1] & 0x80) == 0) ||
                                  (content[0] == 0xFF && (content[1] & 0x80) != 0)))
        content.erase(content.begin());
    return tlv(0x02, content);
}

Bytes text(uint8_t tag, std::string_view value)
{
    return tlv(tag, Bytes(value.begin(), value.end()));
}

Bytes generalString(std::string_view value)
{
    return text(0x1B, value);
}

Bytes context(uint8_t number, const Bytes& content)
{
    return tlv(static_cast<uint8_t>(0xA0 | number), content);
}

Bytes sequence(const Bytes& content)
{
    return tlv(0x30, content);
}

}  // namespace

std::vector<uint8_t> encodeProbeAsReq(int32_t messageType, std::string_view realm, int32_t nameType,
                                      const std::vector<std::string>& nameParts)
{
    // KDCOptions: a 32-bit BIT STRING, no unused bits, all clear.
    const Bytes kdcOptions = tlv(0x03, Bytes{0x00, 0x00, 0x00, 0x00, 0x00});
    Bytes names;
    for (const std::string& part : nameParts) {
        const Bytes one = generalString(part);
        names.insert(names.end(), one.begin(), one.end());
    }
    const Bytes sname = sequence(concat({context(0, integer(nameType)), context(1, sequence(names))}));
    const Bytes body = sequence(concat({
        context(0, kdcOptions),
        context(2, generalString(realm)),
        context(3, sname),
        context(5, text(0x18, "19700101000000Z")),  // till: time 0
        context(7, integer(0)),                      // nonce
        context(8, sequence(integer(42))),           // etype
    }));
    const Bytes kdcReq = sequence(concat({
        context(1, integer(5)),  // pvno
        context(2, integer(messageType)),
        context(4, body),
    }));
    return tlv(0x6A, kdcReq);  // [APPLICATION 10] AS-REQ
}

const std::vector<uint8_t>& probeAsReq()
{
    // msg-type 0: a KDC that refuses it only sends the probe on to TCP.
    static const std::vector<uint8_t> request = encodeProbeAsReq(0, "KERBEROS.PORT", 1, {"probe"});
    return request;
}

}  // namespace vexo
