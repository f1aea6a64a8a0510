// fuzz-depends: vexo_wire
// Drives the NetBuf readers over outside bytes: the first byte picks the
// byte order and alignment, the rest is the data. Every read must either
// succeed within the data or raise NetBufException.
#include "runtime/error_util.h"
#include "wire/netbuf.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    vexo::NetBuf buf;
    buf.setByteOrder(data[0] & 1);
    buf.putData(data + 2, size - 2);
    buf.setCursor(0);
    buf.setAlignment(1 << (data[0] >> 1 & 3));
    const uint8_t program = data[1];
    for (int step = 0; step < 16; ++step) {
        try {
            switch ((program + step * 7) % 9) {
            case 0: buf.getUint8(); break;
            case 1: buf.getUint16(); break;
            case 2: buf.getUint32(); break;
            case 3: buf.getUint64(); break;
            case 4: buf.getString(); break;
            case 5: buf.getUnicodeString(); break;
            case 6: buf.getSID(); break;
            case 7: buf.getGuid(); break;
            default: {
                vexo::UString s;
                buf.getUnicode(s, buf.getUint8());
            }
            }
        } catch (const vexo::NetBufException&) {
        }
    }
    return 0;
}
