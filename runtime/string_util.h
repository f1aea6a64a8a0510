// Free functions on byte strings: conversions, case, trimming, splitting,
// joining, prefix/suffix tests and pattern lists. Character classes are the
// POSIX locale's (letters A-Z and a-z, printable 0x20-0x7E); nothing here
// decodes a multi-byte encoding and nothing raises except on memory
// exhaustion.
#pragma once

#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <vector>

namespace vexo {

// Radix 16 gives lower-case hex, 8 octal, anything else decimal.
std::string intToString(int value, int radix = 10);
std::string uintToString(uint32_t value, int radix = 10);
std::string uint64ToString(uint64_t value, int radix = 10);
// "%f", cut at 63 characters.
std::string doubleToString(double value);
std::string toDecimalString(uint32_t value);
// strtoul with base 0, reduced to its low 32 bits.
unsigned long stringToULong(const char* text);
const std::string& boolString(bool value);
// At most 511 bytes; longer output is cut.
std::string stringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// ctime without its newline, or "ctime_r failed".
std::string ctimeString(const time_t* when);
std::string hexEncode(const std::string& bytes);
std::string printableOrHex(const std::string& bytes);
// Escapes '$', '\\', control and non-printable bytes ("\0x7"), then the
// leading and trailing blanks, so the value can sit in a shell variable.
std::string escapeShellVariables(const std::string& value);

// Case changes return a plain copy when nothing needs to change.
std::string toUpper(const std::string& text);
std::string toLower(const std::string& text);
std::u16string toUpperW(const std::u16string& text);
std::u16string toLowerW(const std::u16string& text);
// Removes space, \t, \n, \r, \v and \f at both ends.
std::string trim(const std::string& text);
bool isAllPrintable(const std::string& text);
bool isDecimalString(const std::string& text);

// An empty prefix always matches; without case sensitivity both sides are
// upper-cased.
bool startsWith(const std::string& text, const char* prefix, bool trimFirst = false,
                bool caseSensitive = true);
bool startsWith(const std::string& text, const std::string& prefix, bool trimFirst = false,
                bool caseSensitive = true);
// Note: the fourth flag is the opposite of startsWith's. True only when the
// text is strictly longer than the suffix.
bool endsWith(const std::string& text, const std::string& suffix, bool trimFirst = false,
              bool ignoreCase = false);
bool containsIgnoreCase(const std::string& text, const char* needle);
bool containsIgnoreCase(const std::string& text, const std::string& needle);
std::string substrBefore(const std::string& text, const std::string& separator);
std::string appendIfMissing(const std::string& text, const std::string& a, const std::string& b);

// The split functions append to the container and never clear it.
// Maximal runs of non-delimiter bytes; no empty pieces.
void tokenize(const std::string& text, const std::string& delimiters, std::list<std::string>& out);
void splitString(const std::string& separators, const std::string& text, std::vector<std::string>& out);
// Empty fields kept; the part after the last separator is always added.
void splitFields(const std::string& separators, const std::string& text, std::vector<std::string>& out);
void splitChar(char separator, const std::string& text, std::vector<std::string>& out);
// A separator preceded by a backslash does not split; nothing is unescaped.
void splitEscaped(const std::string& text, const std::string& separators, std::list<std::string>& out,
                  bool keepEmpty);

std::string joinList(const std::list<std::string>& items, const std::string& separator);
std::string joinComma(const std::list<std::string>& items);
// Adds one item of a bounded list; returns true (stop) once the marker
// ",...<truncated>" has been appended.
bool joinLimited(std::string& result, const std::string& item, int& count, int limit);
std::string joinUpTo(const std::vector<int>& items, int limit);
std::string joinUpTo(const std::vector<std::string>& items, int limit);
std::string joinUpTo(const std::list<std::string>& items, int limit);

bool listContains(const std::list<std::string>& items, const std::string& value, bool exact);
// fnmatch without flags ("*" also matches "/" and a leading ".").
bool matchesPatternList(const std::list<std::string>& patterns, const std::string& name, bool caseSensitive);
// Position of the element equal to key in a list sorted by byte order, or
// end().
std::list<std::string>::const_iterator findInSortedList(const std::list<std::string>& sorted,
                                                        const std::string& key);
bool inStringArray(const char* const* array, const std::string& value);
// The text with every control byte (below 0x20, and 0x7F) written as \xNN,
// so that a name from outside stays one line in a record.
std::string printableName(const std::string& name);
// The same form for every byte outside 0x21-0x7E (blanks, control bytes and
// every byte from 0x80 on), for names that must stay one word in a record.
std::string printableWord(const std::string& name);

}  // namespace vexo
