#include "objecthelper/nismapobjecthelper.h"

#include <utility>

#include "adobject/entry_value.h"
#include "objecthelper/categories.h"
#include "objecthelper/joined_zone_schema.h"
#include "objecthelper/no_object.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

LoggerPtr nisLogger() { return getLogger("base.objecthelper.nismap"); }

using objecthelper_detail::noObject;

using objecthelper_detail::joinedZoneSchema;

}  // namespace

NisMapObjectHelper::NisMapObjectHelper(std::string objectClass, std::string mapName, int extensionType,
                                       bool caseSensitiveKeys)
    : ObjectHelper(std::string()), m_objectClass(std::move(objectClass)), m_mapName(std::move(mapName)),
      m_extensionType(extensionType), m_caseSensitiveKeys(caseSensitiveKeys)
{
}

NisMapObjectHelper::~NisMapObjectHelper() = default;

int NisMapObjectHelper::getExpirationTime() { return expireAgeWithSuffix("." + m_mapName); }

int NisMapObjectHelper::getRefreshTime() { return refreshAgeWithSuffix("." + m_mapName); }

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
    ADObject result = noObject();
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

ADObject NisMapObjectHelper::findNSSObjectByNameOrAlias(const std::string& value, const std::string& nameAttr,
                                                        const std::string& aliasAttr, const CacheOps& cacheOps)
{
    ADObject found = findNSSObjectByAttr(std::string(), nameAttr, value, cacheOps);
    if (!isEmptyObject(found))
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
        return noObject();
    }
}

NisMapObjectHelper* nisMapHelperFor(const std::string& objectClass)
{
    return dynamic_cast<NisMapObjectHelper*>(helperForCategory(objectClass));
}

}  // namespace vexo
