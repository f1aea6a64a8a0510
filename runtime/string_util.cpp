/*
 * Turns numbers, times and bytes into text, and folds, trims, splits, joins and searches strings,
 * keeping no state between calls beyond a few constants. Many public functions are thin fronts
 * over one worker: the four case functions over mapCase, the joinUpTo overloads over joinUpToAny
 * and joinLimited, splitChar over splitFields, and the two printable-name functions over
 * escapeBytes. The overloads taking a C string turn null into an empty string and forward to the
 * std::string form. A change to a worker therefore reaches all its fronts, and case-insensitive
 * prefix, suffix and substring tests also depend on toUpper keeping the length.
 */
#include "runtime/string_util.h"

#include <fnmatch.h>
#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "runtime/osport.h"
#include "runtime/safe_util.h"

namespace vexo {

namespace {

// boolString returns references to these two, so they have to outlive its callers.
const std::string kTrue = "true";
const std::string kFalse = "false";
const char kWhitespace[] = " \t\n\r\v\f";
const char kTruncated[] = ",...<truncated>";

// The format must consume an unsigned long long, and bufSize must not exceed the 32 bytes of buf,
// since snprintf trusts the size it is given.
std::string formatNumber(const char* format, size_t bufSize, unsigned long long value)
{
    char buf[32];
    snprintf(buf, bufSize, format, value);
    return buf;
}

// Works for both byte and UTF-16 strings. The change is made unit by unit, so the result has the
// same length as the input.
template <typename Str, typename Test, typename Map>
Str mapCase(const Str& text, Test needsChange, Map change)
{
    // Scan first: the common case (already in the wanted case) is a copy.
    size_t first = 0;
    while (first < text.size() && !needsChange(text[first])) {
        ++first;
    }
    if (first == text.size()) {
        return text;
    }
    Str out(text);
    // Units before first were already found to need no change, so the second pass starts there.
    for (size_t i = first; i < out.size(); ++i) {
        if (needsChange(out[i])) {
            out[i] = change(out[i]);
        }
    }
    return out;
}

template <typename Container>
std::string joinUpToAny(const Container& items, int limit)
{
    std::string result;
    int count = 0;
    // With limit 2, the items a, b, c give "a, b,...<truncated>", while a and b alone give "a, b"
    // with no marker.
    for (const auto& item : items) {
        if (joinLimited(result, item, count, limit)) {
            break;
        }
    }
    return result;
}

}  // namespace

std::string intToString(int value, int radix)
{
    // The longest results are 11 characters, "-2147483648" in decimal and "37777777777" in octal,
    // so the terminator fits too.
    char buf[13];
    if (radix == 16) {
        // Hex and octal show the two's complement bits: -1 becomes "ffffffff", not "-1".
        snprintf(buf, sizeof(buf), "%x", static_cast<unsigned>(value));
    } else if (radix == 8) {
        snprintf(buf, sizeof(buf), "%o", static_cast<unsigned>(value));
    } else {
        snprintf(buf, sizeof(buf), "%d", value);
    }
    return buf;
}

std::string uintToString(uint32_t value, int radix)
{
    const char* format = radix == 16 ? "%llx" : radix == 8 ? "%llo" : "%llu";
    // The largest 32-bit value takes 11 octal digits, and the terminator makes 12. The argument
    // widens to unsigned long long, which the %ll formats require.
    return formatNumber(format, 12, value);
}

std::string uint64ToString(uint64_t value, int radix)
{
    const char* format = radix == 16 ? "%llx" : radix == 8 ? "%llo" : "%llu";
    // Octal is the longest form again: 64 bits take 22 digits, plus the terminator.
    return formatNumber(format, 23, value);
}

std::string doubleToString(double value)
{
    char buf[64];
    snprintf(buf, sizeof(buf), "%f", value);
    return buf;
}

std::string toDecimalString(uint32_t value)
{
    std::ostringstream os;
    os << value;
    return os.str();
}

unsigned long stringToULong(const char* text)
{
    // Base 0 reads the prefix, so "0x10" gives 16 and "010" gives 8. Text with no number gives 0,
    // and "-1" wraps to 4294967295 after the cast.
    return static_cast<uint32_t>(strtoul(text, nullptr, 0));
}

const std::string& boolString(bool value) { return value ? kTrue : kFalse; }

std::string stringPrintf(const char* format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    return buf;
}

std::string ctimeString(const time_t* when)
{
    char buf[256];
    if (os_ctime_r(when, buf) == nullptr) {
        return "ctime_r failed";
    }
    std::string text(buf);
    // ctime text ends in a newline, which pop_back drops; calling pop_back on an empty string
    // would be undefined.
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

std::string hexEncode(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Without the unsigned cast, a byte from 0x80 up could be negative and index outside
        // digits. 0xAF is split into 10 and 15 and written as "af".
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 0x0F];
    }
    return out;
}

