// fuzz-depends: vexo_smb test_smb_support
// NetBIOS session frames are outside bytes: a socket double serves the
// input to NBT::recv in pieces (the first byte: the largest piece, 0 for
// any size; the second: how much room the buffer starts with), frame after
// frame until the bytes run out. Every frame must land inside the buffer.
#include "runtime/error_util.h"
#include "smb/utils/nbt.h"
#include "tests/smb/support/socket_double.h"
#include "wire/netbuf.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    vexo::test::SocketDouble socket;
    socket.state = vexo::NetIF::Connected;
    socket.open = true;
    std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    // Every frame states less than 64 KiB: larger lengths take the same
    // path (the tests send 16 MiB), and zeroing megabytes of growth on every
    // input would leave the fuzzer a few dozen runs a second.
    for (std::size_t at = 0; at + 4 <= bytes.size();) {
        bytes[at + 1] = 0;
        at += 4 + (static_cast<uint8_t>(bytes[at + 2]) << 8 | static_cast<uint8_t>(bytes[at + 3]));
    }
    socket.serve(bytes, {data[0]});
    vexo::NetBuf message;
    message.expandBuffer(static_cast<uint64_t>(data[1] & 7) * 4096);
    message.setCursor(data[1] >> 3);
    for (int frame = 0; frame < 8; ++frame) {
        try {
            if (frame > 0)
                message.reset();
            vexo::NBT(&socket).recv(message);
        } catch (const VEXOException&) {
            break;
        }
        if (message.size() < 4 || message.size() > message.capacity())
            __builtin_trap();
    }
    return 0;
}
