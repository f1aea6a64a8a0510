// fuzz-depends: vexo_smb
// File information blocks are outside bytes (query and directory search
// answers). The first byte picks the level, the next two the block length
// the answer would state (0: to the end), the rest is the data the block
// starts. unmarshal must read inside the data or raise SMBClientException;
// what it accepted must marshal back where the level has a set payload.
#include "runtime/error_util.h"
#include "smb/client/fileinfo.h"
#include "wire/netbuf.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static constexpr int32_t kLevels[] = {3, 4, 5, 6, 8, 14, 17, 18, 21, 22, 512, 513, 514, 515, 7, 10, 13};
    if (size < 3)
        return 0;
    const int32_t level = kLevels[data[0] % (sizeof(kLevels) / sizeof(kLevels[0]))];
    const uint32_t length = static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8;
    vexo::NetBuf buf;
    buf.putData(data + 3, size - 3);
    buf.setCursor(0);
    vexo::FileInfo info(data[0] >= 0xF0 ? vexo::FileInfo::FILESYSTEM_INFO : vexo::FileInfo::FILE_INFO, level);
    try {
        info.unmarshal(buf, length);
    } catch (const vexo::SMBClientException&) {
        return 0;
    }
    try {
        const uint32_t expected = info.marshalSize();
        vexo::NetBuf out;
        info.marshal(out);
        if (out.size() != expected)
            __builtin_trap();
    } catch (const vexo::SMBClientException&) {
        // A level without a set payload.
    }
    return 0;
}
