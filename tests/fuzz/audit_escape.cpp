// fuzz-depends: vexo_audit
// Any text through the audit-text escape: the result holds no control byte
// and no unescaped '|' or '=', and unescaping gives the text back.
#include "audit/audit_escape.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    std::vector<char> buffer(4 * text.size() + 1);
    if (vexo::auditEscape(buffer.data(), buffer.size(), text.c_str()) == nullptr)
        std::abort();
    const std::string escaped = buffer.data();
    if (escaped != vexo::auditEscape(text.c_str()))
        std::abort();
    bool afterBackslash = false;
    for (unsigned char c : escaped) {
        if (c < 0x20 || c == 0x7F)
            std::abort();
        if ((c == '|' || c == '=') && !afterBackslash)
            std::abort();
        afterBackslash = !afterBackslash && c == '\\';
    }
    std::string back;
    if (!vexo::auditUnescape(escaped, back) || back != text)
        std::abort();
    // A short buffer never ends inside an escape.
    if (!text.empty()) {
        std::vector<char> small(text.size());
        vexo::auditEscape(small.data(), small.size(), text.c_str());
        std::string cut = small.data();
        if (!vexo::auditUnescape(cut, back) || text.compare(0, back.size(), back) != 0)
            std::abort();
    }
    return 0;
}
