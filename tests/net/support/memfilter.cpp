// A small recursive-descent reader of LDAP filters that evaluates as it
// reads: and, or, not, equality, presence, substrings, ordering and
// approximate match (treated as equality).
#include "tests/net/support/memfilter.h"

#include "binding/binding.h"
#include "runtime/string_util.h"

#include <ldap.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace vexo::test {

namespace {

[[noreturn]] void badFilter(const std::string& filter)
{
    throw LDAPException(__FILE__, __LINE__, ldapErrorMessagef(nullptr, LDAP_FILTER_ERROR, "filter %s", filter.c_str()),
                        LDAP_FILTER_ERROR);
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The values of the attribute named name (any letter case); null when absent.
const ADValues* valuesOf(const ADObject& entry, const std::string& name)
{
    const std::string wanted = toLower(name);
    for (const auto& [key, attribute] : entry.attributes())
        if (toLower(key) == wanted)
            return attribute.empty() ? nullptr : &attribute.m_values;
    return nullptr;
}

// "CN=Trusted-Domain,CN=Schema,..." -> "trusteddomain".
std::string categoryShortName(const std::string& value)
{
    const std::size_t equals = value.find('=');
    if (equals == std::string::npos)
        return toLower(value);
    std::string name = value.substr(equals + 1, value.find(',', equals) - equals - 1);
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return toLower(name);
}

bool isNumber(const std::string& text)
{
    if (text.empty())
        return false;
    std::size_t start = text[0] == '-' ? 1 : 0;
    return start < text.size() &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// -1, 0, 1: numbers as numbers, other texts without regard to case.
int compareValues(const std::string& a, const std::string& b)
{
    if (isNumber(a) && isNumber(b)) {
        const long long x = std::strtoll(a.c_str(), nullptr, 10);
        const long long y = std::strtoll(b.c_str(), nullptr, 10);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const std::string la = toLower(a);
    const std::string lb = toLower(b);
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

// Substring pattern: the pieces between '*', already unescaped; the first
// must start the value, the last must end it.
bool matchesPieces(const std::string& value, const std::vector<std::string>& pieces)
{
    const std::string text = toLower(value);
    std::size_t at = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string piece = toLower(pieces[i]);
        if (piece.empty())
            continue;
        if (i == 0) {
            if (text.compare(0, piece.size(), piece) != 0)
                return false;
            at = piece.size();
        } else if (i + 1 == pieces.size()) {
            if (text.size() < at + piece.size() || text.compare(text.size() - piece.size(), piece.size(), piece) != 0)
                return false;
        } else {
            const std::size_t found = text.find(piece, at);
            if (found == std::string::npos)
                return false;
            at = found + piece.size();
        }
    }
    return true;
}

class FilterReader {
public:
    FilterReader(const ADObject& entry, const std::string& filter) : m_entry(entry), m_filter(filter) {}

    bool readAll()
    {
        const bool result = readFilter();
        if (m_pos != m_filter.size())
            badFilter(m_filter);
        return result;
    }

private:
    char peek() const { return m_pos < m_filter.size() ? m_filter[m_pos] : '\0'; }
    void expect(char c)
    {
        if (peek() != c)
            badFilter(m_filter);
        ++m_pos;
    }

    bool readFilter()
    {
        expect('(');
        bool result = false;
        switch (peek()) {
        case '&':
        case '|': {
            const bool isAnd = peek() == '&';
            ++m_pos;
            if (peek() != '(')
                badFilter(m_filter);
            result = isAnd;
            while (peek() == '(') {
                const bool one = readFilter();
                result = isAnd ? (result && one) : (result || one);
            }
            break;
        }
        case '!':
            ++m_pos;
            result = !readFilter();
            break;
        default:
            result = readItem();
        }
        expect(')');
        return result;
    }

    bool readItem()
    {
        const std::size_t start = m_pos;
        while (m_pos < m_filter.size() && std::string_view("=<>~()").find(m_filter[m_pos]) == std::string_view::npos)
            ++m_pos;
        const std::string name = m_filter.substr(start, m_pos - start);
        if (name.empty())
            badFilter(m_filter);
        char op = '=';
        if (peek() == '<' || peek() == '>' || peek() == '~') {
            op = peek();
            ++m_pos;
        }
        expect('=');
        bool star = false;
        std::vector<std::string> pieces = readValue(star);
        const ADValues* values = valuesOf(m_entry, name);
        if (op == '=' && star && pieces.size() == 2 && pieces[0].empty() && pieces[1].empty())
            return values != nullptr || toLower(name) == "objectclass";  // presence
        if (values == nullptr)
            return false;
        if (star) {
            if (op != '=')
                badFilter(m_filter);
            return std::any_of(values->begin(), values->end(),
                               [&](const std::string& v) { return matchesPieces(v, pieces); });
        }
        const std::string& wanted = pieces.front();
        const bool category = toLower(name) == "objectcategory";
        return std::any_of(values->begin(), values->end(), [&](const std::string& v) {
            const int order = compareValues(v, wanted);
            if (op == '<')
                return order <= 0;
            if (op == '>')
                return order >= 0;
            return order == 0 || (category && categoryShortName(v) == toLower(wanted));
        });
    }

    // The value up to ')', split at unescaped '*'; \XX escapes decoded.
    std::vector<std::string> readValue(bool& star)
    {
        std::vector<std::string> pieces(1);
        while (m_pos < m_filter.size() && m_filter[m_pos] != ')') {
            const char c = m_filter[m_pos++];
            if (c == '(')
                badFilter(m_filter);
            if (c == '*') {
                star = true;
                pieces.emplace_back();
            } else if (c == '\\') {
                if (m_pos + 2 > m_filter.size())
                    badFilter(m_filter);
                const int high = hexDigit(m_filter[m_pos]);
                const int low = hexDigit(m_filter[m_pos + 1]);
                if (high < 0 || low < 0)
                    badFilter(m_filter);
                pieces.back().push_back(static_cast<char>(high * 16 + low));
                m_pos += 2;
            } else {
                pieces.back().push_back(c);
            }
        }
        return pieces;
    }

    const ADObject& m_entry;
    const std::string& m_filter;
    std::size_t m_pos = 0;
};

}  // namespace

bool entryMatchesFilter(const ADObject& entry, const std::string& filter)
{
    if (filter.empty())
        return true;
    return FilterReader(entry, filter).readAll();
}

}  // namespace vexo::test
