// Fitting an audit record into the logger's record limit. The texts in a
// record are already escaped (audit_escape.h); they are shortened a whole
// escape or UTF-8 character at a time and end with "..." when shortened, so
// a cut record still unescapes and shows where text is missing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vexo {

// The mark at the end of a shortened text.
inline constexpr char kAuditCutMark[] = "...";

// The length of the escape or character that starts at text[at]: 4 for
// "\xHH", 2 for the other escapes, the UTF-8 length of a lead byte, else 1.
std::size_t escapedUnitLength(const std::string& text, std::size_t at);

// text when it has at most limit bytes; otherwise its leading whole units
// and "..." in at most limit bytes ("" when limit is below 3).
std::string cutEscapedText(const std::string& text, std::size_t limit);

// Shortens the texts so that together they take at most budget bytes: the
// longest give way first, every text keeping up to one common length, the
// largest that fits. Returns true when a text was shortened.
bool fitEscapedTexts(const std::vector<std::string*>& texts, std::size_t budget);

}  // namespace vexo
