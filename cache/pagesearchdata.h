// Paged searches of a caching binding kept as objects between calls: the
// iterators walk a result object by object and ask for the next page when
// the current one is used up; the zone-schema iterators walk the zone
// objects of one kind over every domain (and zone level) of a schema.
// Each iterator is used by one thread at a time.
#pragma once

#include "adobject/adobject.h"
#include "cache/adcachebind.h"
#include "cache/cacheops.h"
#include "cache/enumeration_source.h"

#include <ctime>
#include <set>
#include <string>

namespace vexo {

class LdapPagedSearchData {
public:
    // Runs the binding's pagedSearch (background allowed), so the first page
    // is read, or taken from the cache, here; its failures leave.
    LdapPagedSearchData(int pageSize, ADCacheBinding* binding, const std::string& filter, const std::string& base,
                        const char* const* attrs, int scope, int sizeLimit, const CacheOps& cacheOps,
                        bool ownsBinding, bool keepExtendedDN);
    // Over given objects: no binding, one page, the last.
    explicit LdapPagedSearchData(const ADObjectList& objects);
    // Frees attrs, deletes an owned binding, releases the list (which ends
    // an open directory search and gives back a dedicated binding's unit).
    virtual ~LdapPagedSearchData();
    LdapPagedSearchData(const LdapPagedSearchData&) = delete;
    LdapPagedSearchData& operator=(const LdapPagedSearchData&) = delete;

    time_t lastAccessTime() const noexcept { return accessTime; }
    // Keeps a copy (null for an array of only the terminator).
    void setAttrs(const char* const* newAttrs);
    // The list's whole current page (the next one when it is empty and more
    // follow); the list keeps an empty page.
    ADObjectList takePage();

    ADCacheBinding* binding = nullptr;
    bool ownsBinding = false;
    PagedObjectList list;
    char** attrs = nullptr;
    time_t accessTime = 0;
    CacheOps cacheOps = CACHE_OPS_DEFAULT;
};

class LdapPagedSearchData1 : public LdapPagedSearchData {
public:
    LdapPagedSearchData1(int pageSize, ADCacheBinding* binding, const std::string& filter, const std::string& base,
                         const char* const* attrs, int scope, int sizeLimit, const CacheOps& cacheOps);
    ~LdapPagedSearchData1() override;
};

class LdapPagedSearchData2 : public LdapPagedSearchData {
public:
    LdapPagedSearchData2(int pageSize, ADCacheBinding* binding, const std::string& filter, const std::string& base,
                         const char* const* attrs, int scope, int sizeLimit, const CacheOps& cacheOps);
    LdapPagedSearchData2(int pageSize, ADCacheBinding* binding, const std::string& filter, const std::string& base,
                         const char* const* attrs, int scope, int sizeLimit, const CacheOps& cacheOps,
                         bool ownsBinding, bool keepExtendedDN);
    explicit LdapPagedSearchData2(const ADObjectList& objects);
    ~LdapPagedSearchData2() override;

    // The next object, the null object at the end.
    virtual ADObject nextObject();
    // A new search on binding (the binding field is left as it is).
    void newSearch(int pageSize, ADCacheBinding* searchBinding, const std::string& filter, const std::string& base,
                   const char* const* searchAttrs, int scope, int sizeLimit, const CacheOps& searchOps);

    ADObjectList pageObjects{nullptr};
    ADObjectListImpl::iterator cursor;
    int objectCount = 0;

private:
    void takeListPage();
};

// What both zone-schema iterators hold.
class ISchemaLdapSearchData {
public:
    virtual ~ISchemaLdapSearchData();
    virtual ADObject nextObject() = 0;

    EnumerationSchema* schema = nullptr;
    std::string filter;
    int domainIndex = 0;
    std::string depthAttribute;
    std::string depthOperator;
    int depthValue = 0;
    DSObjectType objectType = DS_ANY;
    int maxObjectCount = -1;
    std::string keyAttribute;
    std::string mapFilter;
    std::string searchFilter;
    bool allZones = false;

protected:
    ISchemaLdapSearchData(EnumerationSchema* schema, const std::string& filter, const std::string& depthAttribute,
                          const std::string& depthOperator, int depthValue, DSObjectType objectType,
                          int maxObjectCount, const std::string& keyAttribute, const std::string& mapFilter,
                          const std::string& searchFilter, bool allZones);
    // The search base of the current domain (automount entries: the map's
    // container).
    std::string searchBase();
    // The depth rule: no attribute set, or the object's value compares true.
    bool depthMatches(ADObject& zoneObject);
    // Moves to the next zone level's schema with allZones; false when there
    // is none.
    bool nextZoneLevel();
};

// Pages lazily; stops after maxObjectCount objects (0 or less: no limit).
class SchemaLdapPagedSearchData : public LdapPagedSearchData2, public ISchemaLdapSearchData {
public:
    SchemaLdapPagedSearchData(EnumerationSchema* schema, int pageSize, const std::string& filter,
                              const std::string& depthAttribute, const std::string& depthOperator, int depthValue,
                              DSObjectType objectType, int maxObjectCount, const std::string& keyAttribute,
                              const std::string& mapFilter, const std::string& searchFilter, bool allZones);
    SchemaLdapPagedSearchData(EnumerationSchema* schema, const std::string& filter, DSObjectType objectType,
                              int maxObjectCount, bool allZones, const ADObjectList& objects);
    ~SchemaLdapPagedSearchData() override;

    ADObject nextObject() override;

    std::set<std::string> returnedGuids;
    int returnedCount = 0;

private:
    // Starts the search of the current domain.
    void startSearch();
    // Starts the search of the next domain (or zone level); false at the end.
    bool nextDomain();
    int m_pageSize = 0;
};

// Collects the whole result (size limit 1000 per domain) at construction.
class SchemaLdapSearchData : public ISchemaLdapSearchData, public LdapPagedSearchData {
public:
    SchemaLdapSearchData(EnumerationSchema* schema, const std::string& filter, const std::string& depthAttribute,
                         const std::string& depthOperator, int depthValue, DSObjectType objectType,
                         const std::string& keyAttribute, const std::string& mapFilter,
                         const std::string& searchFilter, bool allZones);
    ~SchemaLdapSearchData() override;

    ADObject nextObject() override;

    ADObjectListImpl::iterator cursor;
};

}  // namespace vexo
