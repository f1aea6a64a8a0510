#include "objecthelper/ad_object_helper.h"

#include <cstdio>
#include <cstdlib>

#include "adobject/entry_value.h"
#include "binding/adhealingbind.h"
#include "binding/dnhelpers.h"
#include "cache/adcachebind.h"
#include "cache/vexocache.h"
#include "discovery/netstate.h"
#include "objecthelper/binding_helpers_impl.h"
#include "objecthelper/categories.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/no_object.h"
#include "objecthelper/user_shell.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

namespace vexo {

bool installSchemaHelperHooks();

namespace {

// The zone schemas reach the helpers through hooks set with this helper.
const bool schemaHooksSet = installSchemaHelperHooks();

using objecthelper_detail::adLogger;

using objecthelper_detail::noObject;

ObjectHelper* helperOfObject(ADObject& object) { return object ? helperForCategory(object.getCategory()) : nullptr; }

// The zone extension dispatches as this helper does once its unit is linked.
const struct CategoryHelperInstaller {
    CategoryHelperInstaller() { setCategoryHelperOf(&helperOfObject); }
} categoryHelperInstaller;

bool holdsValue(ADObject& object, const char* name, const std::string& value)
{
    if (!object.attributeExists(name, true))
        return false;
    for (const std::string& held : object[name].m_values) {
        if (held == value)
            return true;
    }
    return false;
}

// The partial user is given its shell and written back to the agent's cache.
void completePartialUser(ADObject& object, const CacheOps& cacheOps, HelperAgent* agent)
{
    if (NetworkState::threadContext().inBulkFetch)
        return;
    if (!object.attributeExists("_PartialUserInfo", true) || toUpper(entryValue(object, "_PartialUserInfo")) != "TRUE")
        return;
    CacheOps ops = cacheOps;
    setShell(object, false, ops);
    VEXO_LOG(adLogger(), Logger::DEBUG, "ADObjectHelper::Fixing users sysrights, shell, timebox: %s",
             entryValue(object, "_dn").c_str());
    if (VexoCache* cache = agent->agentDCCache())
        cache->update(object);
}

// The number kept on the object, else its "uSNChanged" (0 without one).
int64_t numericUsn(ADObject& object)
{
    if (object.getUsn() == 0 && object.attributeExists("uSNChanged", true))
        object.setUsn(std::strtoll(entryValue(object, "uSNChanged").c_str(), nullptr, 10));
    return object.getUsn();
}

// Caching bindings judge and merge objects through the helpers from the
// start of any program that holds this helper.
const bool bindingHelpersRegistered = (setBindingHelpers(&objectBindingHelpers()), true);

}  // namespace

ADObjectHelper& ADObjectHelper::instance() { return helperSingleton<ADObjectHelper>(); }

void ADObjectHelper::prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps)
{
    checkNullObject(fresh);
    const LoggerPtr logger = adLogger();
    const bool withCached = static_cast<bool>(cached);
    const std::string category = fresh.getCategory();
    VEXO_LOG(logger, Logger::TRACE, "ADOH::prepare: objCategory=%s cacheObj=%s", category.c_str(),
             withCached ? "yes" : "no");
    if (withCached) {
        const bool changed = cached.usnChanged(fresh);
        VEXO_LOG(logger, Logger::TRACE, "ADOH::prepare: usnChanged=%d", changed ? 1 : 0);
        if (!changed) {
            VEXO_LOG(logger, Logger::DEBUG, "%s merged with cached version", entryValue(fresh, "_dn").c_str());
            fresh.mergeMissing(cached);
        }
    }
    ObjectHelper* helper = helperForCategory(category);
    VEXO_LOG(logger, Logger::TRACE, "ADOH::prepare: objCategory=%s cacheObj=%s helper=%p", category.c_str(),
             withCached ? "yes" : "no", static_cast<void*>(helper));
    if ((cacheOps & CACHE_OPS_WRITE) != 0) {
        const bool keep = withCached && !isEmptyObject(cached) &&
                          numericUsn(cached) == numericUsn(fresh);
        if (!keep) {
            if (category == "Group") {
                fresh.removeAttribute("member");
            } else if (category == "Person") {
                fresh.removeAttribute("tokenGroups");
                fresh.removeAttribute("tokenGroupsGlobalAndUniversal");
            }
        }
    }
    ObjectHelper::prepare(fresh, cached, cacheOps);
    if (helper != nullptr)
        helper->prepare(fresh, cached, cacheOps);
}

