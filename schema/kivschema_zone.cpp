// Where a standard zone keeps its data: the zone object's DN, found by its
// GUID in the global catalog (a domain controller and the "zonename"
// setting as fall-backs), the container of each category below it, the
// first zone level that holds a NIS map, and the zone of an extension
// object found by walking up from it.
#include "schema/kivschema.h"

#include <map>
#include <mutex>

#include "adobject/entry_value.h"
#include "binding/adbinding.h"
#include "binding/adhealingbind.h"
#include "binding/dnhelpers.h"
#include "cache/adcachebind.h"
#include "objecthelper/containeroh.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/fips.h"
#include "runtime/log.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "schema/kivschema_maps.h"
#include "schema/schema_loggers.h"
#include "schema/search_terms.h"
#include "wire/dn.h"
#include "wire/guid.h"

#include <krb5/krb5.h>
#include <ldap.h>

namespace vexo {

namespace {

using schema::kivLogger;

constexpr CacheOps ZONE_LOOKUP_OPS = 11;
constexpr CacheOps NIS_PROBE_OPS = 7;
using schema::ANY_OBJECT;
const char* const DISPLAY_NAME_ONLY[] = {"displayName", nullptr};
using schema::MINIMAL_ATTRS;

// The containers of the plain categories.
const std::map<std::string, std::string>& plainContainers()
{
    static const std::map<std::string, std::string> table{
        {"Person", "CN=Users,"},           {"user", "CN=Users,"},           {"Group", "CN=Groups,"},
        {"Computer", "CN=Computers,"},     {"LocalUser", "CN=LocalUsers,"}, {"LocalGroup", "CN=LocalGroups,"},
    };
    return table;
}

// The extension objects' DN -> zone GUID, for the process.
struct ZoneGuidCache {
    std::recursive_mutex mutex;
    std::map<std::string, std::string> byDN;
};

ZoneGuidCache& zoneGuidCache()
{
    static ZoneGuidCache cache;
    return cache;
}

std::string guidDN(const std::string& guidText) { return guidToExtendedDN(guidFromString(guidText)); }

ADObject readThrough(Binding* binding, const std::string& dn, Binding::AttrList attrs, CacheOps ops)
{
    if (auto* cached = dynamic_cast<ADCacheBinding*>(binding))
        return cached->fetch(dn, attrs, ANY_OBJECT, ops, false);
    return binding->fetch(dn, attrs, ANY_OBJECT, false);
}

// The category of an enumerated type; "" for DS_NONE and beyond the maps.
std::string categoryOfType(DSObjectType type)
{
    if (type == DS_NONE || type < DS_USER || type > DS_AUTOMOUNT_MAP)
        return std::string();
    return cacheCategoryName(type);
}

}  // namespace

void KIVSchema::setZoneGuid(const std::string& guid, bool clearZoneDN)
{
    ExtSchema::setZoneGuid(guid, clearZoneDN);
    if (clearZoneDN)
        m_zoneDN.clear();
}

std::string KIVSchema::getZoneContainer(const std::string&)
{
    try {
        return getZoneContainer(nullptr, false);
    } catch (const VEXOException&) {
        return std::string();
    }
}

std::string KIVSchema::getZoneContainer(Binding* bind, bool verify)
{
    if (!m_zoneDN.empty())
        return m_zoneDN;
    const LoggerPtr logger = kivLogger();
    auto* adBind = dynamic_cast<ADBind*>(bind);
    const bool bindIsGC = adBind != nullptr && adBind->isGC();
    HelperAgent* agent = helperAgent();
    Binding* gc = nullptr;
    std::unique_ptr<ADBinding> ownedGC;
    if (bindIsGC) {
        gc = bind;
    } else if (agent != nullptr) {
        gc = agent->agentGCBinding();
    } else if (bind == nullptr) {
        VEXO_LOG(logger, Logger::ERROR, "Can't find my zone object without a valid bind");
        throw NotFoundException(__FILE__, __LINE__, "Zone " + m_zoneGuid + " not found", 0);
    } else if (auto* plain = dynamic_cast<ADBinding*>(bind)) {
        ownedGC = makeGCBinding(*plain);
        gc = ownedGC.get();
    }
    if (auto* healing = dynamic_cast<ADHealingBinding*>(gc); healing != nullptr && m_zoneLevel == 1 &&
                                                             !healing->isHealthy())
        return loadSettingOrDefault("zonename", std::string());
    Binding* dc = bind != nullptr && !bindIsGC ? bind : nullptr;
    std::string zoneDN;
    try {
        zoneDN = searchZoneContainerInGCorDC(gc, dc, ZONE_LOOKUP_OPS);
    } catch (const VEXOException&) {
        const std::string recorded = loadSettingOrDefault("zonename", std::string());
        if (m_zoneLevel == 1 && !recorded.empty()) {
            VEXO_LOG(logger, Logger::WARN, "Can't find zone object (%s). Return zone value in kset file.",
                     m_zoneGuid.c_str());
            return recorded;
        }
        VEXO_LOG(logger, Logger::ERROR, "Can't find my zone object (%s). Don't know what to do.", m_zoneGuid.c_str());
        throw NotFoundException(__FILE__, __LINE__, "Zone " + m_zoneGuid + " not found", 0);
    }
    if (verify && dc != nullptr && adBind != nullptr && toUpper(adBind->getDomain()) == toUpper(dnToDomain(zoneDN))) {
        ADObject read = readThrough(dc, guidDN(m_zoneGuid), getZoneObjectAttrs(), ZONE_LOOKUP_OPS);
        const std::string readDN = entryValue(read, "_dn");
        if (!isEmptyObject(read) && !readDN.empty() && readDN != zoneDN)
            zoneDN = readDN;
    }
    m_zoneDN = zoneDN;
    return zoneDN;
}

std::string KIVSchema::searchZoneContainerInGCorDC(Binding* gc, Binding* dc, CacheOps ops)
{
    const LoggerPtr logger = kivLogger();
    const LoggerPtr diag = getLogger("base.schema.kiv", true);
    const std::string dn = guidDN(m_zoneGuid);
    ADObject zone(static_cast<ADObjectImpl*>(nullptr));
    try {
        if (gc == nullptr)
            throw LDAPException(__FILE__, __LINE__, "No global catalog binding", LDAP_SERVER_DOWN);
        zone = readThrough(gc, dn, MINIMAL_ATTRS, ops);
    } catch (const VEXOException& failure) {
        const auto* kerberos = dynamic_cast<const KerberosException*>(&failure);
        if (kerberos != nullptr && kerberos->rc() == KRB5KDC_ERR_ETYPE_NOSUPP && FipsModeEnabled()) {
            VEXO_LOG(logger, Logger::WARN,
                     "Unable to bind to GC as no valid enctypes available.Machine is running in FIPS mode, ensure "
                     "AES inter-realm key is setup between GC's domain and joined domain.");
        }
        VEXO_LOG(diag, Logger::DIAG, "GC unavailable (exception type=%s, rc=%d)", failure.typeName(), failure.rc());
        auto* dcBind = dynamic_cast<ADBind*>(dc);
        if (dc == nullptr || (dcBind != nullptr && dcBind->isGC()))
            throw;
        VEXO_LOG(diag, Logger::DIAG, "Retrieving zone container from DC.");
        zone = readThrough(dc, dn, getZoneObjectAttrs(), ops);
    }
    if (!isEmptyObject(zone))
        return static_cast<std::string>(zone["_dn"]);
    VEXO_LOG(logger, Logger::ERROR, "Unable to fetch the zone object for Zone GUID: %s", dn.c_str());
    throw ZoneNotFoundException(__FILE__, __LINE__, "Unknown zone GUID: " + dn, 0);
}

std::string KIVSchema::containerName(const std::string& category, const std::string& name)
{
    return containerName(category, nullptr, name);
}

std::string KIVSchema::containerName(const std::string& category, Binding* binding, const std::string& mapName)
{
    HelperAgent* agent = helperAgent();
    const std::string base = getZoneContainer(agent != nullptr ? nullptr : binding, false);
    const auto plain = plainContainers().find(category);
    if (plain != plainContainers().end())
        return plain->second + base;
    const NisMapRow* row = nisMapRow(category);
    if (row == nullptr) {
        throw BadDataException(__FILE__, __LINE__, "Bad category for extension object searching: " + category, -1);
    }
    // The map name is outside text: it may not add a level to the DN.
    std::string prefix;
    if (row->container[0] != '\0')
        prefix = std::string("CN=") + row->container + ",CN=NisMaps,";
    else if (mapName.empty())
        prefix = "CN=NisMaps,";
    else
        prefix = "CN=" + escapeRDNValue(mapName) + ",CN=NisMaps,";
    if (agent == nullptr)
        return prefix + base;
    std::string candidate;
    ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
    const int last = hierarchy.getZoneLevel();
    for (int level = 0; level <= last; ++level) {
        try {
            const std::shared_ptr<ExtSchema> schema = hierarchy.levelSchema(level);
            if (!schema)
                continue;
            auto* kiv = dynamic_cast<KIVSchema*>(schema.get());
            candidate = prefix + (kiv != nullptr ? kiv->getZoneContainer(nullptr, false) : schema->getZoneContainer(""));
            ADObject found = agent->find(candidate, ContainerObjectHelper::attrList(), NIS_PROBE_OPS);
            if (found && !found.attributeExists("_negativeResponse", false) && !isEmptyObject(found))
                break;
        } catch (const VEXOException&) {
        }
    }
    VEXO_LOG(kivLogger(), Logger::DEBUG, "Using %s for search base of %s objects", candidate.c_str(),
             category.c_str());
    return candidate;
}

std::string KIVSchema::getEnumerationBase(DSObjectType type, int index)
{
    if (index != 0)
        throw DomainNotFoundException(__FILE__, __LINE__, "KIVSchema only supports one binding", 0);
    return containerName(categoryOfType(type), nullptr, std::string());
}

std::string KIVSchema::getZoneGuid(ADObject& extension)
{
    const LoggerPtr logger = kivLogger();
    const std::string dn = static_cast<std::string>(extension["_dn"]);
    ZoneGuidCache& cache = zoneGuidCache();
    {
        std::lock_guard<std::recursive_mutex> guard(cache.mutex);
        const auto found = cache.byDN.find(dn);
        if (found != cache.byDN.end() && !found->second.empty())
            return found->second;
    }
    HelperAgent* agent = helperAgent();
    if (agent == nullptr) {
        VEXO_LOG(logger, Logger::DEBUG, "getZoneGuid() returning default: %s", m_zoneGuid.c_str());
        return m_zoneGuid;
    }
    const std::string& first = m_zoneVersionMarkers.empty() ? std::string() : m_zoneVersionMarkers.front();
    const std::string prefix = first.empty() ? std::string() : first.substr(0, first.size() - 1);
    std::string current = dn;
    try {
        while (true) {
            std::string parent;
            try {
                parent = getParentDN(current);
            } catch (const LDAPException&) {
                throw;
            } catch (const VEXOException&) {
                parent.clear();
            }
            if (parent.empty()) {
                VEXO_LOG(logger, Logger::WARN, "Computer extension object %s moved outside of zone container!",
                         dn.c_str());
                // Past the top of the DN: the object is in no zone, for good.
                std::lock_guard<std::recursive_mutex> guard(cache.mutex);
                cache.byDN[dn] = m_zoneGuid;
                return m_zoneGuid;
            }
            current = parent;
            ADCacheBinding* gc = agent->agentGCBinding();
            ADObject zone = gc != nullptr ? gc->fetch(current, DISPLAY_NAME_ONLY, ANY_OBJECT, 0, false)
                                          : ADObject(static_cast<ADObjectImpl*>(nullptr));
            if (isEmptyObject(zone)) {
                VEXO_LOG(logger, Logger::INFO,
                         "Unable to find the zone container object using the GC. Retrying using the current DC!");
                ADCacheBinding* dc = agent->agentCacheBinding();
                zone = dc != nullptr ? dc->fetch(current, DISPLAY_NAME_ONLY, ANY_OBJECT, 0, false)
                                     : ADObject(static_cast<ADObjectImpl*>(nullptr));
                if (isEmptyObject(zone)) {
                    VEXO_LOG(logger, Logger::WARN,
                             "Unable to find the zone container object using the current GC and DC. Returning the "
                             "Default Zone GUID.");
                    return m_zoneGuid;
                }
            }
            if (!prefix.empty() && startsWith(entryValue(zone, "displayName"), prefix)) {
                VEXO_LOG(logger, Logger::DEBUG, "Found zone container %s", entryValue(zone, "_dn").c_str());
                const std::string guid = guidToString(zone.getGuid().bytes());
                std::lock_guard<std::recursive_mutex> guard(cache.mutex);
                cache.byDN[dn] = guid;
                return guid;
            }
        }
    } catch (const LDAPException& failure) {
        VEXO_LOG(logger, Logger::WARN,
                 "Caught LDAPException while searching for zone guid: %s. Returning the Default Zone GUID.",
                 failure.what());
        return m_zoneGuid;
    }
}

}  // namespace vexo
