// A user's zone access: whether the user is visible in the joined zone and
// which system rights the user holds here, kept on the user object. In a
// hierarchical zone the authorization store answers from the user's cached
// membership, a membership that expired is refreshed in the background; in
// a legacy zone an enabled shell gives the basic login rights and the MFA
// lists their bits. Channel "base.zonehier.user".
#include "adobject/entry_value.h"
#include "discovery/netstate.h"
#include "net/netclock.h"
#include "objecthelper/attr_values.h"
#include "objecthelper/sam_hooks.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/zone_access_hooks.h"
#include "objecthelper/zonehier.h"
#include "runtime/log.h"
#include "runtime/mutex.h"
#include "runtime/osutil.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

LoggerPtr accessLogger() { return getLogger("base.zonehier.user"); }

// A function-local static is built on first use, so hooks can be set even while other static
// objects are still being initialised.
Mutex& hooksMutex()
{
    static Mutex mutex;
    return mutex;
}

// Callers hold hooksMutex while they use the returned reference.
ZoneAccessHooks& installedHooks()
{
    static ZoneAccessHooks hooks;
    return hooks;
}

// Both bits lie within the mask 0x7 that isLoginAllowed tests, so these rights alone permit a
// login. The two MFA bits lie outside it and never do.
constexpr int kBasicRights = 3;
constexpr int kMfaRescue = 0x40;
constexpr int kMfaRequired = 0x200;
constexpr int kVisible = 1;
// Distinct from the 0 that intAttr gives for a missing attribute, so "not visible" and "not
// computed yet" can be told apart on the object.
constexpr int kNotVisible = 2;
constexpr CacheOps kRecheckOps = 5;

using objecthelper_detail::int64Attr;

int intAttr(ADObject& object, const char* name)
{
    return object.attributeExists(name, true) ? object[name].toInt() : 0;
}

bool ownComputerAccount(ADObject& object)
{
    // Only the object's name is lowered here, so the comparison counts on machineAccountName()
    // being lower case.
    return object.getCategory() == "Computer" &&
           toLower(entryValue(object, "sAMAccountName")) == machineAccountName();
}

// Records when the rights were worked out. currentAnswer compares this time with the membership
// and the object, so it is to be set after the rights are stored.
void stamp(ADObject& user)
{
    user["_SysRightsAcquired"] = static_cast<int64_t>(netNow());
    VEXO_LOG(accessLogger(), Logger::DEBUG, "updated sysrights %d acquired %ld", intAttr(user, "_SysRights"),
             static_cast<long>(int64Attr(user, "_SysRightsAcquired")));
}

bool currentAnswer(ADObject& user, time_t membership)
{
    if (!user.attributeExists("_ZoneVisible", true) || !user.attributeExists("_SysRights", true))
        return false;
    const int64_t acquired = user.getAcquired();
    const int64_t rights = int64Attr(user, "_SysRightsAcquired");
    // The rights must be strictly newer than both the membership and the object itself. With
    // membership at 120 and the object at 100, rights from 120 are computed again and rights from
    // 121 are kept; a tie counts as outdated because the order within one second is unknown.
    if (rights <= static_cast<int64_t>(membership) || rights <= acquired)
        return false;
    const LoggerPtr logger = accessLogger();
    VEXO_LOG(logger, Logger::DEBUG,
             "Cached Sysrights for user still up-to-date: isUserAllowedLogin %s %d(zone visible:%d)",
             entryValue(user, "_UnixName").c_str(), intAttr(user, "_SysRights"), intAttr(user, "_ZoneVisible"));
    VEXO_LOG(logger, Logger::TRACE, "last update %ld sysrights %ld group %ld", static_cast<long>(acquired),
             static_cast<long>(rights), static_cast<long>(membership));
    return true;
}

