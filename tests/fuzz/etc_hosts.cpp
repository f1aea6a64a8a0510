// fuzz-depends: hostprobe_net_checks hostprobe_core vexo
// Bytes as /etc/hosts through both of its readers: the resolver's hosts
// step (by name and by address) and hostprobe's syntax check. The input's
// first line is the key looked up, the rest the file. A found entry comes
// whole from one line of the file.
#include "hostprobe/host_net_checks.h"
#include "net/dnswrap_integrated.h"

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

namespace {

// Swallows hostprobe's console lines.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
};

void checkFound(const vexo::HostentPtr& host, const std::string& file)
{
    if (!host)
        return;
    if (host->addresses.size() != 1 || file.find(host->addresses[0]) == std::string::npos ||
        file.find(host->name) == std::string::npos)
        __builtin_trap();
    for (const std::string& alias : host->aliases) {
        if (alias.empty() || file.find(alias) == std::string::npos)
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    // Never destroyed: the standard streams flush through it at exit.
    static NullBuffer* const nullBuffer = new NullBuffer;
    static std::streambuf* const quiet = std::clog.rdbuf(nullBuffer);
    (void)quiet;

    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string key = input.substr(0, newline);
    const std::string file = newline == std::string::npos ? std::string() : input.substr(newline + 1);
    for (const bool byAddress : {false, true})
        checkFound(hostsEntryIn(file, key, byAddress), file);
    std::istringstream in(file);
    checkEtcHosts(in);
    return 0;
}
