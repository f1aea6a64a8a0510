// Distinguished names: escaping for DN components, canonical names and LDAP
// filter values; extended-DN components; domains and canonical names.
// Functions work on bytes as they come and keep no state.
#pragma once

#include <string>
#include <string_view>

namespace vexo {

class SID;
struct GuidBytes;

// Constant data, usable from any static initialiser.
// blank \ , + = " CR < > # ; LF ( )
inline constexpr std::string_view DN_SPECIAL_CHARS_WITH_BLANK = " \\,+=\"\r<>#;\n()";
// the same without the blank
inline constexpr std::string_view DN_SPECIAL_CHARS = "\\,+=\"\r<>#;\n()";
// \ /
inline constexpr std::string_view CANONICAL_SPECIAL_CHARS = "\\/";
// \ * ( )
inline constexpr std::string_view FILTER_SPECIAL_CHARS = "\\*()";

// Bytes of `escapeSet` become backslash + byte; other bytes of `hexSet` (and,
// with hexNonPrintable, bytes outside 0x20-0x7E) backslash + two upper-case
// hex digits. The escape set wins where both hold a byte.
std::string escapeValue(std::string value, std::string_view escapeSet, std::string_view hexSet,
                        bool hexNonPrintable);
std::string escapeCanonicalName(std::string value);
std::string escapeFilterValue(std::string value);
std::string escapeDNForFilter(std::string value);
// Specials get a backslash; leading and trailing blanks too.
std::string escapeRDNValue(std::string value);

// Backslash + a byte of `set`, or backslash + two hex digits. Anything else
// raises BadDataException "Invalid escape sequence <text>".
std::string unescapeValue(std::string text, std::string_view set);
std::string unescapeDN(std::string text);
std::string unescapeCanonicalName(std::string text);
std::string unescapeFilterValue(std::string text);

// True when an odd run of backslashes stands just before position.
bool isEscapedAt(const std::string& text, std::size_t position);

std::string stripExtendedDN(const std::string& text);
std::string makeExtendedDN(const GuidBytes& guid, const SID& sid, const std::string& dn);
std::string guidTextFromExtendedDN(const std::string& text);

std::string domainToDN(const std::string& domain);
// Upper case; raises BadDataException when the text has neither "DC=" nor "/".
std::string dnToDomain(const std::string& text);
bool hasDomainComponent(const std::string& text);
bool isSyntheticDN(const std::string& dn);
std::string firstRDNValue(const std::string& dn);
std::string parentDN(const std::string& dn);
// The name is put in as given: callers escape names from outside with
// escapeRDNValue first.
std::string replaceLeafCN(const std::string& dn, const std::string& name);
std::string canonicalFromDN(const std::string& dn);

}  // namespace vexo
