// fuzz-depends: nss_skaldrin_core
// Bytes as the always-permitted-users list that the audit-level rules read
// ("kq.apu.file.path"): the input's first line is the user asked about,
// the rest the file. A user is permitted only by "+::::::" or by a line of
// the file that names them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "lib/pelkit/zq_auditlevel.h"
#include "tests/fuzz/pkw_fuzz_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    if (newline == std::string::npos || newline + 1 == input.size())
        return 0;  // no file (fmemopen needs a buffer)
    const std::string user = input.substr(0, newline).c_str();
    std::string file = input.substr(newline + 1);
    FILE* stream = fmemopen(file.data(), file.size(), "r");
    if (!stream)
        return 0;
    FuzzClientContext context;
    const int permitted = zqApuListNames(context.get(), stream, user.c_str());
    std::fclose(stream);
    if (permitted != 0 && permitted != 1)
        __builtin_trap();
    if (permitted && file.find("+::::::") == std::string::npos && (user.empty() || file.find(user) == std::string::npos))
        __builtin_trap();
    return 0;
}
