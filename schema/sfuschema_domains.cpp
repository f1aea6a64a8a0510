// SFU zones: the search base of a domain, the domains a walk visits (the
// joined one, then the zone's alternate domains), the zone's users and
// groups among a list of SIDs, and the test whether an entry belongs to the
// zone at all.
#include "schema/sfuschema.h"

#include <cstdio>

#include "adobject/entry_value.h"
#include "binding/binding.h"
#include "cache/adcachebind.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/schema_hooks.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "schema/schema_loggers.h"
#include "schema/sfuschema_names.h"
#include "wire/dn.h"
#include "wire/sid.h"

namespace vexo {

namespace {

using schema::sfuLogger;

ADObjectList noObjects() { return ADObjectList(); }

std::string bindingDomain(Binding& binding)
{
    auto* ad = dynamic_cast<ADBind*>(&binding);
    return ad != nullptr ? ad->getDomain() : std::string();
}

constexpr std::size_t FILTER_RESERVE_PER_SID = 200;

}  // namespace

std::string SFUSchema::getSearchBase(Binding& binding)
{
    ADObject zone = getMyZoneObject();
    if (isEmptyObject(zone) || !zone.attributeExists("_zoneBase", true))
        return std::string();
    const LoggerPtr logger = sfuLogger();
    const std::string domainDN = domainToDN(bindingDomain(binding));
    VEXO_LOG(logger, Logger::DEBUG, "Looking for search base for %s", domainDN.c_str());
    for (const std::string& candidate : zone["_zoneBase"].m_values) {
        VEXO_LOG(logger, Logger::TRACE, "Checking base %s", candidate.c_str());
        if (toUpper(candidate).find(domainDN) != std::string::npos)
            return candidate;
    }
    VEXO_LOG(logger, Logger::DEBUG, "No search base found for %s", domainDN.c_str());
    return std::string();
}

ADCacheBinding* SFUSchema::getEnumerationBind(int index)
{
    HelperAgent* agent = helperAgent();
    if (index == 0) {
        ADCacheBinding* joined = agent != nullptr ? agent->agentCacheBinding() : nullptr;
        if (joined == nullptr)
            throw DomainNotFoundException(__FILE__, __LINE__, "No binding to the joined domain", 0);
        return joined;
    }
    ADObject zone = getMyZoneObject();
    if (isEmptyObject(zone) || !zone.attributeExists("_alternateDomains", true))
        throw DomainNotFoundException(__FILE__, __LINE__, "No alternate domains specified", 0);
    const ADValues& domains = zone["_alternateDomains"].m_values;
    if (index < 0 || static_cast<std::size_t>(index) > domains.size() || agent == nullptr) {
        char text[512];
        std::snprintf(text, sizeof text, "domain index %d is invalid", index);
        throw DomainNotFoundException(__FILE__, __LINE__, text, 0);
    }
    auto domain = domains.begin();
    std::advance(domain, index - 1);
    // A domain the agent cannot bind to ends the walk as the end of the
    // list does: what the earlier domains answered stands.
    try {
        return agent->getBinding(*domain);
    } catch (const VEXOException& failure) {
        VEXO_LOG(sfuLogger(), Logger::DEBUG, "No binding for alternate domain %s: %s", domain->c_str(),
                 failure.what());
        throw DomainNotFoundException(__FILE__, __LINE__, "No binding for alternate domain " + *domain, 0);
    }
}

ADObjectList SFUSchema::getExtensionObjects(const std::vector<std::string>& sids, ADCacheBinding* binding,
                                            CacheOps& cacheOps, int type)
{
    if (binding == nullptr)
        return KIVSchema::getExtensionObjects(sids, binding, cacheOps, type);
    const std::string category = type == 1 ? "Person" : "Group";
    if (hasZoneFlag(getDSObjectType(category))) {
        VEXO_LOG(sfuLogger(), Logger::DEBUG, "Skip %s ext objects at zone level %d", category.c_str(), m_zoneLevel);
        return noObjects();
    }
    std::string filter;
    filter.reserve(FILTER_RESERVE_PER_SID * (sids.size() + 1));
    filter = "(&" + nisDomainTerm(nullptr);
    if (type == 1)
        filter += "(objectCategory=User)";
    else if (type == 4)
        filter += "(objectCategory=Group)";
    const bool several = sids.size() > 1;
    if (several)
        filter += "(|";
    for (const std::string& text : sids) {
        const SID sid(text);
        if (!sid.isNull())
            filter += "(objectSid=" + sid.toEscapedString() + ")";
    }
    filter += several ? "))" : ")";
    const auto attrList = schemaHelperHooks().userOrGroupAttrList.load();
    ADObjectList found = binding->search(filter, getSearchBase(*binding), attrList != nullptr ? attrList() : nullptr,
                                         2, 0, cacheOps, false, false);
    return found ? found : noObjects();
}

bool SFUSchema::preExtendObject(ADObject& object, Binding& binding, const CacheOps&)
{
    if (object.attributeExists("_ObjectExtended", true))
        return true;
    const LoggerPtr logger = sfuLogger();
    const std::string category = object.getCategory();
    if (category != "Person" && category != "Group")
        return true;
    HelperAgent* agent = helperAgent();
    if (agent == nullptr)
        return false;
    const std::string dn = entryValue(object, "_dn");
    const std::string domain = bindingDomain(binding);
    if (domain != agent->agentDomain()) {
        ADObject zone = getMyZoneObject();
        if (isEmptyObject(zone) || !zone.attributeExists("_alternateDomains", true)) {
            VEXO_LOG(logger, Logger::DEBUG,
                     "Not extending %s because object is not from our joined domain and there are no alternates",
                     dn.c_str());
            return false;
        }
        bool alternate = false;
        for (const std::string& candidate : zone["_alternateDomains"].m_values)
            alternate = alternate || toLower(candidate) == toLower(domain);
        if (!alternate) {
            VEXO_LOG(logger, Logger::DEBUG,
                     "Not extending %s because object is not from our joined domain or any of the alternates",
                     dn.c_str());
            return false;
        }
    }
    const std::string base = toUpper(getSearchBase(binding));
    if (!base.empty() && toUpper(dn).find(base) == std::string::npos) {
        VEXO_LOG(logger, Logger::DEBUG, "Not extending %s because object is not from our search base: %s", dn.c_str(),
                 base.c_str());
        return false;
    }
    const std::string attribute = getNisDomainAttribute();
    const std::string zoneDomain = getNisDomain(nullptr);
    const std::string value = entryValue(object, attribute.c_str());
    if (object.attributeExists(attribute, true) && value == zoneDomain) {
        // The set is this entry's own; the schema's default stays.
        if (!m_mappingLoaded) {
            const bool r2 = isR2Object(object);
            VEXO_LOG(logger, Logger::DEBUG, "preExtendObject setting R2 to %s for user %s", r2 ? "true" : "false",
                     entryValue(object, "sAMAccountName").c_str());
        }
        return true;
    }
    const LoggerPtr diag = getDiagLogger(logger);
    if (diag && diag->isLevelEnabled(Logger::DIAG)) {
        const std::string shown = value.empty() ? "<Empty Domain Name>" : value;
        const std::string line = "NIS Domain name missing/mismatch in " + dn + ". \"" + shown + "\"(in " + attribute +
                                 " attribute) != \"" + zoneDomain + "\"";
        VEXO_LOG(diag, Logger::DIAG, "%s", line.c_str());
    }
    return false;
}

}  // namespace vexo
