#include "audit/audit_record_fit.h"

#include <algorithm>

namespace vexo {
namespace {

constexpr std::size_t kMarkLength = sizeof kAuditCutMark - 1;

// The bytes that cutEscapedText keeps of text under limit, mark included.
std::size_t cutLength(const std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    if (limit < kMarkLength)
        return 0;
    const std::size_t room = limit - kMarkLength;
    std::size_t kept = 0;
    while (kept < text.size()) {
        const std::size_t next = kept + escapedUnitLength(text, kept);
        if (next > room)
            break;
        kept = next;
    }
    return kept + kMarkLength;
}

std::size_t totalUnder(const std::vector<std::string*>& texts, std::size_t cap)
{
    std::size_t total = 0;
    for (const std::string* text : texts)
        total += cutLength(*text, cap);
    return total;
}

}  // namespace

std::size_t escapedUnitLength(const std::string& text, std::size_t at)
{
    const auto c = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (c == '\\' && at + 1 < text.size())
        length = text[at + 1] == 'x' ? 4 : 2;
    else if (c >= 0xF0)
        length = 4;
    else if (c >= 0xE0)
        length = 3;
    else if (c >= 0xC0)
        length = 2;
    return std::min(length, text.size() - at);
}

std::string cutEscapedText(const std::string& text, std::size_t limit)
{
    const std::size_t length = cutLength(text, limit);
    if (length == text.size())
        return text;
    if (length == 0)
        return std::string();
    return text.substr(0, length - kMarkLength) + kAuditCutMark;
}

bool fitEscapedTexts(const std::vector<std::string*>& texts, std::size_t budget)
{
    std::size_t longest = 0;
    for (const std::string* text : texts)
        longest = std::max(longest, text->size());
    if (totalUnder(texts, longest) <= budget)
        return false;
    // The total under a common cap grows with the cap: the largest cap that
    // fits is found by bisection (low always fits, high never does).
    std::size_t low = 0;
    std::size_t high = longest;
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        if (totalUnder(texts, middle) <= budget)
            low = middle;
        else
            high = middle;
    }
    for (std::string* text : texts)
        *text = cutEscapedText(*text, low);
    return true;
}

}  // namespace vexo