void legacyAccess(ZoneHierarchy& hierarchy, ADObject& user, CacheOps& cacheOps)
{
    const LoggerPtr logger = accessLogger();
    // A missing "_ShellEnabled" counts as disabled here, whereas the hierarchical path in
    // getUserAccess goes on to compute rights for it.
    const bool enabled = user.attributeExists("_ShellEnabled", true) && user["_ShellEnabled"].toBool();
    int rights = 0;
    if (enabled) {
        rights = kBasicRights;
        // The MFA bits are added only to an enabled user, and each hook may be null. With both
        // bits the result is 3 | 0x200 | 0x40 = 0x243.
        if (hierarchy.isMfaEnabled()) {
            const ZoneAccessHooks hooks = zoneAccessHooks();
            if (hooks.mfaRequired != nullptr && hooks.mfaRequired(user, cacheOps)) {
                VEXO_LOG(logger, Logger::DEBUG, "User %s requires MFA", entryValue(user, "_UnixName").c_str());
                rights |= kMfaRequired;
            }
            if (hooks.mfaRescue != nullptr && hooks.mfaRescue(user)) {
                VEXO_LOG(logger, Logger::DEBUG, "User %s is MFA rescue user", entryValue(user, "_UnixName").c_str());
                rights |= kMfaRescue;
            }
        }
    }
    user["_SysRights"] = rights;
    // Set for a disabled user too: the user stays visible in the zone, while rights of 0 make
    // isLoginAllowed refuse the login.
    user["_ZoneVisible"] = kVisible;
    stamp(user);
}

}  // namespace

ZoneAccessHooks zoneAccessHooks() noexcept
{
    // The copy is made under the lock and used without it, so a hook may run for long or ask for
    // the hooks itself.
    Lock lock(hooksMutex());
    return installedHooks();
}

void setZoneAccessHooks(const ZoneAccessHooks& hooks) noexcept
{
    Lock lock(hooksMutex());
    // Replaces the whole set; a member left null in the argument switches that hook off.
    installedHooks() = hooks;
}

bool ZoneHierarchy::updateUserAccess(ADObject& user, CacheOps& cacheOps)
{
    if (NetworkState::threadContext().inBulkFetch)
        return true;
    // The host's own account gets fixed rights without asking the authorization store or needing a
    // group membership.
    if (hierarchical && ownComputerAccount(user)) {
        user["_SysRights"] = kBasicRights;
        user["_ZoneVisible"] = kVisible;
    } else {
        getUserAccess(user, cacheOps);
    }
    return intAttr(user, "_ZoneVisible") == kVisible;
}

// Unlike updateUserAccess this also computes during a bulk fetch, and it answers on rights as
// well: a visible user with rights 0 gives true there and false here. The options are taken by
// value, so changes made on the way do not reach the caller.
bool ZoneHierarchy::recomputeUserAccess(ADObject& user, CacheOps cacheOps)
{
    if (hierarchical && ownComputerAccount(user)) {
        user["_SysRights"] = kBasicRights;
        user["_ZoneVisible"] = kVisible;
    } else {
        getUserAccess(user, cacheOps);
    }
    return isLoginAllowed(user);
}