bool ADObjectHelper::mergeInheritableAttrs(ADObject& object, ADObject& farther)
{
    ObjectHelper* helper = helperOfObject(object);
    return helper == nullptr || helper->mergeInheritableAttrs(object, farther);
}

void ADObjectHelper::removeInheritableAttrs(ADObject& object)
{
    if (ObjectHelper* helper = helperOfObject(object))
        helper->removeInheritableAttrs(object);
}

bool ADObjectHelper::hasRequiredAttrs(ADObject& object)
{
    ObjectHelper* helper = helperOfObject(object);
    return helper == nullptr || helper->hasRequiredAttrs(object);
}

std::string ADObjectHelper::listMissingAttrs(ADObject& object)
{
    ObjectHelper* helper = helperOfObject(object);
    return helper == nullptr ? std::string() : helper->listMissingAttrs(object);
}

void ADObjectHelper::censor(ADObject& object)
{
    if (ObjectHelper* helper = helperOfObject(object))
        helper->censor(object);
}

bool ADObjectHelper::expired(ADObject& object, const CacheOps& cacheOps)
{
    const LoggerPtr logger = adLogger();
    // Without an agent there is no binding to judge by: the category's rule.
    if (HelperAgent* agent = helperAgent()) {
        completePartialUser(object, cacheOps, agent);
        const std::string dn = entryValue(object, "_dn");
        if (object.attributeExists("_FakeObject", true)) {
            try {
                ADHealingBinding* binding = agent->agentDCBinding();
                if (binding == nullptr || !binding->isHealthy()) {
                    VEXO_LOG(logger, Logger::DEBUG, "Domain bind (%s) is not healthy, not expiring fake object (%s)!",
                             binding == nullptr ? "" : binding->getDomain().c_str(), dn.c_str());
                    return false;
                }
            } catch (const VEXOException&) {
                return false;
            }
        } else {
            const std::string domain = getDomainFromDN(dn);
            if (domain.empty()) {
                VEXO_LOG(logger, Logger::INFO, "empty domain in ADObjectHelper::expired: %s", dn.c_str());
                return true;
            }
            std::string server;
            try {
                ADCacheBinding* binding = agent->getBinding(domain);
                if (binding == nullptr || !binding->isHealthy())
                    return false;
                server = binding->getServer();
            } catch (const VEXOException&) {
                return false;
            }
            if (!object.attributeExists("_server", true)) {
                VEXO_LOG(logger, Logger::DEBUG, "object %s has no _server attribute", dn.c_str());
                return true;
            }
            if (entryValue(object, "_server") != server)
                return true;
        }
    }
    ObjectHelper* helper = helperOfObject(object);
    const bool stale = helper != nullptr ? helper->expired(object, cacheOps) : ObjectHelper::expired(object, cacheOps);
    if (stale) {
        VEXO_LOG(logger, Logger::DEBUG, "Cache expired %s, %s", guidToHex(object.getGuid().bytes()).c_str(),
                 entryValue(object, "_dn").c_str());
    }
    return stale;
}

void ADObjectHelper::index(ADObject& object)
{
    CachedObjectHelper::index(object);
    if (ObjectHelper* helper = helperOfObject(object))
        helper->index(object);
}

void ADObjectHelper::clearIndexes(ADObject& fresh, ADObject& old)
{
    CachedObjectHelper::clearIndexes(fresh, old);
    if (ObjectHelper* helper = helperOfObject(fresh))
        helper->clearIndexes(old);
    fresh.setIndexed(false);
}

void ADObjectHelper::clearIndexes(ADObject& object)
{
    CachedObjectHelper::clearIndexes(object);
    if (ObjectHelper* helper = helperOfObject(object))
        helper->clearIndexes(object);
    object.setIndexed(false);
}

void ADObjectHelper::clearAllIndexes()
{
    CachedObjectHelper::clearAllIndexes();
    for (int row = 0; row < HELPER_TABLE_SIZE; ++row)
        helperAt(row).clearAllIndexes();
}

ADObject ADObjectHelper::addExtendedObject(ADObject& object, Binding& binding)
{
    ObjectHelper* helper = helperOfObject(object);
    return helper == nullptr ? noObject() : helper->addExtendedObject(object, binding);
}

