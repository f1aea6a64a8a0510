// Line-level helpers shared by the krb5.conf section editors and the custom
// merge (internal to the Kerberos component).
#pragma once

#include <istream>
#include <string>

namespace vexo::krb5conf {

inline constexpr char BLANKS[] = " \t";
inline constexpr char SEPARATORS[] = " \t=";

inline std::string trimBlanks(const std::string& text)
{
    const size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

// The next line into `line`; false (and eof set) at the end of the input.
inline bool nextLine(std::istream& in, std::string& line, bool& eof)
{
    if (std::getline(in, line)) {
        return true;
    }
    line.clear();
    eof = true;
    return false;
}

// The text from the first non-blank character up to the first blank, tab
// or "=" after it; empty when the line has no such separator.
inline std::string lineKeyword(const std::string& line)
{
    const size_t first = line.find_first_not_of(BLANKS);
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t separator = line.find_first_of(SEPARATORS, first + 1);
    if (separator == std::string::npos) {
        return std::string();
    }
    return line.substr(first, separator - first);
}

inline bool contains(const std::string& line, char c)
{
    return line.find(c) != std::string::npos;
}

// A line that starts the next section for the editors that look at the
// first character only.
inline bool startsSection(const std::string& line)
{
    return !line.empty() && line[0] == '[';
}

}  // namespace vexo::krb5conf
