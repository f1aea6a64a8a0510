// Helpers on distinguished names: RDNs, child DNs, domains in DN form,
// extended-DN pieces, parents and by-name filters.
#include "binding/dnhelpers.h"

#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"
#include "wire/guid.h"

#include <ldap.h>

#include <cctype>
#include <cstdio>

namespace {

[[noreturn]] void badExtendedDN()
{
    throw BaseException(__FILE__, __LINE__, "bad extended DN", 1);
}

bool looksExtended(const std::string& dn)
{
    return !dn.empty() && dn[0] == '<' && dn.find(';') != std::string::npos;
}

// Nothing but backslash + two hex digits, at least one of them.
bool isEscapedBytes(const std::string& value)
{
    if (value.empty() || value.size() % 3 != 0)
        return false;
    for (std::size_t i = 0; i < value.size(); i += 3) {
        if (value[i] != '\\' || !std::isxdigit(static_cast<unsigned char>(value[i + 1]))
            || !std::isxdigit(static_cast<unsigned char>(value[i + 2])))
            return false;
    }
    return true;
}

}  // namespace

std::string getRDN(const std::string& dn)
{
    // What ldap_explode_dn(dn, 0) gives as its first part, for the first RDN
    // alone: ldap_explode_dn ends its array early at an RDN it cannot
    // print (a value that is not UTF-8) and so leaks every part after it.
    LDAPDN parsed = nullptr;
    char* first = nullptr;
    if (ldap_str2dn(dn.c_str(), &parsed, LDAP_DN_FORMAT_LDAP) == LDAP_SUCCESS && parsed != nullptr) {
        if (parsed[0] != nullptr && ldap_rdn2str(parsed[0], &first, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS)
            first = nullptr;
        ldap_dnfree(parsed);
    }
    if (first != nullptr) {
        std::string rdn(first);
        ldap_memfree(first);
        return rdn;
    }
    char message[512];
    std::snprintf(message, sizeof(message), "bad DN %s", dn.c_str());
    throw BaseException(__FILE__, __LINE__, message, 1);
}

std::string buildChildDN(const std::string& parentDN, const std::string& value, const std::string& attribute)
{
    return attribute + "=" + value + "," + parentDN;
}

vexo::ADObject buildChildDN(vexo::ADObject parent, const std::string& value, const std::string& attribute)
{
    const std::string parentDN = static_cast<std::string>(parent["_dn"]);
    return vexo::ADObject(buildChildDN(parentDN, value, attribute));
}

std::string domainToLowerCaseDN(const std::string& domain)
{
    std::string dn = "dc=" + domain;
    for (std::size_t dot = dn.find('.'); dot != std::string::npos; dot = dn.find('.', dot + 4))
        dn.replace(dot, 1, ",dc=");
    return dn;
}

std::string domainToUpperCaseDN(const std::string& domain)
{
    std::string dn = "DC=";
    if (domain.empty())
        return dn;
    const std::string upper = vexo::toUpper(domain);
    std::size_t start = 0;
    for (std::size_t dot = upper.find('.'); dot != std::string::npos; dot = upper.find('.', start)) {
        dn += upper.substr(start, dot - start) + ",DC=";
        start = dot + 1;
    }
    return dn + upper.substr(start);
}

std::string getDNFromExtendedDN(const std::string& dn)
{
    if (!looksExtended(dn))
        return dn;
    const std::size_t end = dn.rfind(">;");
    if (end == std::string::npos)
        badExtendedDN();
    return dn.substr(end + 2);
}

std::string stripExtendedDNPrefix(const std::string& dn)
{
    const std::size_t end = dn.rfind(">;");
    return end == std::string::npos ? dn : dn.substr(end + 2);
}

std::string getGuidFromExtendedDN(const std::string& dn)
{
    if (!looksExtended(dn))
        return dn;
    const std::size_t start = dn.find("<GUID=");
    if (start == std::string::npos)
        badExtendedDN();
    const std::size_t end = dn.find('>', start);
    if (end == std::string::npos)
        badExtendedDN();
    return dn.substr(start, end - start + 1);
}

std::string makeGuidDN(const std::string& text)
{
    const vexo::GuidBytes guid = text.size() == 32 ? vexo::guidFromString(text) : vexo::guidFromExtendedDN(text);
    return vexo::guidToExtendedDN(guid);
}

std::string getDomainFromDN(const std::string& dn)
{
    // No domain components: no domain (dnToDomain would raise).
    if (!vexo::hasDomainComponent(dn))
        return std::string();
    return vexo::dnToDomain(dn);
}

std::string getParentDN(const std::string& dn)
{
    // A comma in the first position ends no RDN.
    for (std::size_t comma = dn.find(',', 1); comma != std::string::npos; comma = dn.find(',', comma + 1)) {
        if (!vexo::isEscapedAt(dn, comma))
            return dn.substr(comma + 1);
    }
    throw BaseException(__FILE__, __LINE__, "bad DN", 1);
}

std::string buildSearchByNameFilter(const std::string& type, const std::string& attribute,
                                    const std::string& value)
{
    const std::string clause = "(" + attribute + "=";
    if (type == "user")
        return "(&(objectClass=User)(|(objectCategory=Person)(objectCategory=Computer))" + clause
               + vexo::escapeFilterValue(value) + "))";
    if (type == "Group")
        return "(&(objectClass=Group)(objectCategory=" + type + ")" + clause + vexo::escapeFilterValue(value) + "))";
    if (type == "Person" || type == "Computer")
        return "(&(objectClass=User)(objectCategory=" + type + ")" + clause + vexo::escapeFilterValue(value) + "))";
    // A binary SID arrives already escaped byte by byte; anything else is
    // outside text and is escaped like every other value.
    if (attribute == "sIDHistory" && isEscapedBytes(value))
        return "(&(!(objectCategory=ForeignSecurityPrincipal))" + clause + value + "))";
    if (attribute == "sIDHistory")
        return "(&(!(objectCategory=ForeignSecurityPrincipal))" + clause + vexo::escapeFilterValue(value) + "))";
    return "(&(objectClass=*)(objectCategory=" + type + ")" + clause + vexo::escapeFilterValue(value) + "))";
}
