// The paged-search iterators over a caching binding's paged search.
#include "cache/pagesearchdata.h"

#include "binding/ldapbind.h"
#include "cache/bgpagedsearch.h"
#include "cache/null_object.h"

#include <boost/make_shared.hpp>

namespace vexo {

namespace {

// Further pages are asked for with read, write and USN check.
constexpr CacheOps kPageOps = CACHE_OPS_DEFAULT;

using cache_detail::nullObject;

}  // namespace

LdapPagedSearchData::LdapPagedSearchData(int pageSize, ADCacheBinding* bindingArg, const std::string& filter,
                                         const std::string& base, const char* const* attrsArg, int scope,
                                         int sizeLimit, const CacheOps& cacheOpsArg, bool ownsBindingArg,
                                         bool keepExtendedDN)
    : binding(bindingArg), ownsBinding(ownsBindingArg)
{
    binding->pagedSearch(list, pageSize, filter, base, attrsArg, scope, sizeLimit, cacheOpsArg, true, keepExtendedDN);
    attrs = dupStringArray(attrsArg);
    accessTime = std::time(nullptr);
    cacheOps = cacheOpsArg;
}

LdapPagedSearchData::LdapPagedSearchData(const ADObjectList& objects)
{
    list = boost::make_shared<PagedObjectListImpl>(nullptr, "", "", nullptr, 2, 0, 0, false);
    PagedObjectListImpl::init();
    list->objects = objects;
    list->lastPage = true;
    accessTime = std::time(nullptr);
    cacheOps = kPageOps;
}

LdapPagedSearchData::~LdapPagedSearchData()
{
    freeStringArray(attrs);
    attrs = nullptr;
    // The list may end its search on the binding: it goes first.
    list.reset();
    if (ownsBinding && binding != nullptr)
        delete binding;
}

void LdapPagedSearchData::setAttrs(const char* const* newAttrs)
{
    char** copy = dupStringArray(newAttrs);
    freeStringArray(attrs);
    attrs = copy;
}

ADObjectList LdapPagedSearchData::takePage()
{
    accessTime = std::time(nullptr);
    for (;;) {
        ADObjectList page = list->objects;
        list->objects = ADObjectList();
        if (page && !page->empty())
            return page;
        if (list->lastPage || binding == nullptr)
            return list->objects;
        binding->nextPage(list, kPageOps);
    }
}

LdapPagedSearchData1::LdapPagedSearchData1(int pageSize, ADCacheBinding* binding, const std::string& filter,
                                           const std::string& base, const char* const* attrs, int scope,
                                           int sizeLimit, const CacheOps& cacheOps)
    : LdapPagedSearchData(pageSize, binding, filter, base, attrs, scope, sizeLimit, cacheOps, false, false)
{
}

LdapPagedSearchData1::~LdapPagedSearchData1() = default;

LdapPagedSearchData2::LdapPagedSearchData2(int pageSize, ADCacheBinding* binding, const std::string& filter,
                                           const std::string& base, const char* const* attrs, int scope,
                                           int sizeLimit, const CacheOps& cacheOps)
    : LdapPagedSearchData2(pageSize, binding, filter, base, attrs, scope, sizeLimit, cacheOps, false, false)
{
}

LdapPagedSearchData2::LdapPagedSearchData2(int pageSize, ADCacheBinding* binding, const std::string& filter,
                                           const std::string& base, const char* const* attrs, int scope,
                                           int sizeLimit, const CacheOps& cacheOps, bool ownsBinding,
                                           bool keepExtendedDN)
    : LdapPagedSearchData(pageSize, binding, filter, base, attrs, scope, sizeLimit, cacheOps, ownsBinding,
                          keepExtendedDN)
{
    objectCount = 0;
    takeListPage();
}

LdapPagedSearchData2::LdapPagedSearchData2(const ADObjectList& objects) : LdapPagedSearchData(objects)
{
    takeListPage();
}

LdapPagedSearchData2::~LdapPagedSearchData2() { pageObjects = ADObjectList(nullptr); }

void LdapPagedSearchData2::takeListPage()
{
    if (!list->objects)
        list->objects = ADObjectList();
    pageObjects = list->objects;
    cursor = pageObjects->begin();
    objectCount += static_cast<int>(pageObjects->size());
}

ADObject LdapPagedSearchData2::nextObject()
{
    accessTime = std::time(nullptr);
    if (cursor == pageObjects->end()) {
        if (list->lastPage || binding == nullptr)
            return nullObject();
        // A list the cache serves goes on past a page whose objects were all
        // flushed; a server may send empty pages without end.
        const bool servedByCache = list->cookie == PagedObjectListImpl::CACHE_COOKIE;
        do {
            binding->nextPage(list, kPageOps);
            takeListPage();
        } while (pageObjects->empty() && servedByCache && !list->guidQueue.empty() && list->pageSize > 0);
        if (pageObjects->empty())
            return nullObject();
    }
    return *cursor++;
}

void LdapPagedSearchData2::newSearch(int pageSize, ADCacheBinding* searchBinding, const std::string& filter,
                                     const std::string& base, const char* const* searchAttrs, int scope,
                                     int sizeLimit, const CacheOps& searchOps)
{
    // A search that fails leaves the finished list in place, not a half-made
    // one that would be read again.
    PagedObjectList fresh;
    searchBinding->pagedSearch(fresh, pageSize, filter, base, searchAttrs, scope, sizeLimit, searchOps, true, false);
    list = fresh;
    objectCount = 0;
    takeListPage();
}

}  // namespace vexo
