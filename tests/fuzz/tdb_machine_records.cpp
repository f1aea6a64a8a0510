// fuzz-depends: vexo_credapi
// Bytes as the three machine-account records of a Samba secrets database
// (Debian's libtdb, a scratch file): the first byte splits the password
// record from the rest, the next eight bytes are the change time, the rest
// the channel type. getMachineInfo reads them into a 64-byte buffer and
// answers with a code; it never writes past the buffer.
#include "credapi/libtdbso.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string db = [] {
        char templ[] = "/tmp/tdb_records_fuzz-XXXXXX";
        const char* made = mkdtemp(templ);
        return std::string(made != nullptr ? made : "/tmp") + "/secrets.tdb";
    }();
    static vexo::LibTdb library("libtdb.so.1");
    if (!library.isLoaded())
        return 0;
    if (size == 0)
        return 0;
    const size_t split = std::min<size_t>(data[0], size - 1);
    const std::string password(reinterpret_cast<const char*>(data + 1), split);
    const std::string rest(reinterpret_cast<const char*>(data + 1 + split), size - 1 - split);
    const std::string when = rest.substr(0, std::min<size_t>(8, rest.size()));
    const std::string type = rest.size() > 8 ? rest.substr(8) : std::string();
    ::unlink(db.c_str());
    if (library.open(db.c_str(), O_RDWR | O_CREAT, 0600) != 0)
        return 0;
    if (!password.empty())
        library.write("SECRETS/MACHINE_PASSWORD/FUZZ", password.data(), static_cast<std::uint32_t>(password.size()));
    if (!when.empty())
        library.write("SECRETS/MACHINE_LAST_CHANGE_TIME/FUZZ", when.data(), static_cast<std::uint32_t>(when.size()));
    if (!type.empty())
        library.write("SECRETS/MACHINE_SEC_CHANNEL_TYPE/FUZZ", type.data(), static_cast<std::uint32_t>(type.size()));
    library.close();
    char buffer[64];
    std::memset(buffer, 0, sizeof buffer);
    std::uint32_t length = 0;
    std::uint64_t changeTime = 0;
    std::uint32_t channel = 0;
    const int code =
        library.getMachineInfo(db.c_str(), "FUZZ", buffer, sizeof buffer, &length, &changeTime, &channel);
    if (code == 0 && (length > sizeof buffer || changeTime > 0xFFFFFFFFULL))
        __builtin_trap();
    return 0;
}
