// Lookup by canonical name: the name index of users and groups first, then
// the name converted to a DN over the binding of its domain.
#include "adnames/canonical.h"
#include "binding/binding.h"
#include "cache/adcachebind.h"
#include "objecthelper/disconnected_ops.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/idlookup.h"
#include "objecthelper/userlookup.h"
#include "runtime/log.h"

namespace vexo {

namespace {

using objecthelper_detail::helperLogger;

using objecthelper_detail::DISCONNECTED_OPS;

// A helper's name index, reached through its access hook so that this
// lookup links neither the user nor the group indexes.
Guid nameIndexOf(ObjectHelper& (*access)(), const std::string& name)
{
    IDLookUp* lookup = access != nullptr ? access().getIDLookUp() : nullptr;
    return lookup != nullptr ? lookup->indexOf(name) : Guid();
}

}  // namespace

ADObject ObjectHelper::findByCanonicalName(const std::string& canonical, const std::string& category,
                                           const CacheOps& cacheOps, const char* const* attrs)
{
    HelperAgent* agent = helperAgent();
    if (agent == nullptr)
        return ADObject();
    const char* const* list = attrs != nullptr ? attrs : vexo::attrListForCategory(category);
    const std::size_t slash = canonical.find('/');
    if (canonical.find('.') == std::string::npos || slash == std::string::npos || slash == 0) {
        VEXO_LOG(helperLogger(), Logger::DEBUG, "'%s' is not a canonical name", canonical.c_str());
        return ADObject();
    }
    if (slash < canonical.find('.')) {
        VEXO_LOG(helperLogger(), Logger::DEBUG, "'%s' is not a canonical name (2)", canonical.c_str());
        return ADObject();
    }
    Guid guid;
    if ((cacheOps & CACHE_OPS_READ) != 0 && (category == "Person" || category == "Group")) {
        guid = nameIndexOf(category == "Person" ? userHelperAccess() : groupHelperAccess(), canonical);
        if (!guid.isNull()) {
            ADObject found = agent->find(guid, list, cacheOps);
            if (hasObject(found))
                return found;
        }
    }
    ADCacheBinding* binding = agent->getBinding(canonical.substr(0, slash));
    std::string dn;
    try {
        dn = dnFromCanonical(canonical, *binding, list, category);
    } catch (const VEXOException& error) {
        // A name that cannot be converted is not found; while the directory
        // is away the indexed copy may still answer.
        if (isServerUnavailable(&error) && (cacheOps & CACHE_OPS_READ) != 0 && !guid.isNull()) {
            ADObject cached = agent->find(guid, list, DISCONNECTED_OPS);
            if (hasObject(cached) && !isNegativeEntry(cached)) {
                VEXO_LOG(helperLogger(), Logger::DEBUG, "Disconnected, return the object '%s' <GUID=%s> in cache",
                         canonical.c_str(), guid.toHex().c_str());
                return cached;
            }
        }
        return ADObject();
    }
    ADObject result(static_cast<ADObjectImpl*>(nullptr));
    if (dn.empty())
        VEXO_LOG(helperLogger(), Logger::DEBUG, "Can't find object '%s'", canonical.c_str());
    else
        result = binding->fetch(dn, list, "(objectclass=*)", cacheOps, false);
    // A miss is remembered when the caller may both read and write the cache.
    ADCacheBinding* cacheBinding = agent->agentCacheBinding();
    if (!hasObject(result) && (cacheOps & CACHE_OPS_READ) != 0 && (cacheOps & CACHE_OPS_WRITE) != 0 &&
        cacheBinding != nullptr)
        return cacheBinding->storeNegative(category, "canonicalName", canonical);
    return result;
}

}  // namespace vexo
