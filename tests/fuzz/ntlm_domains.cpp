// fuzz-depends: vexo
// Bytes as the configured NTLM domain map ("agentrix.ntlm.domains", items
// "ad.domain:NTLM") loaded by loadDomainsFile, then looked up both ways
// with every piece of the input. A mapped name is upper case. "file:"
// values are left out so the target never opens files (the list file
// reader has its own target).
#include "msrpc/ntlmdomainmap.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find("file:") != std::string::npos || text.find('$') != std::string::npos)
        return 0;
    Props().put("agentrix.ntlm.domains", text);
    NtlmDomainMap map(getLogger("fuzz.ntlm"));
    map.loadDomainsFile();
    std::list<std::string> pieces;
    tokenize(text, " ,:\t\r\n", pieces);
    for (const std::string& piece : pieces) {
        const std::string ad = map.getADDomain(piece);
        const std::string ntlm = map.getNtlmDomain(piece);
        if (ad != toUpper(ad) || ntlm != toUpper(ntlm))
            __builtin_trap();
    }
    std::ostringstream dump;
    map.dump(dump);
    return 0;
}
