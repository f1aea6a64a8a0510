// ADCacheBinding: the binding through which the agent's object helpers,
// schemas and lookups read and change the directory of one domain, or the
// global catalog of the forest. It is a self-healing binding with the
// agent's directory object cache in front of every read: a fresh cached
// object is served without asking the directory, a stale one is refreshed
// through a uSNChanged test, "no such object" is remembered as a negative
// entry, searches are remembered by search markers, and when the directory
// cannot be reached the last cached answer is given. Writes go to the
// directory and then expire or drop the cached copy.
//
// The agent (cache/cache_agent.h) gives the forest, the Kerberos context,
// the caches and the credential renewal; the object helpers
// (cache/binding_helpers.h) judge freshness and merge fetched objects.
// Channel "base.bind.cache"; every record names its operation ("fetch",
// "add", "connect", "search" ...) as the log call's function.
//
// No lock of this class is held while the directory is asked; the cache
// and the helpers serialise their own work. pageMarkerLock is taken only by
// the paged search's next-page step.
#pragma once

#include "binding/adhealingbind.h"
#include "cache/cache.h"
#include "cache/cacheops.h"
#include "runtime/rwlock.h"

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>

namespace vexo {
class BindingHelpers;
class BindingMarkerHelper;
class BindingObjectHelper;
class CacheAgent;
class PagedObjectListImpl;
class RunQueue;
class VexoCache;
using PagedObjectList = boost::shared_ptr<PagedObjectListImpl>;

// The search description of a search: base, filter, scope letter (B, 1, S)
// and size limit joined by ':'.
std::string searchDescription(const std::string& base, const std::string& filter, int scope, int sizeLimit);
}  // namespace vexo

class ADCacheBinding : public ADHealingBinding {
public:
    // A binding for domain, or for the forest's global catalog when domain is
    // "$" (its domain is then the agent's forest). A null agent means the
    // installed one (cache/cache_agent.h), if any. Raises NotFoundException
    // when no object helpers are registered.
    ADCacheBinding(vexo::CacheAgent* agent, const std::string& cacheName, const std::string& domain,
                   const std::string& site, const std::string& server);
    // The same with an explicit global-catalog flag and no "$" rule.
    ADCacheBinding(vexo::CacheAgent* agent, const std::string& cacheName, const std::string& domain,
                   const std::string& site, const std::string& server, bool isGC);
    ~ADCacheBinding() override;

    // --- Binding slots: cached with the flags 0x007.
    vexo::ADObject fetch(const std::string& dn, AttrList attrs, const std::string& filter,
                         bool keepExtendedDN) override;
    vexo::ADObjectList search(const std::string& filter, const std::string& base, AttrList attrs, int scope,
                              int sizeLimit, bool keepExtendedDN, bool paged) override;
    // The directory's answer; failures other than an unreachable server
    // are logged at DEBUG.
    vexo::ADObjectList children(vexo::ADObject parent, AttrList attrs) override;
    // Writes: the directory first; a failure is logged (WARN on a writable
    // controller, INFO on a read-only one, nothing when the server cannot be
    // reached) and re-thrown unchanged. update expires the cached copy;
    // remove and move drop it.
    void add(vexo::ADObject entry) override;
    void rename(vexo::ADObject entry, const std::string& newName) override;
    void update(vexo::ADObject entry, int operation) override;
    void remove(vexo::ADObject entry, bool treeDelete) override;
    // Finishes the agent's start-up and renews its credentials, then
    // connects. A TGT the controller cannot decrypt asks the agent for a new
    // one in the background.
    void connect(const std::string& server, const std::string& site) override;
    void move(vexo::ADObject entry, const std::string& newParent) override;
    // The inherited ranged read stays reachable beside the cached one.
    using ADHealingBinding::getAttributeValues;
    // The search with size limit 0, cached with the flags 0x007.
    virtual vexo::ADObjectList search(const std::string& filter, const std::string& base, AttrList attrs, int scope,
                                      bool keepExtendedDN, bool paged);

    // --- Cached reads.
    // The object, the null object when the directory has none. The cache is
    // consulted only for the filter "(objectclass=*)" (or for a synthetic
    // DN); a stale copy is answered when the directory fails.
    vexo::ADObject fetch(const std::string& dn, AttrList attrs, const std::string& filter,
                         const vexo::CacheOps& cacheOps, bool keepExtendedDN);
    // A one-shot search remembered by a search marker (filters of at most 399
    // bytes, without 0x020). Never a null list.
    vexo::ADObjectList search(const std::string& filter, const std::string& base, AttrList attrs, int scope,
                              int sizeLimit, const vexo::CacheOps& cacheOps, bool keepExtendedDN, bool paged);
    // Objects of a category by a naming attribute (subtree of the default
    // base); attrs null: the helper's list for the category.
    vexo::ADObjectList searchByName(const std::string& category, const std::string& attr, const std::string& name,
                                    const vexo::CacheOps& cacheOps, AttrList attrs);
    // The one object of searchByName (the user name index first); with
    // unixOnly, the one enabled in the current zone. The null object when
    // none or more than one qualifies.
    vexo::ADObject fetchByName(const std::string& category, const std::string& attr, const std::string& name,
                               bool unixOnly, const vexo::CacheOps& cacheOps, AttrList attrs);
    // Every value of a (ranged) attribute into object, kept in the cached
    // copy. LDAPException "object has been deleted" (32) when a stale copy's
    // object is gone.
    void getAttributeValues(vexo::ADObject& object, const std::string& attr, bool keepExtendedDN,
                            const vexo::CacheOps& cacheOps);

