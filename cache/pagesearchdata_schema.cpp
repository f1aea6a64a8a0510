// The zone-schema iterators: the zone objects of one kind over every domain
// of a schema's enumeration and, with allZones, over the deeper zone levels.
#include "cache/pagesearchdata.h"

#include "binding/ldapbind.h"
#include "cache/null_object.h"
#include "runtime/error_util.h"
#include "runtime/log.h"

namespace vexo {

namespace {

constexpr CacheOps kSchemaOps = CACHE_OPS_DEFAULT;
constexpr int kSubtree = 2;
constexpr int kCollectLimit = 1000;

const LoggerPtr& pagedDataLogger()
{
    static thread_local const LoggerPtr logger = getLogger("base.pagedsearchdata");
    return logger;
}

using cache_detail::nullObject;

// The category given to getEnumerationObject: empty for the types that
// have no kind.
std::string enumerationCategory(DSObjectType type)
{
    if (type == DS_NONE || type >= DS_ANY || type < 0)
        return {};
    return cacheCategoryName(type);
}

std::string valueOrEmpty(const std::string& name, const std::string& text)
{
    try {
        return extractAttributeValue(name, text);
    } catch (const std::exception&) {
        return {};
    }
}

std::string baseOf(EnumerationSchema* schema, DSObjectType type, const std::string& mapFilter, int domainIndex)
{
    if (type == DS_AUTOMOUNT) {
        std::string map = valueOrEmpty("ou", mapFilter);
        if (map.empty())
            map = valueOrEmpty("cn", mapFilter);
        if (!map.empty())
            return schema->containerName("automount", map);
    }
    return schema->getEnumerationBase(type, domainIndex);
}

// A schema without a binding for the domain (no agent) has no more
// domains.
ADCacheBinding* enumerationBinding(EnumerationSchema* schema, int domainIndex, DSObjectType type)
{
    ADCacheBinding* binding = schema->getEnumerationBind(domainIndex, type);
    if (binding == nullptr)
        throw DomainNotFoundException(__FILE__, __LINE__, "no enumeration binding", 0);
    return binding;
}

}  // namespace

ISchemaLdapSearchData::ISchemaLdapSearchData(EnumerationSchema* schemaArg, const std::string& filterArg,
                                             const std::string& depthAttributeArg,
                                             const std::string& depthOperatorArg, int depthValueArg,
                                             DSObjectType objectTypeArg, int maxObjectCountArg,
                                             const std::string& keyAttributeArg, const std::string& mapFilterArg,
                                             const std::string& searchFilterArg, bool allZonesArg)
    : schema(schemaArg),
      filter(filterArg),
      depthAttribute(depthAttributeArg),
      depthOperator(depthOperatorArg),
      depthValue(depthValueArg),
      objectType(objectTypeArg),
      maxObjectCount(maxObjectCountArg),
      keyAttribute(keyAttributeArg),
      mapFilter(mapFilterArg),
      searchFilter(searchFilterArg),
      allZones(allZonesArg)
{
}

ISchemaLdapSearchData::~ISchemaLdapSearchData() = default;

std::string ISchemaLdapSearchData::searchBase() { return baseOf(schema, objectType, mapFilter, domainIndex); }

bool ISchemaLdapSearchData::depthMatches(ADObject& zoneObject)
{
    if (depthAttribute.empty())
        return true;
    if (!zoneObject.attributeExists(depthAttribute, false))
        return false;
    const int value = getIntAttr(zoneObject, depthAttribute, 0);
    if (depthOperator == ">")
        return value > depthValue;
    if (depthOperator == "<")
        return value < depthValue;
    if (depthOperator == ">=")
        return value >= depthValue;
    if (depthOperator == "<=")
        return value <= depthValue;
    return false;
}

bool ISchemaLdapSearchData::nextZoneLevel()
{
    if (!allZones)
        return false;
    EnumerationSource& source = enumerationSource();
    const int level = source.zoneLevelOf(schema);
    const int last = source.zoneLevelOf(nullptr);
    if (level < 0 || level >= last)
        return false;
    EnumerationSchema* deeper = source.schemaAt(level + 1);
    if (deeper == nullptr)
        return false;
    schema = deeper;
    domainIndex = 0;
    const SchemaSearchFilter next = schema->transformSchemaSearchFilter(keyAttribute, mapFilter, searchFilter);
    filter = next.filter;
    depthAttribute = next.depthAttribute;
    depthValue = next.depthValue;
    depthOperator = next.depthOperator;
    objectType = next.objectType;
    VEXO_LOG(pagedDataLogger(), Logger::DEBUG, "nextObject new search at next zone depth: %d", level + 1);
    return true;
}

SchemaLdapPagedSearchData::SchemaLdapPagedSearchData(EnumerationSchema* schemaArg, int pageSize,
                                                     const std::string& filterArg,
                                                     const std::string& depthAttributeArg,
                                                     const std::string& depthOperatorArg, int depthValueArg,
                                                     DSObjectType objectTypeArg, int maxObjectCountArg,
                                                     const std::string& keyAttributeArg,
                                                     const std::string& mapFilterArg,
                                                     const std::string& searchFilterArg, bool allZonesArg)
    : LdapPagedSearchData2(ADObjectList()),
      ISchemaLdapSearchData(schemaArg, filterArg, depthAttributeArg, depthOperatorArg, depthValueArg, objectTypeArg,
                            maxObjectCountArg, keyAttributeArg, mapFilterArg, searchFilterArg, allZonesArg),
      m_pageSize(pageSize)
{
    VEXO_LOG(pagedDataLogger(), Logger::DEBUG, "SchemaLdapPagedSearchData  maxObjectCount %d ", maxObjectCount);
    // A domain that fails is passed over like any later one.
    try {
        startSearch();
    } catch (const DomainNotFoundException&) {
        throw;
    } catch (const VEXOException& error) {
        VEXO_LOG(pagedDataLogger(), Logger::WARN, "nextObject got exception '%s' -- moving to next domain",
                 error.what());
    }
}

SchemaLdapPagedSearchData::SchemaLdapPagedSearchData(EnumerationSchema* schemaArg, const std::string& filterArg,
                                                     DSObjectType objectTypeArg, int maxObjectCountArg,
                                                     bool allZonesArg, const ADObjectList& objects)
    : LdapPagedSearchData2(objects),
      ISchemaLdapSearchData(schemaArg, filterArg, "", "", 0, objectTypeArg, maxObjectCountArg, "", "", "",
                            allZonesArg)
{
}

SchemaLdapPagedSearchData::~SchemaLdapPagedSearchData() = default;

void SchemaLdapPagedSearchData::startSearch()
{
    ADCacheBinding* next = enumerationBinding(schema, domainIndex, objectType);
    binding = next;
    const CacheOps ops = kSchemaOps;
    newSearch(m_pageSize, next, filter, searchBase(), schema->getEnumerationAttrs(objectType), kSubtree, 0, ops);
}

bool SchemaLdapPagedSearchData::nextDomain()
{
    for (;;) {
        ++domainIndex;
        try {
            startSearch();
            return true;
        } catch (const DomainNotFoundException&) {
            if (!nextZoneLevel())
                return false;
            // The loop starts the new level at its first domain.
            domainIndex = -1;
        } catch (const VEXOException& error) {
            VEXO_LOG(pagedDataLogger(), Logger::WARN, "nextObject got exception '%s' -- moving to next domain",
                     error.what());
        }
    }
}

ADObject SchemaLdapPagedSearchData::nextObject()
{
    for (;;) {
        if (maxObjectCount > 0 && returnedCount >= maxObjectCount) {
            VEXO_LOG(pagedDataLogger(), Logger::DEBUG, "%s", "SchemaLdapPagedSearchData object count exceeded");
            return nullObject();
        }
        ADObject object = LdapPagedSearchData2::nextObject();
        if (!object) {
            if (!nextDomain())
                return nullObject();
            continue;
        }
        ADObject zone = nullObject();
        try {
            zone = schema->getEnumerationObject(object, enumerationCategory(objectType), kSchemaOps);
        } catch (const VEXOException& error) {
            VEXO_LOG(pagedDataLogger(), Logger::DEBUG, "Skipping orphan object: %s", error.what());
            continue;
        }
        if (!zone)
            continue;
        const std::string guid = zone.getGuid().toHex();
        if (allZones && returnedGuids.count(guid) != 0)
            continue;
        if (!depthMatches(zone))
            continue;
        returnedGuids.insert(guid);
        ++returnedCount;
        return zone;
    }
}

SchemaLdapSearchData::SchemaLdapSearchData(EnumerationSchema* schemaArg, const std::string& filterArg,
                                           const std::string& depthAttributeArg, const std::string& depthOperatorArg,
                                           int depthValueArg, DSObjectType objectTypeArg,
                                           const std::string& keyAttributeArg, const std::string& mapFilterArg,
                                           const std::string& searchFilterArg, bool allZonesArg)
    : ISchemaLdapSearchData(schemaArg, filterArg, depthAttributeArg, depthOperatorArg, depthValueArg, objectTypeArg,
                            -1, keyAttributeArg, mapFilterArg, searchFilterArg, allZonesArg),
      LdapPagedSearchData(ADObjectList())
{
    const std::string category = enumerationCategory(objectType);
    for (;;) {
        try {
            ADCacheBinding* searchBinding = enumerationBinding(schema, domainIndex, objectType);
            const CacheOps ops = kSchemaOps;
            const ADObjectList found = searchBinding->search(filter, searchBase(), schema->getEnumerationAttrs(objectType),
                                                             kSubtree, kCollectLimit, ops, false, false);
            const int level = allZones ? enumerationSource().zoneLevelOf(schema) : 0;
            for (ADObject object : *found) {
                ADObject zone = nullObject();
                try {
                    zone = schema->getEnumerationObject(object, category, ops);
                } catch (const VEXOException& error) {
                    VEXO_LOG(pagedDataLogger(), Logger::DEBUG, "Skipping orphan object: %s", error.what());
                    continue;
                }
                if (!zone)
                    continue;
                if (allZones && getIntAttr(zone, "_depth", -1) != level)
                    continue;
                if (!depthMatches(zone))
                    continue;
                list->objects->push_back(zone);
            }
            ++domainIndex;
        } catch (const DomainNotFoundException&) {
            if (!nextZoneLevel())
                break;
        } catch (const VEXOException& error) {
            VEXO_LOG(pagedDataLogger(), Logger::WARN, "nextObject got exception '%s' -- moving to next domain",
                     error.what());
            ++domainIndex;
        }
    }
    cursor = list->objects->begin();
}

SchemaLdapSearchData::~SchemaLdapSearchData() = default;

ADObject SchemaLdapSearchData::nextObject()
{
    accessTime = std::time(nullptr);
    if (cursor == list->objects->end())
        return nullObject();
    return *cursor++;
}

}  // namespace vexo
