// The in-memory directories behind ADBinding.
#include "binding/adbinding_directory.h"

#include "binding/dnhelpers.h"
#include "binding/memfilter.h"
#include "runtime/mutex.h"
#include "runtime/string_util.h"

#include <ldap.h>

#include <map>
#include <utility>

namespace vexo::memdir {

namespace {

struct Directory {
    std::vector<ADObject> entries;
    int failure = LDAP_SUCCESS;
};

using Key = std::pair<std::string, bool>;  // upper-cased domain, global catalog

struct Registry {
    Mutex mutex;
    std::map<Key, Directory> directories;
};

Registry& registry()
{
    static Registry r;
    return r;
}

Key keyOf(const std::string& domain, bool gc)
{
    return {toUpper(domain), gc};
}

[[noreturn]] void raise(int code, const std::string& context)
{
    const std::string message = ldapErrorMessage(nullptr, code, context);
    if (code == LDAP_NO_SUCH_OBJECT)
        throw LDAPNoSuchObjectException(__FILE__, __LINE__, message, code);
    throw LDAPException(__FILE__, __LINE__, message, code);
}

// The directory of the service; raises as checkReachable. Caller holds the
// registry's mutex.
const Directory& reachable(const std::string& domain, bool gc, const std::string& context)
{
    const auto found = registry().directories.find(keyOf(domain, gc));
    if (found == registry().directories.end())
        raise(LDAP_SERVER_DOWN, context);
    if (found->second.failure != LDAP_SUCCESS)
        raise(found->second.failure, context);
    return found->second;
}

std::string dnOf(const ADObject& entry)
{
    for (const auto& [key, attribute] : entry.attributes())
        if (key == "_dn")
            return attribute.empty() ? std::string() : attribute.m_values.front();
    return {};
}

bool sameDN(const std::string& a, const std::string& b)
{
    return toLower(a) == toLower(b);
}

bool wanted(const std::string& name, Binding::AttrList attrs)
{
    if (attrs == nullptr || name == "_dn")
        return true;
    for (Binding::AttrList a = attrs; *a != nullptr; ++a)
        if (std::string(*a) == "*" || toLower(*a) == toLower(name))
            return true;
    return false;
}

ADObject copyOf(const ADObject& entry, Binding::AttrList attrs)
{
    ADObject copy(boost::shared_ptr<ADObjectImpl>(new ADObjectImpl()));
    ADObjectImpl& out = *copy.get();
    const ADObjectImpl& in = *entry.get();
    for (const auto& [key, attribute] : in.m_attributes)
        if (wanted(key, attrs))
            out.m_attributes.emplace(key, attribute);
    out.m_guid = in.m_guid;
    if (!in.m_sid.isNull())
        out.m_sid = in.m_sid;
    out.m_deserialized = true;
    return copy;
}

bool inScope(const std::string& dn, const std::string& base, int scope)
{
    if (base.empty())
        return scope == LDAP_SCOPE_BASE ? dn.empty() : !dn.empty();
    if (scope == LDAP_SCOPE_BASE)
        return sameDN(dn, base);
    if (scope == LDAP_SCOPE_ONELEVEL) {
        try {
            return !dn.empty() && sameDN(getParentDN(dn), base);
        } catch (const BaseException&) {
            return false;
        }
    }
    const std::string suffix = "," + toLower(base);
    const std::string lower = toLower(dn);
    return lower == toLower(base) ||
           (lower.size() > suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0);
}

}  // namespace

void install(const std::string& domain, bool gc, const std::vector<ADObject>& entries)
{
    Directory directory;
    for (const ADObject& entry : entries)
        directory.entries.push_back(copyOf(entry, nullptr));
    Lock lock(registry().mutex);
    registry().directories[keyOf(domain, gc)] = std::move(directory);
}

void installFailure(const std::string& domain, bool gc, int ldapCode)
{
    Lock lock(registry().mutex);
    registry().directories[keyOf(domain, gc)].failure = ldapCode;
}

void remove(const std::string& domain, bool gc)
{
    Lock lock(registry().mutex);
    registry().directories.erase(keyOf(domain, gc));
}

void removeAll()
{
    Lock lock(registry().mutex);
    registry().directories.clear();
}

void checkReachable(const std::string& domain, bool gc, const std::string& context)
{
    Lock lock(registry().mutex);
    reachable(domain, gc, context);
}

ADObject fetch(const std::string& domain, bool gc, const std::string& dn, Binding::AttrList attrs,
               const std::string& filter)
{
    const std::string context = "fetch " + dn;
    Lock lock(registry().mutex);
    const Directory& directory = reachable(domain, gc, context);
    for (const ADObject& entry : directory.entries) {
        if (!sameDN(dnOf(entry), dn))
            continue;
        if (!entryMatchesFilter(entry, filter))
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        return copyOf(entry, attrs);
    }
    // A missing entry is an LDAP error of the read, not an empty answer.
    throw LDAPException(__FILE__, __LINE__, ldapErrorMessage(nullptr, LDAP_NO_SUCH_OBJECT, context),
                        LDAP_NO_SUCH_OBJECT);
}

ADObjectList search(const std::string& domain, bool gc, const std::string& filter, const std::string& base,
                    Binding::AttrList attrs, int scope, int sizeLimit)
{
    const std::string context = "search " + base;
    Lock lock(registry().mutex);
    const Directory& directory = reachable(domain, gc, context);
    if (!base.empty()) {
        bool exists = false;
        for (const ADObject& entry : directory.entries)
            exists = exists || sameDN(dnOf(entry), base);
        if (!exists)
            raise(LDAP_NO_SUCH_OBJECT, context);
    }
    ADObjectList result;
    for (const ADObject& entry : directory.entries) {
        if (!inScope(dnOf(entry), base, scope) || !entryMatchesFilter(entry, filter))
            continue;
        if (sizeLimit > 0 && static_cast<int>(result->size()) >= sizeLimit)
            raise(LDAP_SIZELIMIT_EXCEEDED, context);
        result->push_back(copyOf(entry, attrs));
    }
    return result;
}

}  // namespace vexo::memdir