std::string printableOrHex(const std::string& bytes)
{
    // The result does not say which form was taken: the text "01" and the single byte 0x01 both
    // come out as "01". Empty input counts as printable and stays empty.
    return isAllPrintable(bytes) ? bytes : hexEncode(bytes);
}

std::string escapeShellVariables(const std::string& value)
{
    std::string pass;
    pass.reserve(value.size() + 8);
    for (const char ch : value) {
        // The unsigned value keeps bytes from 0x80 up positive, so %x prints two digits for them
        // instead of a sign-extended int.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '$':
        case '\\':
            pass += '\\';
            pass += ch;
            break;
        case '\n':
            pass += "\\n";
            break;
        case '\t':
            pass += "\\t";
            break;
        case '\f':
            pass += "\\f";
            break;
        case '\r':
            pass += "\\r";
            break;
        default:
            if (c >= 0x20 && c <= 0x7E) {
                pass += ch;
            } else {
                char buf[8];
                snprintf(buf, sizeof(buf), "\\0x%x", c);
                pass += buf;
            }
        }
    }
    // Only spaces need counting here, because tabs and line breaks have already become backslash
    // sequences in pass.
    size_t lead = 0;
    while (lead < pass.size() && pass[lead] == ' ') {
        ++lead;
    }
    // Empty or all-blank text ends here. Without this return, the backward scan below would find
    // no other character to stop it and would run past the start.
    if (lead == pass.size()) {
        std::string out;
        for (size_t i = 0; i < lead; ++i) {
            out += "\\ ";
        }
        return out;
    }
    size_t tail = 0;
    while (pass[pass.size() - 1 - tail] == ' ') {
        ++tail;
    }
    std::string out;
    // Each outer space grows from one character to two, hence lead and tail are added once more.
    out.reserve(pass.size() + lead + tail);
    for (size_t i = 0; i < lead; ++i) {
        out += "\\ ";
    }
    out.append(pass, lead, pass.size() - lead - tail);
    for (size_t i = 0; i < tail; ++i) {
        out += "\\ ";
    }
    return out;
}

std::string toUpper(const std::string& text)
{
    return mapCase(text, [](char c) { return safeIslower(c); },
                   [](char c) { return static_cast<char>(safeToupper(c)); });
}

std::string toLower(const std::string& text)
{
    return mapCase(text, [](char c) { return safeIsupper(c); },
                   [](char c) { return static_cast<char>(safeTolower(c)); });
}

std::u16string toUpperW(const std::u16string& text)
{
    // Only the 26 ASCII letters change; accented and other letters pass through as they are.
    return mapCase(text, [](char16_t c) { return c >= u'a' && c <= u'z'; },
                   [](char16_t c) { return static_cast<char16_t>(c - u'a' + u'A'); });
}

std::u16string toLowerW(const std::u16string& text)
{
    return mapCase(text, [](char16_t c) { return c >= u'A' && c <= u'Z'; },
                   [](char16_t c) { return static_cast<char16_t>(c - u'A' + u'a'); });
}

std::string trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(kWhitespace);
    if (first == std::string::npos) {
        return std::string();
    }
    // A non-blank byte is known to exist at this point, so last is a valid position and not below
    // first.
    const size_t last = text.find_last_not_of(kWhitespace);
    return text.substr(first, last - first + 1);
}

bool isAllPrintable(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return safeIsprint(c); });
}

