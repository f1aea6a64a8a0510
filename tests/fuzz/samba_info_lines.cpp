// fuzz-depends: vexo_credapi
// Text as the Samba helper's output, cut into lines as the probe reads
// them, through the parsers of the version, build-information and
// configuration outputs. Each fills its record; none reads past a line.
#include "credapi/samba_info.h"
#include "runtime/properties.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<std::string> linesOf(const uint8_t* data, size_t size)
{
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n')
            lines.emplace_back();
        else if (c != '\r' && lines.back().size() < vexo::HELPER_LINE_LIMIT)
            lines.back().push_back(c);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An empty NetBIOS name takes the host's short name from here, not
    // from the machine's settings.
    static const bool configured = [] {
        vexo::Props().put("kset.prew2k.host", "FUZZHOST");
        return true;
    }();
    (void)configured;
    std::vector<std::string> lines = linesOf(data, size);
    vexo::SambaInfo info("/opt/vorantis/samba");
    vexo::parseBuildLines(info, lines);
    vexo::parseConfigLines(info, lines);
    vexo::parseVersionLines(info, lines);
    if (info.netbiosName.size() > 15)
        __builtin_trap();
    return 0;
}
