// ADCacheBinding: construction, the Binding slots, the writes with their
// logging, children and connect.
#include "cache/adcachebind.h"

#include "cache/adcachebind_internal.h"
#include "cache/binding_helpers.h"
#include "cache/cache_agent.h"
#include "cache/vexocache.h"
#include "runtime/properties.h"
#include "wire/dn.h"

#include <krb5/krb5.h>

#include <cstdlib>
#include <ctime>

using vexo::ADObject;
using vexo::ADObjectList;
using vexo::CacheOps;

namespace {

constexpr const char* kMaxConnKey = "agentrix.paged.search.max_conn";
constexpr int kDefaultMaxConn = 5;

// Raises NotFoundException instead of returning null, so callers can use the reference directly.
vexo::BindingHelpers& requireHelpers()
{
    vexo::BindingHelpers* helpers = vexo::bindingHelpers();
    if (helpers == nullptr)
        throw vexo::NotFoundException(__FILE__, __LINE__,
                                      "caching binding refused: no object helpers are registered", 1);
    return *helpers;
}

vexo::CacheAgent* agentOrInstalled(vexo::CacheAgent* agent)
{
    // May still be null when no agent is installed; the functions below and init accept that.
    return agent != nullptr ? agent : vexo::cacheAgent();
}

// The base's domain: the agent's forest for "$". The helpers are checked
// first, so that nothing is built for a binding that is refused.
std::string baseDomain(vexo::CacheAgent* agent, const std::string& domain, bool gcRule)
{
    (void)requireHelpers();
    // Only the constructor without an explicit global-catalog flag sets gcRule. With it, "$"
    // becomes the agent's forest, or an empty name without an agent; otherwise "$" is passed on
    // unchanged.
    if (gcRule && domain == "$")
        return agent != nullptr ? agent->agentForest() : std::string();
    return domain;
}

vexo::KerberosContext* agentContext(vexo::CacheAgent* agent)
{
    // Without an agent the base class gets a null Kerberos context.
    return agent != nullptr ? agent->agentKrbContext() : nullptr;
}

// "agentrix.paged.search.max_conn": absent or empty 5, else strtol base 10;
// 0 or less gives 1.
int32_t pagedSearchUnits()
{
    // "8" gives 8 units. "abc" and "-3" both give 1, since strtol returns 0 for a text without
    // digits and the floor below raises it.
    const std::string text = vexo::Props().get(kMaxConnKey, "");
    long units = text.empty() ? kDefaultMaxConn : std::strtol(text.c_str(), nullptr, 10);
    if (units <= 0)
        units = 1;
    // Matters where long has 64 bits: a larger number would otherwise change its value in the
    // cast.
    if (units > INT32_MAX)
        units = INT32_MAX;
    return static_cast<int32_t>(units);
}

}  // namespace

namespace vexo {

std::string searchDescription(const std::string& base, const std::string& filter, int scope, int sizeLimit)
{
    // Any scope other than 0 and 1 is written as S. Base "DC=a", filter "(cn=x)", scope 2 and no
    // limit give "DC=a:(cn=x):S:0", the same form that PagedObjectListImpl::pageKey starts with.
    const char* letter = scope == 0 ? "B" : scope == 1 ? "1" : "S";
    return base + ":" + filter + ":" + letter + ":" + std::to_string(sizeLimit);
}

}  // namespace vexo

// The base class is built before the member agent is set, so each initialiser resolves agentArg
// for itself instead of reading the member.
ADCacheBinding::ADCacheBinding(vexo::CacheAgent* agentArg, const std::string& cacheName, const std::string& domain,
                               const std::string& site, const std::string& server)
    : ADHealingBinding(baseDomain(agentOrInstalled(agentArg), domain, true), cacheName,
                       agentContext(agentOrInstalled(agentArg)), domain == "$", server, site),
      agent(agentOrInstalled(agentArg))
{
    init();
}

// gc alone decides between domain and global catalog here, so a domain of "$" has no special
// meaning.
ADCacheBinding::ADCacheBinding(vexo::CacheAgent* agentArg, const std::string& cacheName, const std::string& domain,
                               const std::string& site, const std::string& server, bool gc)
    : ADHealingBinding(baseDomain(agentOrInstalled(agentArg), domain, false), cacheName,
                       agentContext(agentOrInstalled(agentArg)), gc, server, site),
      agent(agentOrInstalled(agentArg))
{
    init();
}

