// fuzz-depends: vexo_krb5
// The reading side of krb5.conf: a line as the keyword/value splitter and
// the realm server-line parser see it, the whole text as the include scan
// sees it, and the first line as the encryption-type list of the
// configuration.
// The pieces a line is split into are pieces of that line; the include
// paths are pieces of the text; the list is ended by 0 within its array.
#include "krb5/krb5conf.h"
#include "krb5/krb5conf_sections.h"
#include "krb5/krb5ext/config_guard.h"
#include "runtime/properties.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

void inside(const std::string& piece, const std::string& text)
{
    if (!piece.empty() && text.find(piece) == std::string::npos)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string keyword, value, prefix, host, port;
    const std::string firstLine = text.substr(0, text.find('\n'));
    if (vexo::getKeywordValue(firstLine, keyword, value, prefix)) {
        inside(value, firstLine);
        if (prefix.size() > firstLine.size() || firstLine.compare(0, prefix.size(), prefix) != 0)
            __builtin_trap();
    }
    if (vexo::parseRealmServerLine(firstLine, keyword, host, port)) {
        inside(host, firstLine);
        inside(port, firstLine);
    }
    for (const auto& [path, isDir] : vexo::krb5ext::includedPaths(text)) {
        (void)isDir;
        if (path.empty())
            __builtin_trap();
        inside(path, text);
    }
    // As the configuration's value (a "file:" list would read a file).
    if (firstLine.size() <= 4096 && firstLine.find("file:") == std::string::npos) {
        std::istringstream conf("agentrix.krb5.tkt.encryption.types: " + firstLine + "\n");
        vexo::Props().load(conf, false);
        std::vector<int32_t> list(17, -1);
        const int n = vexo::readKrb5EncListFromConf(list.data(), 17, (size & 1) != 0, false);
        if (n < 0 || n > 16 || list[static_cast<size_t>(n)] != 0)
            __builtin_trap();
    }
    return 0;
}
