#include "objecthelper/computeroh.h"

#include <cstdio>

#include "adobject/entry_value.h"
#include "binding/dnhelpers.h"
#include "cache/adcachebind.h"
#include "objecthelper/extschema.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/no_object.h"
#include "objecthelper/zonehier.h"
#include "runtime/log.h"
#include "runtime/ulkexcept.h"
#include "wire/sid.h"

namespace vexo {

namespace {

constexpr int COMPUTER_EXTENSION = 2;
constexpr int ZONE_EXTENSION = 26;
constexpr int LDAP_NO_SUCH_OBJECT = 32;
constexpr std::size_t CHARS_PER_SID = 100;

LoggerPtr computerLogger() { return getLogger("base.objecthelper.computer"); }

using objecthelper_detail::noObject;

}  // namespace

ComputerObjectHelper& ComputerObjectHelper::instance() { return helperSingleton<ComputerObjectHelper>(); }

int ComputerObjectHelper::getExpirationTime() { return expireAgeWithSuffix(".computer"); }

int ComputerObjectHelper::getRefreshTime() { return refreshAgeWithSuffix(".computer"); }

void ComputerObjectHelper::prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps)
{
    if (fresh && fresh.attributeExists("_negativeResponse", true))
        return;
    fresh["_ExtensionsFilter"] = COMPUTER_EXTENSION;
    CacheOps ops = cacheOps;
    ZoneHierarchy::instance().extendObjectByDomain(fresh, ops);
    fresh.removeAttribute("_ExtensionsFilter");
    ObjectHelper::prepare(fresh, cached, cacheOps);
    try {
        UserObjectHelper::prepare(fresh, cached, cacheOps);
    } catch (const LDAPException& e) {
        if (e.rc() != LDAP_NO_SUCH_OBJECT)
            throw;
    }
}

ADObject ComputerObjectHelper::addExtendedObject(ADObject& object, Binding& binding)
{
    const std::string zoneGuid = entryValue(object, "_ZoneGuid");
    if (zoneGuid.empty())
        return noObject();
    std::shared_ptr<ExtSchema> schema = ZoneHierarchy::instance().getSchema(1, binding);
    const std::string schemaGuid = schema->getZoneGuid();
    if (schemaGuid != zoneGuid) {
        if (!schemaGuid.empty()) {
            char message[256];
            std::snprintf(message, sizeof message, "zone mismatch between computer object and schema: %s != %s",
                          zoneGuid.c_str(), schemaGuid.c_str());
            throw BadDataException(__FILE__, __LINE__, message, 0);
        }
        schema->setZoneGuid(zoneGuid, true);
    }
    object["_ExtensionsFilter"] = COMPUTER_EXTENSION;
    ADObject result = noObject();
    try {
        result = schema->addExtendedObject(object, binding, 0);
    } catch (...) {
        object.removeAttribute("_ExtensionsFilter");
        throw;
    }
    object.removeAttribute("_ExtensionsFilter");
    return result;
}

ADObject ComputerObjectHelper::findComputerByName(const std::string& name, CacheOps& cacheOps)
{
    HelperAgent* agent = helperAgent();
    if (agent == nullptr)
        return noObject();
    ADObject found = noObject();
    if ((cacheOps & CACHE_OPS_READ) != 0) {
        const Guid guid = UserObjectHelper::indexOf(name);
        if (!guid.isNull()) {
            ADObject byGuid = agent->find(guid, attrList(), cacheOps);
            if (!isEmptyObject(byGuid) && entryValue(byGuid, "sAMAccountName") == name)
                return byGuid;
        }
    }
    try {
        found = agent->findObject(name, "Computer", false, cacheOps);
    } catch (const VEXOException& e) {
        VEXO_LOG(computerLogger(), Logger::DEBUG, "Find Object computer (%s) failed:", e.what());
        return noObject();
    }
    if (isEmptyObject(found) && (cacheOps & CACHE_OPS_READ) != 0 && (cacheOps & CACHE_OPS_WRITE) != 0) {
        if (ADCacheBinding* binding = agent->agentCacheBinding())
            return binding->storeNegative("Computer", "sAMAccountName", name);
    }
    return found;
}

std::string ComputerObjectHelper::computerFilter(const std::vector<std::string>& sids)
{
    std::string filter;
    filter.reserve(CHARS_PER_SID * sids.size() + 32);
    filter = "(&(objectCategory=Computer)";
    const bool many = sids.size() >= 2;
    if (many)
        filter += "(|";
    for (const std::string& text : sids) {
        const SID sid(text);
        if (sid.isNull()) {
            VEXO_LOG(computerLogger(), Logger::DEBUG, "Unexpected DN passed to getComputerObjects() : %s",
                     text.c_str());
            continue;
        }
        filter += "(objectSID=" + sid.toEscapedString() + ")";
    }
    if (many)
        filter += ")";
    filter += ")";
    return filter;
}

ADObjectList ComputerObjectHelper::getComputerObjects(const std::vector<std::string>& sids, ADCacheBinding& binding)
{
    constexpr int SUBTREE = 2;
    return binding.search(computerFilter(sids), "", attrList(), SUBTREE, 0, CacheOps{CACHE_OPS_DEFAULT}, false,
                          false);
}

ADObject ComputerObjectHelper::getZoneContainer(ADObject& extension, Binding& binding)
{
    const std::string extensionDN = entryValue(extension, "_dn");
    std::string dn = extensionDN;
    for (;;) {
        try {
            dn = getParentDN(dn);
        } catch (const VEXOException& e) {
            VEXO_LOG(computerLogger(), Logger::WARN,
                     "Unable to determine zone container for computer extension %s (error finding parent for "
                     "'%s':%s)!",
                     extensionDN.c_str(), dn.c_str(), e.what());
            throw ZoneNotFoundException(__FILE__, __LINE__,
                                        "Cannot find Felstrand zone for extension object " + extensionDN + ".", 0);
        }
        try {
            ADObject zone = binding.fetch(dn, getZoneObjectAttrs(), "(objectclass=*)", false);
            if (entryValue(zone, "displayName").rfind("$VexoZoneVersion", 0) != 0)
                continue;
            VEXO_LOG(computerLogger(), Logger::DEBUG, "Found zone container %s", entryValue(zone, "_dn").c_str());
            zone["_ExtensionsFilter"] = ZONE_EXTENSION;
            ZoneHierarchy::instance().getSchema(1, binding)->applyExtension(zone, zone);
            zone.removeAttribute("_ExtensionsFilter");
            checkNullObject(zone);
            zone["_ZoneGuid"] = guidToHex(zone.getGuid().bytes());
            return zone;
        } catch (const LDAPException& e) {
            VEXO_LOG(computerLogger(), Logger::WARN, "Caught LDAPException while searching for zone guid: %s",
                     e.what());
        }
    }
}

ADObject ComputerObjectHelper::packVEXOData4Target(ADObject& object)
{
    if (const std::shared_ptr<ExtSchema> schema = ZoneHierarchy::instance().getSchema(1))
        return schema->packVEXOData4Target(object);
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

void ComputerObjectHelper::updateSecDesc4Extension(Binding& binding, ADObject& computer, ADObject& extension)
{
    ZoneHierarchy::instance().getSchema(1, binding)->updateSecDesc4Extension(&binding, computer, extension);
}

void ComputerObjectHelper::loadTargetAttributes(ADObject& object)
{
    if (const std::shared_ptr<ExtSchema> schema = ZoneHierarchy::instance().getSchema(1))
        schema->loadTargetAttributes(object);
}

}  // namespace vexo
