// The in-memory directories of the directory double and its readers.
#include "tests/net/support/memdirectory.h"

#include "binding/binding.h"
#include "binding/dnhelpers.h"
#include "runtime/mutex.h"
#include "runtime/string_util.h"
#include "tests/net/support/memfilter.h"

#include <ldap.h>

#include <map>
#include <memory>
#include <utility>

namespace vexo::test {

namespace {

struct Directory {
    std::vector<ADObject> entries;
    int failure = LDAP_SUCCESS;
};

using Key = std::pair<std::string, bool>;  // upper-cased domain, global catalog

struct Registry {
    Mutex mutex;
    std::map<Key, Directory> directories;
    std::vector<std::shared_ptr<MemDirectory::Opening>> openings;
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

// The directory of the service; raises its installed failure, or -1 when
// nothing is installed for it. Caller holds the registry's mutex.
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

void installEntries(const std::string& domain, bool gc, const std::vector<ADObject>& entries)
{
    Directory directory;
    for (const ADObject& entry : entries)
        directory.entries.push_back(copyOf(entry, nullptr));
    Lock lock(registry().mutex);
    registry().directories[keyOf(domain, gc)] = std::move(directory);
}

void failService(const std::string& domain, bool gc, int ldapCode)
{
    Lock lock(registry().mutex);
    registry().directories[keyOf(domain, gc)].failure = ldapCode;
}

void removeService(const std::string& domain, bool gc)
{
    Lock lock(registry().mutex);
    registry().directories.erase(keyOf(domain, gc));
}

ADObject fetchEntry(const std::string& domain, bool gc, const std::string& dn, Binding::AttrList attrs,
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

ADObjectList searchEntries(const std::string& domain, bool gc, const std::string& filter,
                           const std::string& base, Binding::AttrList attrs, int scope, int sizeLimit)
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

// Calls apply(gc) for the domain service (false) and the global catalog
// (true) when services names them.
template <typename Apply>
void forEachService(int services, Apply apply)
{
    if ((services & MemDirectory::DOMAIN_SERVICE) != 0)
        apply(false);
    if ((services & MemDirectory::GC_SERVICE) != 0)
        apply(true);
}

class MemDomainReader : public DomainReader {
public:
    // opening: what openDomain recorded for the reader (null: nothing).
    MemDomainReader(const std::string& domain, bool gc, std::shared_ptr<MemDirectory::Opening> opening)
        : m_domain(domain), m_gc(gc), m_opening(std::move(opening))
    {
    }

    // Searches here never wait; the time-out is only recorded.
    void setSearchTimeout(int64_t seconds, int64_t microseconds) override
    {
        Lock lock(registry().mutex);
        if (m_opening) {
            m_opening->searchSeconds = seconds;
            m_opening->searchMicroseconds = microseconds;
        }
    }

    ADObject fetch(const std::string& dn, const char* const* attrs, const std::string& filter,
                   bool /*keepExtendedDN*/) override
    {
        return fetchEntry(m_domain, m_gc, dn, attrs, filter);
    }
    ADObjectList search(const std::string& filter, const std::string& base, const char* const* attrs, int scope,
                        int sizeLimit, bool /*keepExtendedDN*/, bool /*paged*/) override
    {
        return searchEntries(m_domain, m_gc, filter, base, attrs, scope, sizeLimit);
    }

private:
    std::string m_domain;
    bool m_gc;
    std::shared_ptr<MemDirectory::Opening> m_opening;
};

}  // namespace

void MemDirectory::installDirectory(const std::string& domain, const std::vector<ADObject>& entries, int services)
{
    forEachService(services, [&](bool gc) { installEntries(domain, gc, entries); });
}

void MemDirectory::installFailure(const std::string& domain, int ldapCode, int services)
{
    forEachService(services, [&](bool gc) { failService(domain, gc, ldapCode); });
}

void MemDirectory::removeDirectory(const std::string& domain, int services)
{
    forEachService(services, [&](bool gc) { removeService(domain, gc); });
}

void MemDirectory::removeAllDirectories()
{
    Lock lock(registry().mutex);
    registry().directories.clear();
    registry().openings.clear();
}

std::unique_ptr<DomainReader> MemDirectory::open(const std::string& domain, bool gc)
{
    return std::make_unique<MemDomainReader>(domain, gc, nullptr);
}

std::vector<MemDirectory::Opening> MemDirectory::openings()
{
    Lock lock(registry().mutex);
    std::vector<Opening> copies;
    for (const auto& opening : registry().openings)
        copies.push_back(*opening);
    return copies;
}

std::unique_ptr<ConnectionlessReader> MemDirectoryAccess::openConnectionless(const std::string& server,
                                                                             int64_t seconds, int64_t microseconds)
{
    return m_real.openConnectionless(server, seconds, microseconds);
}

std::unique_ptr<DomainReader> MemDirectoryAccess::openDomain(const std::string& domain,
                                                             const std::string& cacheName, bool gc,
                                                             const std::string& site)
{
    auto opening = std::make_shared<MemDirectory::Opening>();
    opening->domain = domain;
    opening->cacheName = cacheName;
    opening->gc = gc;
    opening->site = site;
    {
        Lock lock(registry().mutex);
        registry().openings.push_back(opening);
    }
    return std::make_unique<MemDomainReader>(domain, gc, std::move(opening));
}

std::string MemDirectoryAccess::parentDN(const std::string& dn)
{
    return m_real.parentDN(dn);
}

std::string MemDirectoryAccess::machineCCacheName()
{
    return m_real.machineCCacheName();
}

void MemDirectoryTest::SetUp()
{
    m_previous = &directoryAccess();
    m_access = std::make_unique<MemDirectoryAccess>(*m_previous);
    setDirectoryAccess(m_access.get());
}

void MemDirectoryTest::TearDown()
{
    if (m_previous != nullptr)
        setDirectoryAccess(m_previous);
    MemDirectory::removeAllDirectories();
}

}  // namespace vexo::test
