// fuzz-depends: vexo_wire
// Drives the NDR and NTLMSSP readers over outside bytes. The first 9 bytes
// choose the reader order, the base offset and the deferred offset; the rest
// is the buffer. Every reader must succeed within the data or raise
// NetBufException, and a deferred offset may only move forward.
#include "runtime/error_util.h"
#include "wire/netbuf.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

uint32_t read32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    const uint8_t program = data[0];
    const uint32_t base = read32(data + 1);
    uint32_t deferred = read32(data + 5);
    vexo::NetBuf buf;
    buf.putData(data + 9, size - 9);
    buf.setCursor(0);
    for (int step = 0; step < 12; ++step) {
        const uint32_t before = deferred;
        try {
            switch ((program + step * 5) % 6) {
            case 0: buf.getNdrConformantVaryingUnicode(); break;
            case 1: buf.getNdrUnicodeStringPointer(base, deferred, step & 1); break;
            case 2: buf.getNdrSidPointer(base, deferred, step & 1); break;
            case 3: buf.getSecBufferUnicode(base); break;
            case 4: buf.getSecBufferBytes(base); break;
            case 5: buf.setCursor(static_cast<uint32_t>(step * 4 % (size - 8))); break;
            }
        } catch (const vexo::NetBufException&) {
        }
        if (deferred < before)
            std::abort();
        if (buf.cursorOffset() > buf.capacity())
            std::abort();
    }
    return 0;
}
