// Text tests that decide which lines of a system file the editors treat as
// theirs. A blank is a white-space character of the C locale: blank, tab,
// line feed, carriage return, vertical tab, form feed.
#pragma once

#include <string>

namespace vexo {

// Flags of containsWord.
constexpr unsigned WORD_START = 1;  // a blank (or the line's start) before the word
constexpr unsigned WORD_END = 2;    // a blank (or the line's end) after the word

// The first character after leading blanks is "#".
bool isCommentLine(const std::string& line);
// Judges only the first occurrence of word, by the flags.
bool containsWord(const std::string& line, const std::string& word, unsigned flags);
// The first occurrence of a PAM module name, as a name of its own, a path's
// last part or a library file name ("lib" + module), followed by a blank,
// "." or the end.
bool containsModule(const std::string& line, const std::string& module);
// Some line that is not a comment holds word with both tests.
bool fileContainsWord(const std::string& file, const std::string& word);

}  // namespace vexo
