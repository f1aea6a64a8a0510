// fuzz-depends: vexo
// Reads arbitrary text as the setting "altupn" into an agent's map:
// nothing may leave the reader, no forest name holds "=" or a line break,
// no suffix a line break, and what is written back reads back without
// characters that would add or shift pairs.
#include "agent/adagent.h"
#include "runtime/properties.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

ADAgent& fuzzAgent()
{
    static ADAgent* agent = [] {
        vexo::Props().put("kset.files.disabled", "true");
        vexo::Props().put("kset.forest", "EXAMPLE.COM");
        auto* made = new ADAgent(false);
        made->domain = "EXAMPLE.COM";
        return made;
    }();
    return *agent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ADAgent& agent = fuzzAgent();
    vexo::Props().put("kset.altupn", std::string(reinterpret_cast<const char*>(data), size));
    try {
        agent.altUpnSuffixes.clear();
        agent.loadAltUPNFromFile();
        const std::map<std::string, std::vector<std::string>> loaded = agent.altUpnSuffixes;
        for (const auto& [forest, suffixes] : loaded) {
            if (forest.find_first_of("=\n") != std::string::npos)
                __builtin_trap();
            for (const std::string& suffix : suffixes) {
                if (suffix.find('\n') != std::string::npos)
                    __builtin_trap();
            }
        }
        agent.writeAltUPNToFile();
        agent.altUpnSuffixes.clear();
        agent.loadAltUPNFromFile();
        for (const auto& [forest, suffixes] : agent.altUpnSuffixes) {
            for (const std::string& suffix : suffixes) {
                if (suffix.find_first_of("=\n\r") != std::string::npos)
                    __builtin_trap();
            }
            if (forest.find_first_of("=\n\r") != std::string::npos)
                __builtin_trap();
        }
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
