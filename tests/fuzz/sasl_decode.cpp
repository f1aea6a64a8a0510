// fuzz-depends: vexo_binding
// Arbitrary bytes as incoming security-layer packets, fed in pieces whose
// sizes the first byte picks, through the reassembly with a pass-through
// unwrap; the maximum receive buffer is small so that growth is reached.
#include "binding/ldapext/sasl/seclayer.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t piece = 1 + data[0] % 64;
    lx::sasl::PacketDecoder decoder(4096);
    const lx::sasl::Unwrap passThrough = [](const unsigned char* token, std::size_t length,
                                            std::vector<unsigned char>& out) {
        out.insert(out.end(), token, token + length);
        return 0;
    };
    for (std::size_t at = 1; at < size; at += piece) {
        const std::size_t n = at + piece <= size ? piece : size - at;
        const unsigned char* out = nullptr;
        std::size_t outLength = 0;
        if (decoder.decode(data + at, n, passThrough, &out, &outLength) != 0)
            break;
        if ((out == nullptr) != (outLength == 0))
            __builtin_trap();
    }
    return 0;
}