void ADCacheBinding::init()
{
    // baseDomain has already refused a binding without helpers; this call fetches the pointer that
    // the other methods use.
    m_helpers = &requireHelpers();
    // The flag picks the object helper and the cache together, so global-catalog objects and
    // domain objects stay in separate caches.
    const bool gc = isGC();
    objectHelper = gc ? &m_helpers->gcObjectHelper() : &m_helpers->adObjectHelper();
    markerHelper = &m_helpers->markerObjectHelper();
    // Without an agent cache stays null, and the cache functions at the end turn into no-ops.
    if (agent != nullptr)
        cache = gc ? agent->agentGCCache() : agent->agentDCCache();
    // Each binding makes its own semaphore and reads the setting once, so the limit counts per
    // binding and a later change of the property does not reach existing ones.
    pagedSearchSemaphore = std::make_shared<vexo::Semaphore>(pagedSearchUnits());
}

// Members go in reverse order (the semaphore reference, then the lock),
// then the self-healing part.
ADCacheBinding::~ADCacheBinding() = default;

ADObject ADCacheBinding::fetch(const std::string& dn, AttrList attrs, const std::string& filter, bool keepExtendedDN)
{
    // Callers of the Binding interface cannot choose cache flags; the extra CacheOps argument
    // selects the cached overload.
    const CacheOps cacheOps = vexo::CACHE_OPS_DEFAULT;
    return fetch(dn, attrs, filter, cacheOps, keepExtendedDN);
}

ADObjectList ADCacheBinding::search(const std::string& filter, const std::string& base, AttrList attrs, int scope,
                                    int sizeLimit, bool keepExtendedDN, bool paged)
{
    const CacheOps cacheOps = vexo::CACHE_OPS_DEFAULT;
    return search(filter, base, attrs, scope, sizeLimit, cacheOps, keepExtendedDN, paged);
}

ADObjectList ADCacheBinding::search(const std::string& filter, const std::string& base, AttrList attrs, int scope,
                                    bool keepExtendedDN, bool paged)
{
    // int and bool convert into each other, so the number of arguments picks the overload: seven
    // include a size limit, six come here and search with limit 0.
    const CacheOps cacheOps = vexo::CACHE_OPS_DEFAULT;
    return search(filter, base, attrs, scope, 0, cacheOps, keepExtendedDN, paged);
}

ADObjectList ADCacheBinding::children(ADObject parent, AttrList attrs)
{
    // The answer comes straight from the directory and is not put in the cache here. An
    // unreachable server is left out of the log, but the exception still reaches the caller.
    try {
        return ADHealingBinding::children(parent, attrs);
    } catch (const std::exception& error) {
        if (vexo::isDirectoryFailure(error) && !isServerUnavailable(&error))
            CACHEBIND_LOG(vexo::Logger::DEBUG, "children", "LDAP children: threw unexpected exception: %s",
                          error.what());
        throw;
    }
}

// Runs inside the catch blocks of the write methods, which rethrow the write's own exception
// afterwards.
void ADCacheBinding::logWriteFailure(const char* operation, const std::exception& error)
{
    // An unreachable server is no news, and asking it whether it is writable
    // would only wait for it again.
    if (!vexo::isDirectoryFailure(error) || isServerUnavailable(&error))
        return;
    int level = vexo::Logger::WARN;
    // The writability question can itself fail. Its exception is caught here, because one leaving
    // this function would replace the write error the caller is about to rethrow. The level then
    // stays WARN.
    try {
        if (!isWritableDC())
            level = vexo::Logger::INFO;
    } catch (const std::exception& question) {
        CACHEBIND_LOG(vexo::Logger::INFO, operation, "Unable to get DCInfo for server %s: %s", getServer().c_str(),
                      question.what());
    }
    CACHEBIND_LOG(level, operation, "LDAP %s: threw unexpected exception: %s", operation, error.what());
}

void ADCacheBinding::add(ADObject entry)
{
    // The bare throw below keeps the exception's real type, which callers need to tell an LDAP
    // error from others.
    try {
        ADHealingBinding::add(entry);
    } catch (const std::exception& error) {
        logWriteFailure("add", error);
        throw;
    }
}

