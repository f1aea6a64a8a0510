#include "wire/dn.h"

#include "wire/guid.h"
#include "runtime/error_util.h"
#include "runtime/safe_util.h"
#include "wire/sid.h"
#include "runtime/names_markers.h"

#include <algorithm>
#include <cstdio>

namespace vexo {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool contains(std::string_view set, char c)
{
    return set.find(c) != std::string::npos;
}


[[noreturn]] void badData(const char* format, const std::string& text)
{
    char buf[512];
    std::snprintf(buf, sizeof(buf), format, text.c_str());
    throw BadDataException(__FILE__, __LINE__, buf, 0);
}

std::string upper(std::string text)
{
    for (auto& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string lower(std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The first comma not preceded by an odd run of backslashes, from `from`.
std::size_t firstUnescapedComma(const std::string& text, std::size_t from = 0)
{
    for (std::size_t pos = text.find(',', from); pos != std::string::npos; pos = text.find(',', pos + 1))
        if (!isEscapedAt(text, pos))
            return pos;
    return std::string::npos;
}

}  // namespace

std::string escapeValue(std::string value, std::string_view escapeSet, std::string_view hexSet,
                        bool hexNonPrintable)
{
    if (!hexNonPrintable) {
        const bool needed = std::any_of(value.begin(), value.end(), [&](char c) {
            return contains(escapeSet, c) || contains(hexSet, c);
        });
        if (!needed)
            return value;
    }
    std::string out;
    out.reserve(value.size() * 3);
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (contains(escapeSet, c)) {
            out.push_back('\\');
            out.push_back(c);
        } else if (contains(hexSet, c) || (hexNonPrintable && (b < 0x20 || b > 0x7E))) {
            out.push_back('\\');
            out.push_back(kUpperHex[b >> 4]);
            out.push_back(kUpperHex[b & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string escapeCanonicalName(std::string value)
{
    return escapeValue(std::move(value), CANONICAL_SPECIAL_CHARS, {}, false);
}

std::string escapeFilterValue(std::string value)
{
    return escapeValue(std::move(value), FILTER_SPECIAL_CHARS, {}, false);
}

std::string escapeDNForFilter(std::string value)
{
    return escapeValue(std::move(value), FILTER_SPECIAL_CHARS, DN_SPECIAL_CHARS_WITH_BLANK, true);
}

std::string escapeRDNValue(std::string value)
{
    std::string t = escapeValue(std::move(value), DN_SPECIAL_CHARS, {}, false);
    if (t.empty() || (t.front() != ' ' && t.back() != ' '))
        return t;
    const std::size_t first = t.find_first_not_of(' ');
    std::string out;
    out.reserve(t.size() * 2);
    if (first == std::string::npos) {
        for (std::size_t i = 0; i < t.size(); ++i)
            out += "\\ ";
        return out;
    }
    const std::size_t last = t.find_last_not_of(' ');
    for (std::size_t i = 0; i < first; ++i)
        out += "\\ ";
    out.append(t, first, last - first + 1);
    for (std::size_t i = last + 1; i < t.size(); ++i)
        out += "\\ ";
    return out;
}

std::string unescapeValue(std::string text, std::string_view set)
{
    if (text.find('\\') == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 1 < text.size() && contains(set, text[i + 1])) {
            out.push_back(text[i + 1]);
            i += 1;
        } else if (i + 2 < text.size() && safeIsxdigit(text[i + 1]) && safeIsxdigit(text[i + 2])) {
            out.push_back(static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2])));
            i += 2;
        } else {
            badData("Invalid escape sequence %s", text);
        }
    }
    return out;
}

std::string unescapeDN(std::string text)
{
    return unescapeValue(std::move(text), DN_SPECIAL_CHARS_WITH_BLANK);
}

std::string unescapeCanonicalName(std::string text)
{
    return unescapeValue(std::move(text), CANONICAL_SPECIAL_CHARS);
}

std::string unescapeFilterValue(std::string text)
{
    return unescapeValue(std::move(text), FILTER_SPECIAL_CHARS);
}

bool isEscapedAt(const std::string& text, std::size_t position)
{
    if (text.empty() || position == 0 || position > text.size())
        return false;
    std::size_t run = 0;
    for (std::size_t i = position; i > 0 && text[i - 1] == '\\'; --i)
        ++run;
    return run % 2 == 1;
}

std::string stripExtendedDN(const std::string& text)
{
    const std::size_t pos = text.rfind(">;");
    return pos == std::string::npos ? text : text.substr(pos + 2);
}

std::string makeExtendedDN(const GuidBytes& guid, const SID& sid, const std::string& dn)
{
    if (!dn.empty() && dn[0] == '<' && dn.find(';') != std::string::npos)
        return dn;
    std::string out;
    out.reserve(200);
    out += guidToExtendedDN(guid);
    out += ";";
    if (!sid.isNull()) {
        out += sid.toDN();
        out += ";";
    }
    out += dn;
    return out;
}

std::string guidTextFromExtendedDN(const std::string& text)
{
    if (text.empty() || text[0] != '<' || text.find(';') == std::string::npos)
        return std::string();
    return text.substr(6, 32);
}

std::string domainToDN(const std::string& domain)
{
    if (domain.empty())
        return std::string();
    std::string out = "DC=";
    for (const char c : domain) {
        if (c == '.')
            out += ",DC=";
        else
            out.push_back(c);
    }
    return out;
}

std::string dnToDomain(const std::string& text)
{
    const std::string u = upper(text);
    const std::size_t dc = u.find("DC=");
    if (dc != std::string::npos) {
        std::string out = u.substr(dc + 3);
        for (std::size_t pos = out.find(",DC="); pos != std::string::npos; pos = out.find(",DC=", pos + 1))
            out.replace(pos, 4, ".");
        return out;
    }
    const std::size_t slash = u.find('/');
    if (slash != std::string::npos)
        return u.substr(0, slash);
    badData("Malformed DN \"%s\", missing DC= or /", text);
}

bool hasDomainComponent(const std::string& text)
{
    return upper(text).find("DC=") != std::string::npos;
}

bool isSyntheticDN(const std::string& dn)
{
    return dn.find(FOREIGN_USER_TRUST_DN) != std::string::npos || dn.find(AUTO_PRIVATE_GROUP_RDN) != std::string::npos;
}

std::string firstRDNValue(const std::string& dn)
{
    if (dn.empty())
        return std::string();
    const std::size_t comma = firstUnescapedComma(dn);
    return comma == std::string::npos ? dn.substr(3) : dn.substr(3, comma - 3);
}

std::string parentDN(const std::string& dn)
{
    const std::size_t comma = firstUnescapedComma(dn);
    return comma == std::string::npos ? dn : dn.substr(comma + 1);
}

std::string replaceLeafCN(const std::string& dn, const std::string& name)
{
    if (dn.empty() || name.empty())
        return std::string();
    const std::size_t pos = dn.find("CN=", 3);
    return "CN=" + name + "," + dn.substr(pos);
}

std::string canonicalFromDN(const std::string& dn)
{
    const std::string u = upper(dn);
    std::string result;
    result.reserve(dn.size());
    std::size_t search = 0;
    for (;;) {
        std::size_t found = u.find("CN=", search);
        if (found == std::string::npos)
            found = u.find("OU=", search);
        if (found == std::string::npos)
            break;
        const std::size_t start = found + 3;
        const std::size_t comma = firstUnescapedComma(u, start);
        if (comma == std::string::npos || comma == start)
            badData("bad dn format %s", u);
        result.insert(0, "/" + escapeCanonicalName(unescapeDN(dn.substr(start, comma - start))));
        search = comma;
    }
    return lower(dnToDomain(dn)) + result;
}

}  // namespace vexo