    // --- Negative entries and search markers (not stored).
    // A negative entry for dn (or a made-up DN naming reason); a null guid
    // is replaced by a random one, also in the caller's variable.
    vexo::ADObject negativeObject(const std::string& dn, vexo::Guid& guid, const std::string& reason);
    // A search marker for key; a null guid is replaced by the key's marker
    // GUID (created when missing), also in the caller's variable.
    vexo::ADObject markerObject(vexo::Guid& guid, const std::string& name, const std::string& key);
    // Stores a negative entry for a failed name lookup while the agent is
    // connected; returns it (an empty object with the null GUID otherwise).
    vexo::ADObject storeNegative(const std::string& category, const std::string& attr, const std::string& value);
    // "$" (global catalog) or the domain, then the search description.
    std::string searchMarkerKey(const std::string& filter, const std::string& base, int scope, int sizeLimit);
    // Flushes the cached page markers of the list's search, page 0 up to the
    // last page or the first page without a marker; the index keeps its
    // keys.
    void flushAllMarkers(const vexo::PagedObjectList& list);

    // --- Paged searches (adcachebind_paged.cpp). Flags: 0x1 serve from the
    // search's marker, 0x2 read every page now and store objects and marker,
    // 0x8 never refresh in the background, 0x200 and 0x402 as for fetch.
    // The first page is in result's objects on return; later pages come
    // from nextPage. A call with 0x2 and without 0x1 runs as with both.
    using ADHealingBinding::pagedSearch;
    vexo::PagedObjectList pagedSearch(vexo::PagedObjectList& result, int pageSize, const std::string& filter,
                                      const std::string& base, AttrList attrs, int scope, int sizeLimit,
                                      const vexo::CacheOps& cacheOps, bool allowBackground, bool keepExtendedDN);
    // A "PagingInterrupted" marker of the list's search is cached.
    bool pagingInterrupted(const vexo::PagedObjectList& list);
    // Replaces the list's page by the next one (empty when there is none);
    // directory errors end the paging instead of leaving.
    void nextPage(vexo::PagedObjectList& list, const vexo::CacheOps& cacheOps);

    // --- Fields, in order.
    // The agent that made the binding (not owned; may be null).
    vexo::CacheAgent* agent = nullptr;
    // GCObjectHelper for a global-catalog binding, else ADObjectHelper.
    vexo::BindingObjectHelper* objectHelper = nullptr;
    vexo::BindingMarkerHelper* markerHelper = nullptr;
    // The agent's global-catalog or domain-controller cache (not owned; may
    // be null: nothing is cached then).
    vexo::VexoCache* cache = nullptr;
    // Taken in write mode by the paged search's next-page step.
    ReaderWriterLock pageMarkerLock;
    // Bounds the paged searches that run at once on bindings of their own.
    std::shared_ptr<vexo::Semaphore> pagedSearchSemaphore;

protected:
    // The binding of its own on which one directory paged search runs: same
    // agent, credentials, domain, site, server and GC flag.
    virtual std::unique_ptr<ADCacheBinding> makeSearchBinding();

private:
    // The cache path of pagedSearch: fills result from the marker and
    // answers whether it may be served.
    bool serveFromMarker(vexo::PagedObjectList& result, vexo::ADObject& marker, const std::string& key,
                         AttrList attrs, const vexo::CacheOps& cacheOps, bool keepExtendedDN, vexo::RunQueue* queue);
    // Flushes the marker under a page's key, under the domain binding's
    // pageMarkerLock in write mode.
    void flushPageMarker(const std::string& key);
    // The directory path of pagedSearch.
    void pagedFromDirectory(vexo::PagedObjectList& result, const std::string& key, vexo::ADObject& marker,
                            vexo::Guid& markerGuid, int pageSize, const std::string& filter, const std::string& base,
                            AttrList attrs, int scope, int sizeLimit, const vexo::CacheOps& cacheOps,
                            bool keepExtendedDN, uint32_t attrId);
    // Shared tail of the constructors.
    void init();
    // Merges fresh with base: the plain helper's preserveCachedAttrs with
    // 0x200, else the binding helper's prepare.
    void merge(vexo::ADObject& fresh, vexo::ADObject& base, const vexo::CacheOps& cacheOps);
    // Logs a failed write at the level the controller's writability gives.
    void logWriteFailure(const char* operation, const std::exception& error);
    // The DN suffix of made-up objects: "DC=$" or the domain as a DN.
    std::string madeUpSuffix();

    // Cache operations that do nothing without a cache.
    vexo::ADObject cacheFetch(const vexo::Guid& guid);
    void cacheStore(vexo::ADObject& object);
    void cacheUpdate(vexo::ADObject& object);
    void cacheFlush(vexo::ADObject& object);

    vexo::BindingHelpers* m_helpers = nullptr;
};
