// The regular-expression matcher of the operating-system detection.

#include "runtime/osversion.h"
#include "runtime/osversion_internal.h"

#include <regex.h>

namespace {

constexpr std::size_t kSlots = 10;
constexpr std::size_t kErrorBufferSize = 1024;

// A compiled pattern, released on every path.
class CompiledRegex {
public:
    CompiledRegex(const std::string& pattern) : m_status(::regcomp(&m_re, pattern.c_str(), REG_EXTENDED)) {}
    ~CompiledRegex()
    {
        if (m_status == 0)
            ::regfree(&m_re);
    }
    CompiledRegex(const CompiledRegex&) = delete;
    CompiledRegex& operator=(const CompiledRegex&) = delete;

    int status() const { return m_status; }
    regex_t* get() { return &m_re; }

private:
    regex_t m_re{};
    int m_status;
};

} // namespace

int32_t MatchRegex(const std::string& text, const std::string& pattern, std::vector<std::string>& groups)
{
    groups.clear();
    CompiledRegex re(pattern);
    if (re.status() != 0) {
        char message[kErrorBufferSize];
        ::regerror(re.status(), re.get(), message, sizeof message);
        VEXO_OSV_DEBUG("MatchRegex", "MatchRegex: Error compiling pattern: %s", message);
        return -1;
    }
    regmatch_t slots[kSlots];
    if (::regexec(re.get(), text.c_str(), kSlots, slots, 0) != 0)
        return 0;
    for (const regmatch_t& slot : slots) {
        if (slot.rm_so == -1 || slot.rm_eo == -1)
            continue;
        groups.emplace_back(text, static_cast<std::size_t>(slot.rm_so),
                            static_cast<std::size_t>(slot.rm_eo - slot.rm_so));
    }
    return static_cast<int32_t>(groups.size());
}