ADObject ADObjectHelper::updateExtendedObject(ADObject& object, Binding& binding)
{
    ObjectHelper* helper = helperOfObject(object);
    return helper == nullptr ? noObject() : helper->updateExtendedObject(object, binding);
}

void ADObjectHelper::removeExtendedObject(ADObject& object, Binding& binding)
{
    if (ObjectHelper* helper = helperOfObject(object))
        helper->removeExtendedObject(object, binding);
}

ADObject ADObjectHelper::getVEXOData(ADObject& object, Binding& binding)
{
    ObjectHelper* helper = helperOfObject(object);
    return helper == nullptr ? noObject() : helper->getVEXOData(object, binding);
}

void ADObjectHelper::printIndexSizes()
{
    CachedObjectHelper::printIndexSizes();
    for (int row = 0; row < HELPER_TABLE_SIZE; ++row)
        helperAt(row).printIndexSizes();
}

bool ADObjectHelper::checkIndexed(ADObject& object)
{
    CachedObjectHelper::clearIndexes(object);
    const std::string category = object ? object.getCategory() : std::string();
    if (!category.empty()) {
        ObjectHelper* helper = helperForCategory(category);
        if (helper != nullptr && helper->indexModified()) {
            VEXO_LOG(adLogger(), Logger::TRACE, "category %s index was modified, re-index object", category.c_str());
            return false;
        }
    }
    return CachedObjectHelper::checkIndexed(object);
}

const char* const* ADObjectHelper::getAttrList(const std::string& category) { return vexo::attrListForCategory(category); }

bool ADObjectHelper::categoryHasInheritableAttrs(ADObject& object)
{
    ObjectHelper* helper = helperOfObject(object);
    return helper != nullptr && helper->hasInheritableAttrs();
}

bool ADObjectHelper::validateAttributes(const std::string& category, const char* const* requested,
                                        const char** missing)
{
    if (requested == nullptr)
        return true;
    if (missing != nullptr)
        *missing = nullptr;
    const char* const* list = vexo::attrListForCategory(category);
    for (std::size_t i = 0; requested[i] != nullptr; ++i) {
        if (requested[i][0] == '_')
            continue;
        const std::string wanted = toLower(requested[i]);
        bool found = false;
        for (std::size_t j = 0; list[j] != nullptr && !found; ++j)
            found = toLower(list[j]) == wanted;
        if (!found) {
            if (missing != nullptr)
                *missing = requested[i];
            VEXO_LOG(adLogger(), Logger::DEBUG, "%s is not a cached attribute for %s objects", requested[i],
                     category.c_str());
            return false;
        }
    }
    return true;
}

bool ADObjectHelper::cachedAttributesMatch(ADObject& object, const char* const* attrs)
{
    if (object.attributeExists("_negativeResponse", true))
        return true;
    const uint32_t id = attrListId(attrs);
    if (holdsValue(object, "_AttrHash", std::to_string(id)))
        return true;
    if (id < 26 && holdsValue(object, "_AttrHash", "26"))
        return true;
    if (id == 0 || id == 1 || id == 2 || id == 4 || id == 26) {
        const std::string category = object.getCategory();
        if (category == "Person")
            return holdsValue(object, "_AttrHash", "0") || holdsValue(object, "_AttrHash", "5") ||
                   holdsValue(object, "_AttrHash", "4");
        if (category == "Group")
            return holdsValue(object, "_AttrHash", "1") || holdsValue(object, "_AttrHash", "4");
        if (category == "Computer")
            return holdsValue(object, "_AttrHash", "2") || holdsValue(object, "_AttrHash", "5");
        return false;
    }
    const LoggerPtr logger = adLogger();
    if (logger && logger->isLevelEnabled(Logger::DEBUG)) {
        std::string held;
        if (object.attributeExists("_AttrHash", true)) {
            for (const std::string& value : object["_AttrHash"].m_values)
                held += (held.empty() ? "" : ",") + value;
        }
        VEXO_LOG(logger, Logger::DEBUG, "cached object %s attribute list (%s) didn't contain requested list %x",
                 entryValue(object, "_dn").c_str(), held.c_str(), id);
    }
    return false;
}

}  // namespace vexo
