#include "hostprobe/console_text.h"

#include "runtime/string_util.h"

namespace vexo {

std::string consoleText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t kept; (kept = text.find_first_of("\n\t", start)) != std::string::npos; start = kept + 1) {
        out += printableName(text.substr(start, kept - start));
        out += text[kept];
    }
    out += printableName(text.substr(start));
    return out;
}

std::string consoleName(const std::string& text) {
    return printableName(text);
}

}  // namespace vexo
