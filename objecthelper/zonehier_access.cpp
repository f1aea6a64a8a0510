// The zone hierarchy's part in a user's shaping: the attribute names the
// zones need, the zone profile of fetched objects, and the zone access of a
// user in a zone without a role hierarchy. Channel "base.zonehier.user".
#include "adobject/entry_value.h"
#include "binding/adhealingbind.h"
#include "cache/adcachebind.h"
#include "discovery/netstate.h"
#include "net/netclock.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/zonehier.h"
#include "runtime/log.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

namespace vexo {

namespace {

LoggerPtr zoneUserLogger() { return getLogger("base.zonehier.user"); }

int64_t int64Attr(ADObject& object, const char* name)
{
    return object.attributeExists(name, true) ? object[name].toInt64() : 0;
}

// The helper whose inheritance rules apply to the category's objects.
ObjectHelper& helperFor(const std::string& category)
{
    if (category == "Person" || category == "Computer")
        return UserObjectHelper::instance();
    return ObjectHelper::instance();
}

Binding* bindingFor(HelperAgent& agent, ADObject& object)
{
    Binding* binding = nullptr;
    try {
        binding = agent.getBinding(dnToDomain(entryValue(object, "_dn")));
    } catch (const VEXOException& e) {
        VEXO_LOG(zoneUserLogger(), Logger::DEBUG, "no binding to the domain of %s: %s",
                 entryValue(object, "_dn").c_str(), e.what());
    }
    if (binding == nullptr)
        binding = agent.agentDCBinding();
    return binding;
}

}  // namespace

void ZoneHierarchy::extendObjectByDomain(ADObject& object, CacheOps& cacheOps)
{
    checkNullObject(object);
    const LoggerPtr logger = zoneUserLogger();
    HelperAgent* agent = helperAgent();
    Binding* binding = agent != nullptr ? bindingFor(*agent, object) : nullptr;
    if (binding == nullptr) {
        VEXO_LOG(logger, Logger::DEBUG, "no agent binding: %s not extended", entryValue(object, "_dn").c_str());
        return;
    }
    std::vector<ZoneLevel> snapshot;
    {
        Lock lock(hierarchyMutex);
        snapshot = levels;
    }
    const std::string category = object.getCategory();
    ObjectHelper& helper = helperFor(category);
    ADObject working = object.clone();
    helper.removeInheritableAttrs(working);
    ADObject result(static_cast<ADObjectImpl*>(nullptr));
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        const int level = static_cast<int>(i);
        if (!snapshot[i].schema || (category == "Computer" && level != 1))
            continue;
        VEXO_LOG(logger, Logger::DEBUG, "fetchAndExtend zone level %d", level);
        ADObject extension = snapshot[i].schema->fetchExtension(working, *binding, cacheOps);
        if (isEmptyObject(extension))
            continue;
        VEXO_LOG(logger, Logger::DEBUG, "fetchAndExtend found extension : %d", level);
        snapshot[i].schema->applyExtension(extension, working);
        working["_depth"] = level;
        if (!result) {
            result = working.clone();
        } else if (helper.mergeInheritableAttrs(result, working)) {
            break;
        }
        if (!helper.hasInheritableAttrs())
            break;
    }
    if (!result)
        return;
    if (!helper.hasRequiredAttrs(result)) {
        VEXO_LOG(logger, Logger::DEBUG, "Missing the following required attributes for object %s:%s",
                 entryValue(object, "_dn").c_str(), helper.listMissingAttrs(result).c_str());
        return;
    }
    // No directory account becomes root.
    ExtSchema::squashRoot(result);
    for (const auto& [name, attribute] : result.attributes())
        object[name] = attribute.m_values;
}

bool ZoneHierarchy::updateUserAccess(ADObject& user, CacheOps& cacheOps)
{
    if (NetworkState::threadContext().inBulkFetch)
        return true;
    getUserAccess(user, cacheOps);
    return user.attributeExists("_ZoneVisible", true) && user["_ZoneVisible"].toInt() == 1;
}

void ZoneHierarchy::getUserAccess(ADObject& user, CacheOps& cacheOps)
{
    const LoggerPtr logger = zoneUserLogger();
    VEXO_LOG(logger, Logger::DEBUG, "getUserAccess: user=%s cacheOps=0x%x", entryValue(user, "_dn").c_str(),
             static_cast<unsigned>(cacheOps));
    time_t membership = 0;
    const bool expired = UserObjectHelper::instance().expiredGroup(user, cacheOps, &membership);
    if (user.attributeExists("_ZoneVisible", true) && user.attributeExists("_SysRights", true) && !expired) {
        const int64_t acquired = user.getAcquired();
        const int64_t rights = int64Attr(user, "_SysRightsAcquired");
        if (rights > membership && rights > acquired) {
            VEXO_LOG(logger, Logger::DEBUG,
                     "Cached Sysrights for user still up-to-date: isUserAllowedLogin %s %d(zone visible:%d)",
                     entryValue(user, "_UnixName").c_str(), user["_SysRights"].toInt(), user["_ZoneVisible"].toInt());
            VEXO_LOG(logger, Logger::TRACE, "last update %ld sysrights %ld group %ld", static_cast<long>(acquired),
                     static_cast<long>(rights), static_cast<long>(membership));
            return;
        }
    }
    // A zone without a role hierarchy: an enabled shell gives the two basic
    // login rights (an absent "_ShellEnabled" counts as disabled).
    const bool enabled = user.attributeExists("_ShellEnabled", true) && user["_ShellEnabled"].toBool();
    user["_SysRights"] = enabled ? 3 : 0;
    user["_ZoneVisible"] = 1;
    user["_SysRightsAcquired"] = static_cast<int64_t>(netNow());
    VEXO_LOG(logger, Logger::DEBUG, "updated sysrights %d acquired %ld", user["_SysRights"].toInt(),
             static_cast<long>(int64Attr(user, "_SysRightsAcquired")));
}

bool ZoneHierarchy::isLoginAllowed(ADObject& user)
{
    if (!user.attributeExists("_ZoneVisible", true) || !user.attributeExists("_SysRights", true))
        return false;
    return user["_ZoneVisible"].toInt() == 1 && (user["_SysRights"].toInt() & 0x7) != 0;
}

}  // namespace vexo
