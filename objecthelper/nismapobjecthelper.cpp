#include "objecthelper/nismapobjecthelper.h"

#include <utility>

#include "adobject/entry_value.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

LoggerPtr nisLogger() { return getLogger("base.objecthelper.nismap"); }

constexpr const char* EXPIRES_KEY = "agentrix.cache.expires";
constexpr const char* REFRESH_KEY = "agentrix.cache.refresh";

ADObject none() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

std::shared_ptr<ExtSchema> joinedZoneSchema() { return ZoneHierarchy::instance().getSchema(1); }

bool holdsAttributes(ADObject& entry) { return entry && !(entry.attributes().empty() && entry.serializer() == nullptr); }

// Every map's list; the elements live to exit.
std::list<NisMapAttrList>& allLists()
{
    static std::list<NisMapAttrList> lists;
    return lists;
}

}  // namespace

NisMapObjectHelper::NisMapObjectHelper(std::string objectClass, std::string mapName, int extensionType,
                                       bool caseSensitiveKeys)
    : ObjectHelper(std::string()), m_objectClass(std::move(objectClass)), m_mapName(std::move(mapName)),
      m_extensionType(extensionType), m_caseSensitiveKeys(caseSensitiveKeys)
{
}

NisMapObjectHelper::~NisMapObjectHelper() = default;

int NisMapObjectHelper::getExpirationTime()
{
    const long base = Props().getTime(EXPIRES_KEY, 's', 3600);
    return static_cast<int>(Props().getTime(std::string(EXPIRES_KEY) + "." + m_mapName, 's', static_cast<int>(base)));
}

int NisMapObjectHelper::getRefreshTime()
{
    const long base = Props().getTime(REFRESH_KEY, 's', 5);
    return static_cast<int>(Props().getTime(std::string(REFRESH_KEY) + "." + m_mapName, 's', static_cast<int>(base)));
}

void NisMapObjectHelper::prepare(ADObject& fresh, ADObject&, const CacheOps& cacheOps)
{
    if (!fresh || fresh.attributeExists("_negativeResponse", false) || fresh.attributeExists("_FakeObject", false))
        return;
    fresh["_ExtensionsFilter"] = std::to_string(m_extensionType);
    CacheOps ops = cacheOps;
    // Not caught: a failure leaves "_ExtensionsFilter" for the caller to see.
    ZoneHierarchy::instance().extendObjectByDomain(fresh, ops);
    fresh.removeAttribute("_ExtensionsFilter");
}

ADObject NisMapObjectHelper::findNSSObjectByName(const std::string& key, const CacheOps& cacheOps)
{
    try {
        std::shared_ptr<ExtSchema> schema = joinedZoneSchema();
        CacheOps ops = cacheOps;
        ADObject entry = schema->findByUnixName(m_caseSensitiveKeys ? key : toLower(key), m_objectClass, ops);
        if (entry && m_caseSensitiveKeys && entryValue(entry, "description") != key)
            return none();
        return entry;
    } catch (const VEXOException&) {
        return none();
    }
}

ADObjectList NisMapObjectHelper::findNSSObjectsByKeyValue(const std::string& key, const NssKeyValues& keyValues,
                                                          const CacheOps& cacheOps)
{
    ADObjectList result;
    try {
        CacheOps ops = cacheOps;
        ADObjectList found =
            joinedZoneSchema()->findByNssKeyValue(key, keyValues, m_objectClass, ops, m_caseSensitiveKeys);
        if (found)
            result = found;
    } catch (const VEXOException&) {
    }
    return result;
}

ADObject NisMapObjectHelper::findNSSObjectByKeyValue(const std::string& key, const NssKeyValues& keyValues,
                                                     const CacheOps& cacheOps)
{
    ADObject result = none();
    try {
        ADObjectList found = findNSSObjectsByKeyValue(key, keyValues, cacheOps);
        if (!found || found->empty())
            return result;
        result = found->front();
        const LoggerPtr logger = nisLogger();
        if (found->size() >= 2) {
            for (ADObject& entry : *found)
                VEXO_LOG(logger, Logger::DEBUG, "Duplicated nis items %s", entryValue(entry, "_dn").c_str());
        }
        VEXO_LOG(logger, Logger::DEBUG, "Returned the first item %s", entryValue(result, "_dn").c_str());
    } catch (const VEXOException&) {
    }
    return result;
}

ADObject NisMapObjectHelper::findNSSObjectByAttr(const std::string& key, const std::string& attr,
                                                 const std::string& value, const CacheOps& cacheOps)
{
    try {
        return findNSSObjectByKeyValue(key, NssKeyValues{{attr, value}}, cacheOps);
    } catch (const VEXOException&) {
        return none();
    }
}

ADObject NisMapObjectHelper::findNSSObjectByNameOrAlias(const std::string& value, const std::string& nameAttr,
                                                        const std::string& aliasAttr, const CacheOps& cacheOps)
{
    ADObject found = findNSSObjectByAttr(std::string(), nameAttr, value, cacheOps);
    if (holdsAttributes(found))
        return found;
    VEXO_LOG(nisLogger(), Logger::DEBUG, "name '%s' not found in attr '%s'. Try in attr '%s' ...", value.c_str(),
             nameAttr.c_str(), aliasAttr.c_str());
    return findNSSObjectByAttr(std::string(), aliasAttr, value, cacheOps);
}

ADObject NisMapObjectHelper::findNSSObjectByValue(const std::string& attr, const std::string& value,
                                                  const CacheOps& cacheOps)
{
    try {
        CacheOps ops = cacheOps;
        return joinedZoneSchema()->findByNssValue(attr, value, m_objectClass, ops, m_caseSensitiveKeys);
    } catch (const VEXOException&) {
        return none();
    }
}

void NisMapObjectHelper::buildAttrList(NisMapAttrList& list, const std::string& objectClass,
                                       const std::string& customCategory)
{
    {
        Lock lock(helperMutex());
        if (list.current)
            return;
    }
    // The hierarchy's mutex is never taken under the object-helper mutex.
    std::vector<const char*> schemaNames;
    joinedZoneSchema()->addAttributes(objectClass, schemaNames);

    Lock lock(helperMutex());
    if (list.current)
        return;
    std::vector<const char*> names;
    for (const char* const* base = baseAttrList(); *base != nullptr; ++base)
        names.push_back(*base);
    names.insert(names.end(), schemaNames.begin(), schemaNames.end());
    addCustomAttributes(names, customCategory);
    names.push_back(nullptr);
    list.arrays.push_back(std::move(names));
    list.current = true;
}

const char* const* NisMapObjectHelper::attrListOf(NisMapAttrList& list, const std::string& objectClass,
                                                  const std::string& customCategory)
{
    buildAttrList(list, objectClass, customCategory);
    Lock lock(helperMutex());
    return list.arrays.back().data();
}

NisMapAttrList& NisMapObjectHelper::makeList()
{
    Lock lock(helperMutex());
    return allLists().emplace_back();
}

void NisMapObjectHelper::retire(NisMapAttrList& list)
{
    Lock lock(helperMutex());
    list.current = false;
}

void NisMapObjectHelper::resetAttrLists()
{
    Lock lock(helperMutex());
    for (NisMapAttrList& list : allLists())
        list.current = false;
}

}  // namespace vexo