void ADCacheBinding::rename(ADObject entry, const std::string& newName)
{
    try {
        ADHealingBinding::rename(entry, newName);
    } catch (const std::exception& error) {
        // The operation name serves both as the record's function and inside its text.
        logWriteFailure("rename", error);
        throw;
    }
}

void ADCacheBinding::update(ADObject entry, int operation)
{
    // The cached copy is touched only after the directory has accepted the change; a failed update
    // leaves it as it was.
    try {
        ADHealingBinding::update(entry, operation);
    } catch (const std::exception& error) {
        logWriteFailure("update", error);
        throw;
    }
    vexo::checkNullObject(entry);
    // The cache is looked up by GUID, so an entry without one has no copy that could be found.
    if (entry.getGuid().isNull())
        return;
    // The next read of the object goes to the directory.
    ADObject cached = cacheFetch(entry.getGuid());
    if (cached) {
        // Setting the expiry to now makes the copy stale but keeps it, so it can still be served
        // if the directory cannot be reached. remove and move drop theirs instead.
        cached["_ObjectExpireTime"] = static_cast<int64_t>(std::time(nullptr));
        cacheStore(cached);
    }
}

void ADCacheBinding::remove(ADObject entry, bool treeDelete)
{
    try {
        ADHealingBinding::remove(entry, treeDelete);
    } catch (const std::exception& error) {
        logWriteFailure("remove", error);
        throw;
    }
    // Reached only when the directory has removed the object; after a failure the cached copy
    // stays.
    cacheFlush(entry);
}

void ADCacheBinding::move(ADObject entry, const std::string& newParent)
{
    try {
        ADHealingBinding::move(entry, newParent);
    } catch (const std::exception& error) {
        logWriteFailure("move", error);
        throw;
    }
    // The copy is dropped, not just expired, since it was stored under the DN from before the
    // move.
    cacheFlush(entry);
}

void ADCacheBinding::connect(const std::string& server, const std::string& site)
{
    // Start-up and credentials come before the connect, which needs them to authenticate. If
    // either fails, no connect is tried and the exception goes to the caller.
    if (agent != nullptr) {
        try {
            agent->postStart();
            agent->getInitCreds(true, true, false);
        } catch (const std::exception& error) {
            VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::DEBUG, "postStart/getInitCreds threw: %s", error.what());
            throw;
        }
    }
    // Only Kerberos errors are examined here; other exceptions from the connect pass straight
    // through.
    try {
        ADHealingBinding::connect(server, site);
    } catch (const KerberosException& error) {
        // This code says that the controller could not decrypt the ticket, which happens when the
        // key behind the TGT has changed.
        if (error.rc() == static_cast<int>(KRB5KRB_AP_ERR_BAD_INTEGRITY)) {
            VEXO_LOG(vexo::cacheBindLogger(), vexo::Logger::DEBUG, "%s",
                     "Failed to acquire ldap service ticket using TGT, could be KRBTGT password changed. Set force "
                     "to reacquire TGT in background.");
            // This only asks for a new TGT. The current connect still fails with the original
            // error, and a later one can use the new ticket.
            if (agent != nullptr)
                (void)agent->setReacquireTGT();
        }
        throw;
    }
}

std::string ADCacheBinding::madeUpSuffix()
{
    // Made-up objects of a global-catalog binding share one fixed suffix, because they belong to
    // no single domain.
    return isGC() ? std::string("DC=$") : vexo::domainToDN(getDomain());
}

ADObject ADCacheBinding::cacheFetch(const vexo::Guid& guid)
{
    // Without a cache the result is the null object, which update tests for before it changes
    // anything. The cast selects the constructor that takes an implementation pointer.
    if (cache == nullptr)
        return ADObject(static_cast<vexo::ADObjectImpl*>(nullptr));
    return cache->fetch(guid);
}

void ADCacheBinding::cacheStore(ADObject& object)
{
    // The null test here spares the callers one of their own, so the write methods run the same
    // code with and without a cache.
    if (cache != nullptr)
        cache->store(object);
}

void ADCacheBinding::cacheUpdate(ADObject& object)
{
    if (cache != nullptr)
        cache->update(object);
}

void ADCacheBinding::cacheFlush(ADObject& object)
{
    // Does nothing without a cache, so remove and move can call it after each successful write.
    if (cache != nullptr)
        cache->flush(object);
}
