// fuzz-depends: vexo_krb5
// A peer's DCE-style wrap header and its data, joined into the token
// gss_unwrap reads. The first byte picks RFC 1964 or RFC 4121 and the
// header size the context would give (28 to 59); then the header, then the
// data. Either the buffer raises NetBufException or the token holds the
// data whole at its end.
#include "krb5/gss_wrap_header.h"
#include "runtime/error_util.h"
#include "wire/netbuf.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using vexo::NetBuf;
    if (size < 2)
        return 0;
    const bool rfc1964 = (data[0] & 1) != 0;
    const int defSize = 28 + (data[0] >> 1) % 32;
    const size_t headerSize = data[1] % 96;
    data += 2;
    size -= 2;
    const size_t taken = headerSize < size ? headerSize : size;
    NetBuf header;
    if (taken > 0)
        header.putData(data, taken);
    NetBuf tail;
    if (size > taken)
        tail.putData(data + taken, size - taken);
    header.setCursor(0);
    header.link(&tail);
    NetBuf token;
    try {
        vexo::joinDceWrapToken(header, defSize, rfc1964, token);
    } catch (const vexo::NetBufException&) {
        header.unlink();
        return 0;
    }
    header.unlink();
    const size_t dataSize = size - taken;
    token.setCursor(0);
    const std::string joined = token.getBytes(token.size());
    if (joined.size() < dataSize ||
        (dataSize > 0 && std::memcmp(joined.data() + joined.size() - dataSize, data + taken, dataSize) != 0))
        __builtin_trap();
    return 0;
}
