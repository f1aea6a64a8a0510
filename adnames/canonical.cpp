#include "adnames/canonical.h"

#include "wire/dn.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

#include <strings.h>

#include <atomic>

namespace vexo {
namespace {

std::atomic<CanonicalAttrList> allListHook{nullptr};
std::atomic<CanonicalAttrList> minimalListHook{nullptr};

Binding::AttrList fullList()
{
    const CanonicalAttrList hook = allListHook.load(std::memory_order_acquire);
    return hook != nullptr ? hook() : nullptr;
}

Binding::AttrList minimalList()
{
    const CanonicalAttrList hook = minimalListHook.load(std::memory_order_acquire);
    return hook != nullptr ? hook() : nullptr;
}

const LoggerPtr& channel()
{
    static const LoggerPtr logger = getLogger("util.adnames");
    return logger;
}

bool endsWithSeparator(const std::string& text)
{
    return !text.empty() && text.back() == '/' && !isEscapedAt(text, text.size() - 1);
}

bool sameIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The first object whose "_dn" converts back to the canonical name.
std::string matchingDN(ADObjectList& found, const std::string& unescaped)
{
    if (!found)
        return {};
    for (ADObject& object : *found) {
        if (!object)
            continue;
        for (const std::string& dn : object["_dn"].m_values)
            if (sameIgnoringCase(unescapeCanonicalName(canonicalFromDN(dn)), unescaped))
                return dn;
    }
    return {};
}

}  // namespace

void parseCanonicalName(const std::string& canonical, std::string& name, std::string& domainDN)
{
    domainDN.clear();
    std::size_t split = std::string::npos;
    for (std::size_t at = canonical.find('/'); at != std::string::npos; at = canonical.find('/', at + 1)) {
        if (at != 0 && !isEscapedAt(canonical, at)) {
            split = at;
            break;
        }
    }
    const std::string domain = split == std::string::npos ? canonical : canonical.substr(0, split);
    const std::string rest = split == std::string::npos ? std::string() : canonical.substr(split + 1);
    domainDN = domainToDN(domain);

    name.clear();
    if (!rest.empty()) {
        std::size_t begin = 0;
        std::size_t end = rest.size();
        for (std::size_t at = rest.find('/'); at != std::string::npos; at = rest.find('/', at + 1)) {
            if (isEscapedAt(rest, at))
                continue;
            if (at == rest.size() - 1)
                end = at;
            else
                begin = at + 1;
        }
        name = rest.substr(begin, end - begin);
    }
    VEXO_LOG(channel(), Logger::DEBUG, "Canonical name = %s, name = %s, domain = %s", canonical.c_str(),
             name.c_str(), domainDN.c_str());
}

std::string dnFromCanonical(const std::string& canonical, Binding& binding, Binding::AttrList attrs,
                            const std::string& category)
{
    std::string unescaped;
    try {
        unescaped = unescapeCanonicalName(endsWithSeparator(canonical) ? canonical.substr(0, canonical.size() - 1)
                                                                       : canonical);
    } catch (const BadDataException& e) {
        VEXO_LOG(channel(), Logger::DEBUG, "Failed to unescape canonical name '%s': %s", canonical.c_str(),
                 e.what());
        return {};
    }

    std::string name;
    std::string domainDN;
    parseCanonicalName(canonical, name, domainDN);

    std::string result;
    bool domainFound = false;
    try {
        binding.fetch(domainDN, fullList(), "(objectclass=*)", false);
        result = domainDN;
        domainFound = true;
    } catch (const LDAPException&) {
    }

    if (domainFound && !name.empty()) {
        result.clear();
        try {
            const std::string prefix = category.empty() ? "" : "(&(objectCategory=" + category + ")";
            const std::string suffix = category.empty() ? "" : ")";
            const std::string filter = prefix + "(name=" + escapeFilterValue(unescapeCanonicalName(name)) + ")" + suffix;
            ADObjectList found = binding.search(filter, "", attrs, 2, 0, false, false);
            result = matchingDN(found, unescaped);
        } catch (const VEXOException&) {
            result.clear();
        }
    }
    VEXO_LOG(channel(), Logger::DEBUG, "Canonical name = %s, distinguished name = %s", canonical.c_str(),
             result.c_str());
    return result;
}

std::string dnFromName(const std::string& name, Binding& binding, const std::string& domainDN)
{
    std::string result = toUpper(name);
    if (result.find("OU=") == std::string::npos && result.find("CN=") == std::string::npos) {
        result = dnFromCanonical(name, binding, minimalList(), "");
    } else {
        if (result.find("DC=") == std::string::npos)
            result += "," + domainDN;
        try {
            binding.fetch(result, minimalList(), "(objectclass=*)", false);
        } catch (const VEXOException& e) {
            VEXO_LOG(channel(), Logger::DEBUG, "Distinguished name %s check failed: %s", result.c_str(), e.what());
            result.clear();
        }
    }
    VEXO_LOG(channel(), Logger::DEBUG, "name = %s, distinguished name = %s", name.c_str(), result.c_str());
    return result;
}

void setCanonicalAttrLists(CanonicalAttrList all, CanonicalAttrList minimal) noexcept
{
    allListHook.store(all, std::memory_order_release);
    minimalListHook.store(minimal, std::memory_order_release);
}

}  // namespace vexo
