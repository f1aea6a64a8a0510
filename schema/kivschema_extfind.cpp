// Finding extension objects: the binding through which the zone's
// extension objects are read and written, a target's extension object at
// this level (the extension index, the zone's container, and for computers
// the global catalog by DNS name), the target an extension object points
// at, and the extension objects of many targets in one search.
#include "schema/kivschema.h"

#include <mutex>

#include "adobject/entry_value.h"
#include "binding/adbinding.h"
#include "cache/adcachebind.h"
#include "cache/nocachemode.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/schema_hooks.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "schema/empty_object.h"
#include "schema/kivschema_names.h"
#include "schema/schema_loggers.h"
#include "schema/search_terms.h"
#include "wire/dn.h"
#include "wire/guid.h"
#include "wire/sid.h"

#include <ldap.h>

namespace vexo {

namespace {

using schema::kivLogger;

using schema::none;

constexpr CacheOps ZONE_READ_OPS = 11;
constexpr CacheOps CACHE_ONLY = 0x40;
constexpr int SCOPE_ONE = 1;
using schema::ANY_OBJECT;
using schema::MINIMAL_ATTRS;
using schema::SCOPE_SUBTREE;

}  // namespace

// The choice is made under the schema's mutex, and a binding the schema
// made stays alive until the schema goes: another thread may still be
// using the one handed out before.
Binding* KIVSchema::getExtensionBinding(Binding* binding)
{
    const LoggerPtr logger = kivLogger();
    std::lock_guard<std::mutex> guard(m_extBindMutex);
    HelperAgent* agent = helperAgent();
    if (agent != nullptr && m_extBind != nullptr)
        return m_extBind;
    auto* passed = dynamic_cast<ADBind*>(binding);
    const std::string zoneDomain = dnToDomain(getZoneContainer(binding, true));
    if (passed != nullptr && toUpper(passed->getDomain()) == toUpper(zoneDomain) && !passed->isGC()) {
        VEXO_LOG(logger, Logger::DEBUG, "getExtBind using passed in binding");
        m_extBind = binding;
        m_ownsExtBind = false;
    } else if (agent != nullptr) {
        VEXO_LOG(logger, Logger::DEBUG, "getExtBind using adagent's binding");
        m_extBind = agent->getBinding(zoneDomain);
        m_ownsExtBind = false;
    } else if (passed == nullptr) {
        VEXO_LOG(logger, Logger::DEBUG, "No extension binding, nothing searched");
        return nullptr;
    } else {
        ADBinding* reuse = nullptr;
        for (const std::unique_ptr<ADBinding>& made : m_madeBindings) {
            if (toUpper(made->getDomain()) == toUpper(zoneDomain))
                reuse = made.get();
        }
        if (reuse == nullptr) {
            VEXO_LOG(logger, Logger::DEBUG, "getExtBind creating a new binding since %s != %s or bind %s a GC",
                     toLower(zoneDomain).c_str(), toLower(passed->getDomain()).c_str(),
                     passed->isGC() ? "is" : "is not");
            m_madeBindings.push_back(makeDomainBinding(zoneDomain, *passed));
            reuse = m_madeBindings.back().get();
        }
        m_extBind = reuse;
        m_ownsExtBind = true;
    }
    // A schema not yet given its zone's GUID has no zone object to read.
    if (!m_zoneGuid.empty()) {
        CacheOps ops = ZONE_READ_OPS;
        ADObject zone = getZoneObject(m_extBind, ops);
        m_isVersion2Zone = entryValue(zone, "displayName") == ZONE_VERSION_2;
    }
    return m_extBind;
}

ADObject KIVSchema::fetchExtension(ADObject target, Binding& binding, CacheOps& cacheOps)
{
    const LoggerPtr logger = kivLogger();
    if (!target)
        return none();
    const std::string category = target.getCategory();
    if (category == "_zone" || isNisMapCategory(category)) {
        markExtensionApplied(target);
        return target;
    }
    if (hasZoneFlag(getDSObjectType(category))) {
        VEXO_LOG(logger, Logger::DEBUG, "Skip %s ext objects at zone level %d", category.c_str(), m_zoneLevel);
        return none();
    }
    Binding* ext = getExtensionBinding(&binding);
    if (ext == nullptr)
        return none();
    auto* cache = dynamic_cast<ADCacheBinding*>(ext);
    const bool computer = category == "Computer";
    const bool computerAsUser = computer && getIntAttr(target, "_ExtensionsFilter", 0) == 1;
    std::string base;
    int scope = SCOPE_ONE;
    if (computer && !computerAsUser)
        scope = SCOPE_SUBTREE;
    else
        base = containerName(category, ext, std::string());
    if (cache != nullptr) {
        const auto indexOf = schemaHelperHooks().extensionIndexOf.load();
        const Guid indexed = indexOf != nullptr ? indexOf(target, m_zoneLevel) : Guid();
        if (!indexed.isNull()) {
            try {
                return cache->fetch(guidToExtendedDN(indexed.bytes()), m_extObjAttrs, ANY_OBJECT, cacheOps, false);
            } catch (const LDAPException& failure) {
                if (failure.rc() != LDAP_NO_SUCH_OBJECT || !computer)
                    return none();
            }
        }
    }
    if (!NoCacheMode::isSet() && (cacheOps & CACHE_ONLY) != 0)
        return none();
    const std::string filter = makeExtensionObjectFilter(target);
    ADObjectList found = cache != nullptr ? cache->search(filter, base, m_extObjAttrs, scope, 0, cacheOps, false, false)
                                          : ext->search(filter, base, m_extObjAttrs, scope, 0, false, false);
    if (found && !found->empty())
        return matchExtension(entryValue(target, "_dn"), getIntAttr(target, "_ExtensionsFilter", 0), category, found);
    if (!computer)
        return none();
    return searchComputerExtensionInGC(target, binding, ext);
}

ADObject KIVSchema::searchComputerExtensionInGC(ADObject& target, Binding& binding, Binding* ext)
{
    const LoggerPtr logger = kivLogger();
    VEXO_LOG(logger, Logger::DEBUG, "Searching GC for computer extension object");
    HelperAgent* agent = helperAgent();
    auto* plain = dynamic_cast<ADBinding*>(&binding);
    Binding* gc = nullptr;
    std::unique_ptr<ADBinding> ownedGC;
    if (agent != nullptr) {
        gc = agent->agentGCBinding();
    } else {
        if (plain == nullptr)
            throw SystemException(__FILE__, __LINE__, "Bad bind passed in", 0);
        ownedGC = makeGCBinding(*plain);
        gc = ownedGC.get();
    }
    const std::string host = entryValue(target, "dNSHostName");
    if (host.empty()) {
        VEXO_LOG(getLogger("base.schema.kiv", true), Logger::DIAG,
                 "Computer %s does not have dNSHostName attribute, skip searching for computer extension "
                 "(returning NULL)!",
                 entryValue(target, "_dn").c_str());
        return none();
    }
    if (gc == nullptr)
        throw LDAPException(__FILE__, __LINE__, "can't find extension object", LDAP_NO_SUCH_OBJECT);
    const std::string filter =
        "(&(displayName=" + m_computerMarker + ")(cn=" + escapeFilterValue(host) + "))";
    ADObjectList found;
    try {
        found = gc->search(filter, std::string(), MINIMAL_ATTRS, SCOPE_SUBTREE, 0, false, false);
    } catch (const LDAPException& failure) {
        if (isServerUnavailable(&failure))
            throw LDAPException(__FILE__, __LINE__, "can't find extension object", LDAP_NO_SUCH_OBJECT);
        throw;
    }
    const std::size_t count = found ? found->size() : 0;
    VEXO_LOG(logger, Logger::DEBUG, "Found %d computer matching ext objs in GC search", static_cast<int>(count));
    if (count == 0)
        return none();
    if (count > 1) {
        VEXO_LOG(logger, Logger::WARN, "found >1 computer matching %s", filter.c_str());
        for (ADObject candidate : *found)
            VEXO_LOG(logger, Logger::WARN, "Potential duplicate orphan %s", entryValue(candidate, "_dn").c_str());
    }
    const std::string dn = entryValue(found->front(), "_dn");
    VEXO_LOG(logger, Logger::DEBUG, "Retrieving ext obj %s", dn.c_str());
    if (agent != nullptr)
        return agent->find(dn, m_extObjAttrs, 0);
    const std::string domain = dnToDomain(dn);
    auto* extDomain = dynamic_cast<ADBind*>(ext);
    if (extDomain != nullptr && toUpper(domain) == toUpper(extDomain->getDomain())) {
        VEXO_LOG(logger, Logger::DEBUG, "Found in GC but not DC.  Assuming deleted object replication delay: %s",
                 dn.c_str());
        return none();
    }
    if (plain == nullptr)
        return none();
    std::unique_ptr<ADBinding> other = makeDomainBinding(domain, *plain);
    return other->fetch(dn, m_extObjAttrs, ANY_OBJECT, false);
}

std::string KIVSchema::getTargetDN(ADObject& extension, CacheOps&)
{
    if (isNisMapCategory(extension.getCategory()))
        return entryValue(extension, "_dn");
    if (extension.attributeExists("_ManagedBy", false))
        return entryValue(extension, "_ManagedBy");
    if (version2Compatible()) {
        const std::string managedBy = entryValue(extension, "managedBy");
        if (!managedBy.empty())
            return managedBy;
    }
    std::string link = fetchCramValue(extension, KW_PARENT_LINK);
    if (!link.empty()) {
        const std::size_t colon = link.find(':');
        if (colon != std::string::npos)
            link.erase(colon);
        return SID(link).toDN();
    }
    VEXO_LOG(kivLogger(), Logger::INFO,
             "Found orphaned object %s.  Please remove using ldapdelete or Analyze forest in the Felstrand Console.",
             entryValue(extension, "_dn").c_str());
    extension["_ManagedBy"].m_values.clear();
    return std::string();
}

ADObjectList KIVSchema::getExtensionObjects(const std::vector<std::string>& targets, ADCacheBinding* binding,
                                            CacheOps& cacheOps, int type)
{
    const LoggerPtr logger = kivLogger();
    const std::string category = type == 1 ? "Person" : "Group";
    if (hasZoneFlag(getDSObjectType(category))) {
        VEXO_LOG(logger, Logger::DEBUG, "Skip %s ext objects at zone level %d", category.c_str(), m_zoneLevel);
        return ADObjectList();
    }
    std::string terms;
    terms.reserve(targets.size() * 100);
    const bool compatible = version2Compatible();
    HelperAgent* agent = helperAgent();
    ADObjectList direct;
    int count = 0;
    for (const std::string& text : targets) {
        const SID sid(text);
        ADObject nothing = none();
        if (compatible && startsWith(text, "<") && text.find(';') != std::string::npos) {
            terms += makeManagedByFilter(stripExtendedDN(text), sid.toString(), nothing);
            ++count;
        } else if (compatible) {
            // A member known as an extended group is answered from the cache;
            // the extended-DN terms still go to the search below.
            const SchemaHelperHooks& hooks = schemaHelperHooks();
            const auto groupAttrs = hooks.groupAttrList.load();
            const auto cached = hooks.cachedObject.load();
            ADObject found = agent != nullptr && groupAttrs != nullptr ? agent->find(sid, groupAttrs(), 7) : none();
            if (!isEmptyObject(found) && found.getCategory() == "Group" &&
                found.attributeExists("_ObjectExtended", true) && cached != nullptr) {
                ADObject extension = cached(*agent, Guid(guidFromString(entryValue(found, "_ObjectExtended"))));
                if (extension)
                    direct->push_back(extension);
            }
        } else if (!sid.isNull()) {
            terms += makeParentLinkFilter(sid.toString(), nothing, false);
            ++count;
        } else {
            VEXO_LOG(logger, Logger::DEBUG, "Unexpected DN passed to getExtensionObjects() : %s", text.c_str());
        }
    }
    VEXO_LOG(logger, Logger::DEBUG, "The number of valid DN passed to getExtensionObjects() is %d", count);
    if (count == 0) {
        if (!direct->empty())
            return direct;
        VEXO_LOG(logger, Logger::DEBUG, "Skip this search since there is no valid DN");
        return ADObjectList();
    }
    std::string filter = count == 1 ? terms : "(|" + terms + ")";
    const bool skip = Props().getBool("agentrix.schema.extensions.search.skip.displayname.filter", false);
    if (!skip)
        filter = "(&(displayName=" + getZoneDisplayName(category) + ")" + filter + ")";
    Binding* ext = getExtensionBinding(binding);
    if (ext == nullptr)
        return direct;
    const bool paged = Props().getBool("agentrix.schema.extensions.search.add.paged.control", true);
    VEXO_LOG(logger, Logger::DEBUG,
             "KIVSchema::getExtensionObjects search scps - with paged control:%s, skip displayName filter:%s.",
             paged ? "true" : "false", skip ? "true" : "false");
    const std::string base = containerName(category, ext, std::string());
    auto* cached = dynamic_cast<ADCacheBinding*>(ext);
    ADObjectList found = cached != nullptr
                             ? cached->search(filter, base, m_extObjAttrs, SCOPE_ONE, 0, cacheOps, false, paged)
                             : ext->search(filter, base, m_extObjAttrs, SCOPE_ONE, 0, false, paged);
    if (!found)
        found = ADObjectList();
    if (skip) {
        VEXO_LOG(logger, Logger::DEBUG, "Removing SCPs from list which extension type do not match %d, if any.",
                 type);
        found->remove_if([type](ADObject object) { return extObjNotMatchedOrUnknown(object, type); });
    }
    found->splice(found->begin(), *direct);
    return found;
}

}  // namespace vexo
