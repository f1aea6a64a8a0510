// Zone objects as every schema reads them: its own zone by GUID, a zone's
// parent through its "_ParentLink" (possibly in another domain), the host's
// computer zone, the zones of a directory, and the display names of the
// zone types. Bindings made here live for the call only.
#include "objecthelper/extschema.h"

#include <map>

#include "adobject/entry_value.h"
#include "binding/adbinding.h"
#include "binding/ldapbind.h"
#include "cache/adcachebind.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/no_object.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "wire/dn.h"
#include "wire/guid.h"

#include <ldap.h>

namespace vexo {

namespace {

using objecthelper_detail::schemaLogger;

using objecthelper_detail::noObject;

const char* const ANY_OBJECT = "(objectclass=*)";
const char* const ZONE_MARKER_PREFIX = "$VexoZoneVersion";
const char* const MINIMAL_ATTRS[] = {"1.1", "objectCategory", nullptr};
constexpr int ZONE_EXTENSION_TYPE = 26;

bool isGCBinding(Binding* binding)
{
    auto* ad = dynamic_cast<ADBind*>(binding);
    return ad != nullptr && ad->isGC();
}

}  // namespace

std::unique_ptr<ADBinding> ExtSchema::makeDomainBinding(const std::string& domain, ADBind& from)
{
    return std::make_unique<ADBinding>(domain, from.getCacheName(), from.getKerberosContext(), false, "",
                                       from.getSite());
}

std::unique_ptr<ADBinding> ExtSchema::makeGCBinding(ADBinding& from) { return std::make_unique<ADBinding>(from, true); }

void ExtSchema::applyZoneExtension(ADObject& zone)
{
    zone["_ExtensionsFilter"] = ZONE_EXTENSION_TYPE;
    try {
        applyExtension(zone, zone);
    } catch (...) {
        zone.removeAttribute("_ExtensionsFilter");
        throw;
    }
    zone.removeAttribute("_ExtensionsFilter");
}

// A schema not yet given its zone's GUID has no zone object to find.
ADObject ExtSchema::getMyZoneObject()
{
    HelperAgent* agent = helperAgent();
    if (agent == nullptr || m_zoneGuid.empty())
        return noObject();
    Binding* binding = getExtensionBinding(agent->agentCacheBinding());
    CacheOps ops = 7;
    return getZoneObject(dynamic_cast<ADCacheBinding*>(binding), ops);
}

ADObject ExtSchema::getZoneObject(Binding* binding, CacheOps& cacheOps)
{
    ADObject zone = noObject();
    if (binding != nullptr) {
        const std::string dn = guidToExtendedDN(guidFromString(m_zoneGuid));
        if (auto* cached = dynamic_cast<ADCacheBinding*>(binding))
            zone = cached->fetch(dn, getZoneObjectAttrs(), ANY_OBJECT, cacheOps, false);
        else
            zone = binding->fetch(dn, getZoneObjectAttrs(), ANY_OBJECT, false);
    }
    if (!isEmptyObject(zone)) {
        applyZoneExtension(zone);
        return zone;
    }
    VEXO_LOG(schemaLogger(), Logger::ERROR, "Can't find my zone object (%s). Don't know what to do.",
             m_zoneGuid.c_str());
    throw NotFoundException(__FILE__, __LINE__, "Zone " + m_zoneGuid + " not found", 0);
}

ADObject ExtSchema::getParentZoneObject(Binding& binding, ADObject& zone, CacheOps& cacheOps)
{
    const LoggerPtr logger = schemaLogger();
    const std::string link = entryValue(zone, "_ParentLink");
    const std::size_t at = link.find('@');
    if (link.empty() || at == std::string::npos)
        return noObject();
    std::unique_ptr<ADBinding> made;
    try {
        const Guid guid(guidFromString(link.substr(0, at)));
        ADObject parent = noObject();
        if (HelperAgent* agent = helperAgent()) {
            parent = agent->find(guid, getZoneObjectAttrs(), cacheOps);
        } else {
            const std::string domain = link.substr(at + 1);
            auto* passed = dynamic_cast<ADBind*>(&binding);
            Binding* use = &binding;
            if (passed == nullptr || passed->isGC() || passed->getDomain() != toUpper(domain)) {
                if (passed == nullptr)
                    return noObject();
                VEXO_LOG(logger, Logger::DEBUG, "Creating new ADBinding to domain %s to search for parent object.",
                         domain.c_str());
                made = makeDomainBinding(domain, *passed);
                use = made.get();
            }
            parent = use->fetch(guidToExtendedDN(guid.bytes()), getZoneObjectAttrs(), ANY_OBJECT, false);
            if (parent)
                loadAttributes(parent, parent);
        }
        if (parent && !parent.attributes().empty() && startsWith(entryValue(parent, "displayName"), ZONE_MARKER_PREFIX))
            return parent;
        return noObject();
    } catch (const VEXOException&) {
        VEXO_LOG(logger, Logger::DEBUG, "Can't fetch parent zone %s, skipped.", link.c_str());
        return noObject();
    }
}

// The host name is outside text: it may not add a level to the DN. A host
// that never recorded its name (the setting's file is missing) has none.
ADObject ExtSchema::fetchComputerZoneObject(Binding& binding, ADObject& zone)
{
    const std::string host = loadSettingOrDefault("host", std::string());
    if (host.empty())
        return noObject();
    const std::string dn =
        "CN=" + escapeRDNValue(host + ":zone") + ",CN=Computers," + static_cast<std::string>(zone["_dn"]);
    try {
        return binding.fetch(dn, getZoneObjectAttrs(), ANY_OBJECT, false);
    } catch (const VEXOException& failure) {
        if (failure.rc() == LDAP_NO_SUCH_OBJECT)
            return noObject();
        throw;
    }
}

ADObjectList ExtSchema::getZoneList(Binding& binding, const std::string& zoneName)
{
    const LoggerPtr logger = schemaLogger();
    std::string filter = "(&(|(objectCategory=Container)(objectCategory=OrganizationalUnit))(|";
    for (const std::string& marker : m_zoneVersionMarkers)
        filter += "(displayName=" + marker + ")";
    if (!zoneName.empty())
        filter += ")(name=" + escapeFilterValue(zoneName);
    filter += "))";
    const bool gc = isGCBinding(&binding);
    PagedObjectList pages =
        binding.pagedSearch(m_pagedSearchMax, filter, std::string(), gc ? MINIMAL_ATTRS : getZoneObjectAttrs(), false);
    ADObjectList zones;
    if (!pages || !pages->objects || pages->objects->empty()) {
        VEXO_LOG(logger, Logger::DEBUG, "There are no zones");
        return zones;
    }
    auto* gcBind = dynamic_cast<ADBind*>(&binding);
    std::unique_ptr<ADBinding> domainBinding;
    while (true) {
        for (ADObject found : *pages->objects) {
            const std::string dn = entryValue(found, "_dn");
            try {
                ADObject zone = found;
                if (gc) {
                    const std::string domain = dnToDomain(dn);
                    if (!domainBinding || domainBinding->getDomain() != domain)
                        domainBinding = makeDomainBinding(domain, *gcBind);
                    zone = domainBinding->fetch(dn, getZoneObjectAttrs(), ANY_OBJECT, false);
                }
                if (!zone)
                    throw SystemException(__FILE__, __LINE__, "Null adobject", 0);
                applyZoneExtension(zone);
                zone["_ZoneGuid"] = guidToHex(zone.getGuid().bytes());
                zones->push_back(zone);
                VEXO_LOG(logger, Logger::DEBUG, "found %s %s guid %s", entryValue(zone, "displayName").c_str(),
                         entryValue(zone, "_dn").c_str(), guidToString(zone.getGuid().bytes()).c_str());
            } catch (const VEXOException& failure) {
                VEXO_LOG(logger, Logger::WARN, "Couldn't fetch zone %s (%s).  Skipping...", dn.c_str(),
                         failure.what());
            }
        }
        if (pages->lastPage)
            break;
        fetchNextPage(pages);
    }
    return zones;
}

std::string getZoneTypeName(int32_t code)
{
    static const std::map<int32_t, std::string> names{
        {28, "Classic 2.x Standard Zone"},
        {29, "Classic R2 SFU  zone"},
        {30, "Classic 3.x RFC2307 Standard zone"},
        {31, "Classic 4.x Standard zone"},
        {32, "Classic 4.x RFC2307 Standard zone"},
        {33, "Hierarchical Standard Zone"},
        {34, "Hierarchical  RFC2307 Standard Zone"},
        {35, "Hierarchical  Computer Zone"},
        {36, "Hierarchical SFU Zone"},
    };
    const auto found = names.find(code);
    return found != names.end() ? found->second : "Unknown Zone Type";
}

}  // namespace vexo