bool isDecimalString(const std::string& text)
{
    // Signs, blanks and the empty string are refused, but the length is not limited, so a match
    // may still overflow an integer type.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool startsWith(const std::string& text, const char* prefix, bool trimFirst, bool caseSensitive)
{
    // The explicit std::string selects the other overload; passing the pointer on would call this
    // function again.
    return startsWith(text, std::string(prefix == nullptr ? "" : prefix), trimFirst, caseSensitive);
}

bool startsWith(const std::string& text, const std::string& prefix, bool trimFirst, bool caseSensitive)
{
    if (prefix.empty()) {
        return true;
    }
    std::string t = trimFirst ? trim(text) : text;
    if (caseSensitive) {
        // compare clamps the range to the text, so a text shorter than the prefix simply compares
        // unequal.
        return t.compare(0, prefix.size(), prefix) == 0;
    }
    return toUpper(t).compare(0, prefix.size(), toUpper(prefix)) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix, bool trimFirst, bool ignoreCase)
{
    std::string t = trimFirst ? trim(text) : text;
    // This test also keeps the subtraction t.size() - suffix.size() below from wrapping around.
    if (t.size() <= suffix.size()) {
        return false;
    }
    if (ignoreCase) {
        return toUpper(t).compare(t.size() - suffix.size(), suffix.size(), toUpper(suffix)) == 0;
    }
    return t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool containsIgnoreCase(const std::string& text, const char* needle)
{
    return containsIgnoreCase(text, std::string(needle == nullptr ? "" : needle));
}

bool containsIgnoreCase(const std::string& text, const std::string& needle)
{
    // An empty needle is found at position 0, so it matches every text, and so does a null one
    // through the other overload.
    return toUpper(text).find(toUpper(needle)) != std::string::npos;
}

std::string substrBefore(const std::string& text, const std::string& separator)
{
    const size_t pos = text.find(separator);
    // Cuts at the first occurrence: "a=b=c" with "=" gives "a". The separator is matched as a
    // whole string, not as a set of bytes.
    return pos == std::string::npos ? text : text.substr(0, pos);
}

std::string appendIfMissing(const std::string& text, const std::string& a, const std::string& b)
{
    // The text counts as complete when a occurs anywhere in it, not just at the end; b is not
    // looked for.
    if (text.find(a) != std::string::npos) {
        return text;
    }
    return text + a + b;
}

// Each byte of delimiters separates by itself. "::a::b:" with ":" gives a and b; text made only of
// delimiters adds nothing.
void tokenize(const std::string& text, const std::string& delimiters, std::list<std::string>& out)
{
    size_t pos = text.find_first_not_of(delimiters);
    while (pos != std::string::npos) {
        const size_t end = text.find_first_of(delimiters, pos);
        out.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos) {
            break;
        }
        pos = text.find_first_not_of(delimiters, end);
    }
}

void splitString(const std::string& separators, const std::string& text, std::vector<std::string>& out)
{
    std::list<std::string> pieces;
    tokenize(text, separators, pieces);
    out.insert(out.end(), pieces.begin(), pieces.end());
}

// "a,,b," with "," gives "a", "", "b" and "". Empty text gives one empty field, unlike tokenize,
// which gives none.
void splitFields(const std::string& separators, const std::string& text, std::vector<std::string>& out)
{
    size_t pos = 0;
    for (;;) {
        const size_t end = text.find_first_of(separators, pos);
        if (end == std::string::npos) {
            out.push_back(text.substr(pos));
            return;
        }
        out.push_back(text.substr(pos, end - pos));
        // end is below the size, so pos reaches at most text.size(), where substr still returns an
        // empty string instead of throwing.
        pos = end + 1;
    }
}

void splitChar(char separator, const std::string& text, std::vector<std::string>& out)
{
    splitFields(std::string(1, separator), text, out);
}

void splitEscaped(const std::string& text, const std::string& separators, std::list<std::string>& out,
                  bool keepEmpty)
{
    // Empty text adds nothing, even with keepEmpty set.
    if (text.empty()) {
        return;
    }
    size_t pos = 0;
    for (;;) {
        size_t sep = text.find_first_of(separators, pos);
        // "a\:b:c" with ":" gives "a\:b" and "c", the backslash staying in the piece. The sep >
        // pos test keeps the look-back inside the current piece and off index -1 at the start.
        while (sep != std::string::npos && sep > pos && text[sep - 1] == '\\') {
            sep = text.find_first_of(separators, sep + 1);
        }
        const std::string piece =
            text.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos);
        if (keepEmpty || !piece.empty()) {
            out.push_back(piece);
        }
        if (sep == std::string::npos) {
            return;
        }
        pos = sep + 1;
    }
}