void ZoneHierarchy::getUserAccess(ADObject& user, CacheOps& cacheOps)
{
    const LoggerPtr logger = accessLogger();
    VEXO_LOG(logger, Logger::DEBUG, "getUserAccess: user=%s cacheOps=0x%x", entryValue(user, "_dn").c_str(),
             static_cast<unsigned>(cacheOps));
    UserObjectHelper& users = UserObjectHelper::instance();
    time_t membership = 0;
    // Also fills in the time of the cached membership, which the steps below compare and where 0
    // is handled as no membership available.
    bool expired = users.expiredGroup(user, cacheOps, &membership);
    if (!expired && currentAnswer(user, membership))
        return;
    if (!hierarchical) {
        legacyAccess(*this, user, cacheOps);
        return;
    }
    const std::string unixName = entryValue(user, "_UnixName");
    if (user.attributeExists("_ShellEnabled", true) && !user["_ShellEnabled"].toBool()) {
        VEXO_LOG(logger, Logger::TRACE, "Login was disabled via pam%s ", unixName.c_str());
        // A disabled shell settles the answer before the authorization store is asked, so no
        // membership is fetched for it.
        user["_SysRights"] = 0;
        user["_ZoneVisible"] = kVisible;
        return;
    }
    const ThreadContext& context = NetworkState::threadContext();
    const bool bulk = context.inBulkFetch;
    const bool background = context.inBackgroundRefresh;
    // A background thread can afford to fetch at once. Any other thread first answers from the
    // expired membership and queues the refresh at the end.
    bool fetchNow = expired && background;
    VEXO_LOG(logger, Logger::DEBUG, "expiredGroup:%d refreshGroupsNow:%d groupAcquiredTime: %d", expired ? 1 : 0,
             fetchNow ? 1 : 0, static_cast<int>(membership));
    // The second pass runs only when the first could not determine the rights for want of any
    // membership; it then fetches in the foreground.
    for (int pass = 0; pass < 2; ++pass) {
        if (!bulk && fetchNow) {
            if (const auto fetch = zoneAccessHooks().fetchGroups)
                fetch(user, cacheOps);
            expired = users.expiredGroup(user, kRecheckOps, &membership);
            if (membership == 0) {
                VEXO_LOG(getDiagLogger(logger), Logger::DIAG,
                         "User (%s) group membership was not updated after fetchGroups, expiredGroup:%s; connection "
                         "might not be healthy ! ",
                         unixName.c_str(), expired ? "true" : "false");
                // The fetch brought nothing. Clearing the flag prevents both a further pass and
                // the queueing of a refresh, so this call settles on what GetSysRights says.
                expired = false;
            }
        }
        uint32_t rights = 0;
        bool visible = false;
        if (sam::GetSysRights(user, rights, visible, bulk)) {
            user["_SysRights"] = static_cast<int64_t>(rights);
            user["_ZoneVisible"] = visible ? kVisible : kNotVisible;
            VEXO_LOG(logger, Logger::DEBUG, "isUserAllowedLogin %s %d(visible:%d)", unixName.c_str(),
                     static_cast<int>(rights), visible ? 1 : 0);
            break;
        }
        // An expired but present membership does not lead here; only a time of 0 is worth making
        // the caller wait for a fetch.
        if (pass == 0 && !bulk && membership == 0 && expired) {
            VEXO_LOG(logger, Logger::DEBUG,
                     "Group membership for user (%s) was not available to determine sysrights, fetch them now!",
                     unixName.c_str());
            fetchNow = true;
            continue;
        }
        // No answer from the store means no access: no rights and not visible.
        user["_SysRights"] = 0;
        user["_ZoneVisible"] = kNotVisible;
        break;
    }
    if (user.attributeExists("_SysRights", true))
        user["_SysRightsFromUserGroups"] = membership > 0;
    // The stamp is left as it was, so the answer from the expired membership is not marked as
    // fresh while the refresh is pending.
    if (!bulk && expired && !background) {
        if (const auto schedule = zoneAccessHooks().scheduleRefresh)
            schedule(user);
        VEXO_LOG(logger, Logger::DEBUG, "schedule update old sysrights %d acquired %ld", intAttr(user, "_SysRights"),
                 static_cast<long>(int64Attr(user, "_SysRightsAcquired")));
        return;
    }
    stamp(user);
}

bool ZoneHierarchy::isLoginAllowed(ADObject& user)
{
    // A missing answer refuses the login. Otherwise one of the three low bits must be set: rights
    // of 3 pass, rights of 0x40 alone do not.
    if (!user.attributeExists("_ZoneVisible", true) || !user.attributeExists("_SysRights", true))
        return false;
    return user["_ZoneVisible"].toInt() == kVisible && (user["_SysRights"].toInt() & 0x7) != 0;
}

}  // namespace vexo
