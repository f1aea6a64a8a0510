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

// How the profile library reads a line's braces: a relation whose value is
// "{" alone opens a subsection; a relation with nothing after "=" opens one
// too, and the next line must then start with its "{"; a line starting
// with "}" closes one. Braces anywhere else are part of a value or a name
// ("{ #" and "{} =" included), lines whose first non-blank character is "#"
// or ";" are comments, and a zero byte ends a line.
enum class BraceKind { NONE, OPENS, EMPTY_RELATION, CLOSES };

inline constexpr char PROFILE_SPACES[] = " \t\r\n\v\f";

inline BraceKind braceKind(const std::string& whole)
{
    const std::string line(whole.c_str());
    const size_t first = line.find_first_not_of(PROFILE_SPACES);
    if (first == std::string::npos || line[first] == '#' || line[first] == ';') {
        return BraceKind::NONE;
    }
    if (line[first] == '}') {
        return BraceKind::CLOSES;
    }
    const size_t equals = line.find('=', first);
    if (equals == std::string::npos) {
        return BraceKind::NONE;
    }
    const size_t value = line.find_first_not_of(PROFILE_SPACES, equals + 1);
    if (value == std::string::npos) {
        return BraceKind::EMPTY_RELATION;
    }
    const size_t last = line.find_last_not_of(PROFILE_SPACES);
    return last == value && line[value] == '{' ? BraceKind::OPENS : BraceKind::NONE;
}

// The line after a relation with nothing after "=": the library takes it
// as that subsection's "{" when it starts with one.
inline bool startsWithOpenBrace(const std::string& whole)
{
    const std::string line(whole.c_str());
    const size_t first = line.find_first_not_of(PROFILE_SPACES);
    return first != std::string::npos && line[first] == '{';
}

// The nesting of subsections as the profile library follows it, from a
// block's header on, so that a block holding a subsection
// (auth_to_local_names = { ... }) ends at its own closing line. A header
// that opens nothing makes a block that the first closing line ends.
class BlockDepth {
public:
    explicit BlockDepth(const std::string& header)
    {
        const BraceKind kind = braceKind(header);
        m_open = kind == BraceKind::OPENS || kind == BraceKind::EMPTY_RELATION;
        m_depth = m_open ? 1 : 0;
        m_braceNext = kind == BraceKind::EMPTY_RELATION;
    }
    // Whether line ends the block.
    bool closes(const std::string& line)
    {
        if (m_braceNext) {
            m_braceNext = false;
            if (startsWithOpenBrace(line)) {
                // The subsection counts from the relation before it.
                return false;
            }
        }
        switch (braceKind(line)) {
        case BraceKind::OPENS:
            ++m_depth;
            m_open = true;
            return false;
        case BraceKind::EMPTY_RELATION:
            ++m_depth;
            m_open = true;
            m_braceNext = true;
            return false;
        case BraceKind::CLOSES:
            if (m_depth > 0) {
                --m_depth;
            }
            return !m_open || m_depth == 0;
        case BraceKind::NONE:
            break;
        }
        return false;
    }
    // Whether the header or a later line opened a subsection.
    bool opened() const { return m_open; }
    // Whether the next line must be the "{" of a relation with no value.
    bool expectsBrace() const { return m_braceNext; }
    // Subsections open at this point.
    long depth() const { return m_depth; }
    // The lines that close what is open at this point (a "{" first when
    // the last relation still waits for it).
    std::string closers() const
    {
        std::string lines = m_braceNext ? "{\n" : "";
        for (long open = m_depth; open > 0; --open) {
            lines += "}\n";
        }
        return lines;
    }

private:
    long m_depth = 0;
    bool m_open = false;
    bool m_braceNext = false;
};

// A line that starts the next section for the editors that look at the
// first character only.
inline bool startsSection(const std::string& line)
{
    return !line.empty() && line[0] == '[';
}

}  // namespace vexo::krb5conf