std::string joinList(const std::list<std::string>& items, const std::string& separator)
{
    std::ostringstream os;
    bool first = true;
    for (const auto& item : items) {
        if (!first) {
            os << separator;
        }
        os << item;
        first = false;
    }
    return os.str();
}

std::string joinComma(const std::list<std::string>& items) { return joinList(items, ", "); }

bool joinLimited(std::string& result, const std::string& item, int& count, int limit)
{
    // count rises on every call, including the one that adds the marker, so the caller must start
    // it at 0 and keep it between calls.
    const int old = count++;
    if (old < limit) {
        // The separator depends on the text so far, not on count: after an empty first item, the
        // second is added without ", ".
        if (!result.empty()) {
            result += ", ";
        }
        result += item;
        return false;
    }
    result += kTruncated;
    return true;
}

std::string joinUpTo(const std::vector<int>& items, int limit)
{
    std::vector<std::string> texts;
    texts.reserve(items.size());
    for (int v : items) {
        // Every number is converted, even those beyond the limit.
        texts.push_back(intToString(v, 10));
    }
    return joinUpToAny(texts, limit);
}

std::string joinUpTo(const std::vector<std::string>& items, int limit) { return joinUpToAny(items, limit); }

std::string joinUpTo(const std::list<std::string>& items, int limit) { return joinUpToAny(items, limit); }

bool listContains(const std::list<std::string>& items, const std::string& value, bool exact)
{
    for (const auto& item : items) {
        if (exact ? item == value : strcasecmp(item.c_str(), value.c_str()) == 0) {
            return true;
        }
    }
    return false;
}

bool matchesPatternList(const std::list<std::string>& patterns, const std::string& name, bool caseSensitive)
{
    // Both sides are lowered because fnmatch gets no case flag. The name is folded once, ahead of
    // the loop; each pattern is folded as it is reached.
    const std::string subject = caseSensitive ? name : toLower(name);
    for (const auto& pattern : patterns) {
        const std::string p = caseSensitive ? pattern : toLower(pattern);
        if (fnmatch(p.c_str(), subject.c_str(), 0) == 0) {
            return true;
        }
    }
    return false;
}

std::list<std::string>::const_iterator findInSortedList(const std::list<std::string>& sorted,
                                                        const std::string& key)
{
    // The list must be sorted by operator<, otherwise a present key can be missed. Comparisons are
    // logarithmic, but the list iterator still has to step through the nodes one at a time.
    auto it = std::lower_bound(sorted.begin(), sorted.end(), key);
    if (it != sorted.end() && *it == key) {
        return it;
    }
    return sorted.end();
}

// The array must end with a null pointer, which is what stops the loop. A null array holds
// nothing.
bool inStringArray(const char* const* array, const std::string& value)
{
    if (array == nullptr) {
        return false;
    }
    for (; *array != nullptr; ++array) {
        if (strcasecmp(*array, value.c_str()) == 0) {
            return true;
        }
    }
    return false;
}

namespace {

std::string escapeBytes(const std::string& name, bool (*escaped)(unsigned char))
{
    std::string out;
    // Iterating as unsigned char keeps %02X at two digits, so the backslash, the x, the digits and
    // the terminator exactly fill hex[5].
    for (const unsigned char c : name) {
        if (escaped(c)) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string printableName(const std::string& name)
{
    // Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable; a newline becomes \x0A.
    return escapeBytes(name, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

std::string printableWord(const std::string& name)
{
    return escapeBytes(name, [](unsigned char c) { return c < 0x21 || c > 0x7E; });
}

}  // namespace vexo
