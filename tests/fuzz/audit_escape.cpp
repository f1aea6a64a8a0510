// fuzz-depends: vexo_audit
// Any text through the audit-text escape: the result holds no control byte,
// no byte outside UTF-8 and no unescaped '|' or '=', and unescaping gives
// the text back; cut to any length it still unescapes to a prefix.
#include "audit/audit_escape.h"
#include "audit/audit_record_fit.h"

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
    // Nothing left for the control escape to do: valid UTF-8 throughout.
    if (vexo::auditEscapeControls(escaped.c_str()) != escaped)
        std::abort();
    std::string back;
    if (!vexo::auditUnescape(escaped, back) || back != text)
        std::abort();
    const std::string cut = vexo::cutEscapedText(escaped, size % (escaped.size() + 1));
    if (cut.size() > size % (escaped.size() + 1))
        std::abort();
    if (cut != escaped) {
        if (!cut.empty() && !cut.ends_with(vexo::kAuditCutMark))
            std::abort();
        const std::string kept = cut.empty() ? cut : cut.substr(0, cut.size() - 3);
        if (!vexo::auditUnescape(kept, back) || text.compare(0, back.size(), back) != 0)
            std::abort();
    }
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
