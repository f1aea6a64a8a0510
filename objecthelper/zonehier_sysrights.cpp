// The background refresh of a user's membership and system rights, queued
// on "bg-SECOND" by a foreground lookup that found the membership expired,
// and the batched fetch of users by DN. Channel "base.zonehier.user".
#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "cache/vexocache.h"
#include "discovery/netstate.h"
#include "krb5/aduser.h"
#include "net/netclock.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/timequeue.h"
#include "wire/dn.h"

namespace vexo {

namespace {

// Keeps the recomputing of access off the lookup path. scheduleRefreshUserSysrights queues a task
// that carries just a name and a GUID; when the worker runs it, the task reads the user from the
// cache again, recomputes access and stores the access attributes. The cache is thus the link
// between the two, and the GUID must be the key the user is cached under. batchFetchUsers stands
// apart: it turns a list of DNs into one LDAP search.
LoggerPtr sysrightsLogger() { return getLogger("base.zonehier.user"); }

constexpr CacheOps kSysRightsRefreshOps = 0x807;
// A reserve hint, not a limit: the filter text around a DN takes 20 characters, which leaves 80
// for the DN before the string has to grow.
constexpr std::size_t kFilterRoomPerDN = 100;

// The worker's background-refresh flag is set for the task's run only.
class BackgroundRefreshScope {
public:
    // Refers to the flag of the thread that creates it, so it belongs in run() and not where the
    // task is queued.
    BackgroundRefreshScope() : m_flag(NetworkState::threadContext().inBackgroundRefresh) { m_flag = true; }
    ~BackgroundRefreshScope() { m_flag = false; }
    BackgroundRefreshScope(const BackgroundRefreshScope&) = delete;
    BackgroundRefreshScope& operator=(const BackgroundRefreshScope&) = delete;

private:
    bool& m_flag;
};

std::string sysRightsTaskId(const std::string& name, const Guid& guid)
{
    // The GUID keeps two users with the same name from counting as one request.
    return "RefreshUserSysrights: " + name + " (GUID:" + guid.toHex() + ") ";
}

}  // namespace

// taskId is built from the members, since userName has been moved from. Members are initialised in
// the order of their declaration, so name and guid must be declared before taskId.
RefreshUserSysrights::RefreshUserSysrights(std::string userName, const Guid& userGuid)
    : name(std::move(userName)), guid(userGuid), taskId(sysRightsTaskId(name, guid))
{
}

// One waiting refresh per user: a later request is dropped.
bool RefreshUserSysrights::isDeDupable() { return true; }

std::string RefreshUserSysrights::getID() { return taskId; }

bool RefreshUserSysrights::keepQueuedItem(int64_t) { return true; }

void RefreshUserSysrights::run()
{
    BackgroundRefreshScope scope;
    const LoggerPtr logger = sysrightsLogger();
    HelperAgent* agent = helperAgent();
    VexoCache* cache = agent != nullptr ? agent->agentDCCache() : nullptr;
    // Without an agent or cache the user is empty and the first branch takes it, so cache is not
    // null where the attributes are stored.
    ADObject user = cache != nullptr ? cache->fetch(guid) : ADObject(static_cast<ADObjectImpl*>(nullptr));
    if (isEmptyObject(user) || user.attributeExists("_negativeResponse", false)) {
        VEXO_LOG(logger, Logger::DEBUG, "Can't find GUID %s in cache. Skipping user's sysrights update.",
                 guid.toHex().c_str());
        if (agent == nullptr)
            return;
    } else if (user.getCategory() == "Person") {
        VEXO_LOG(logger, Logger::DEBUG, "Force user %s to refresh group member and sysrights.",
                 entryValue(user, "_dn").c_str());
        ZoneHierarchy::instance().recomputeUserAccess(user, kSysRightsRefreshOps);
        cache->storeUpdateAttrs(user, {"_SysRights", "_SysRightsAcquired", "_SysRightsFromUserGroups", "_ZoneVisible"},
                                true);
    } else {
        VEXO_LOG(logger, Logger::DEBUG, "Not a user category object (%s), nothing to refresh.",
                 user.getCategory().c_str());
    }
    VEXO_LOG(logger, Logger::DEBUG, "Background sysrights and group members refresh finished");
}

bool ZoneHierarchy::scheduleRefreshUserSysrights(ADObject& user)
{
    TimeQueue* queue = getTimeQueue("bg-SECOND", false, 0);
    if (queue == nullptr)
        return false;
    try {
        checkNullObject(user);
        const std::string name = getWinKerberosName(user);
        const std::string altKey = entryValue(user, "_AltKey");
        // The GUID from _AltKey wins over the object's own; run() uses the result as the cache
        // key.
        const Guid guid = altKey.empty() ? user.getGuid() : Guid(guidFromString(altKey));
        VEXO_LOG(sysrightsLogger(), Logger::DEBUG, "schedule to refresh user's sysrights: %s (GUID:%s)", name.c_str(),
                 guid.toHex().c_str());
        user["ScheduledRefresh"] = static_cast<int64_t>(netNow());
        queue->post(std::make_shared<RefreshUserSysrights>(name, guid));
        return true;
    } catch (const EndOfFileException&) {
        // Caught ahead of std::exception so that this case returns false without a warning.
        return false;
    } catch (const std::exception& error) {
        VEXO_LOG(sysrightsLogger(), Logger::WARN, "schedule user's sysright update failed: %s", error.what());
        return false;
    }
}

ADObjectList ZoneHierarchy::batchFetchUsers(ADCacheBinding& binding, const std::vector<std::string>& dns,
                                            const CacheOps& cacheOps)
{
    std::string filter;
    filter.reserve(dns.size() * kFilterRoomPerDN);
    // The extended part is stripped before escaping, and escaping keeps characters such as ( and *
    // in a DN from being read as filter syntax.
    for (const std::string& dn : dns)
        filter += "(distinguishedName=" + escapeFilterValue(stripExtendedDN(dn)) + ")";
    // One DN gives (distinguishedName=A), two give (|(distinguishedName=A)(distinguishedName=B)).
    // An empty list leaves the filter empty, so no search is made for it.
    if (dns.size() >= 2)
        filter = "(|" + filter + ")";
    ADObjectList users;
    if (!dns.empty())
        users = binding.search(filter, "", attrListForCategory("Person"), 2, 0, cacheOps, false, false);
    VEXO_LOG(sysrightsLogger(), Logger::DEBUG, "%d users found", users ? static_cast<int>(users->size()) : 0);
    return users;
}

}  // namespace vexo
