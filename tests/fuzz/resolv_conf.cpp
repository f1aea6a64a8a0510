// fuzz-depends: vexo_net
// Bytes as /etc/resolv.conf: the "nameserver" reader and the "domain" and
// "search" reader, then the search list split as the search step splits it.
// Every value comes from one line of the text, stripped.
#include "net/dnswrap_config.h"
#include "runtime/string_util.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& server : resolvNameServers(text)) {
        if (server.size() > text.size() || server.find('\n') != std::string::npos)
            __builtin_trap();
    }
    std::string domain, search;
    resolvDomainSearch(text, domain, search);
    if (domain.find('\n') != std::string::npos || search.find('\n') != std::string::npos)
        __builtin_trap();
    std::list<std::string> searchDomains;
    tokenize(search, " \t", searchDomains);
    for (const std::string& entry : searchDomains) {
        if (entry.empty())
            __builtin_trap();
    }
    return 0;
}
