// The periodic sweep over users' FILE and KCM caches.
#include <atomic>
#include <ctime>
#include <set>

#include "agent/adagent.h"
#include "agent/krb5cache_logger.h"
#include "agent/nss_users.h"
#include "krb5/infinite_renewal.h"
#include "krb5/kerb_wrap.h"
#include "krb5/krb5cache.h"
#include "krb5/krb5cacheops.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/osutil.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

const int SWEEP_USER_OPS = 7;
enum Mode { MODE_NONE = 0, MODE_KIV = 1, MODE_ALL = 2 };

// An invalid mode is reported once per process.
std::atomic<bool> g_warnInvalidMode{true};

using agent_detail::krb5cacheLogger;

int modeOf(const std::string& lowered)
{
    if (lowered == "kiv")
        return MODE_KIV;
    if (lowered == "all")
        return MODE_ALL;
    return MODE_NONE;
}

std::string fullNameOf(krb5_context context, krb5_ccache cache)
{
    char* full = nullptr;
    if (krb5_cc_get_full_name(context, cache, &full) != 0)
        return "";
    std::string name(full);
    krb5_free_string(context, full);
    return name;
}

// What one sweep knows before it walks.
struct Sweep {
    int mode;
    ADAgent* agent;
    std::set<std::string> loggedIn;
    krb5_context context;
    long forceMax;
    krb5_timestamp now;
};

// The directory user owning uid, "" when the lookups know none.
std::string directoryUserOf(uid_t uid, ADObject& user)
{
    user = UserObjectHelper::instance().findUserByUID(uid, SWEEP_USER_OPS);
    if (!user || !user["_negativeResponse"].empty())
        return "";
    return getStringAttr(user, "_UnixName", "");
}

void sweepCache(const Sweep& sweep, Krb5CCacheOps& ops, krb5_ccache cache, uid_t owner)
{
    const bool removable =
        sweep.mode == MODE_ALL || (sweep.mode == MODE_KIV && ops.isKivCCache(sweep.context, cache));
    const std::string name = fullNameOf(sweep.context, cache);
    krb5_enctype enctype = 0;
    krb5_timestamp authtime = 0;
    if (!isKrb5CC(sweep.context, cache, enctype, authtime))
        return;
    const time_t issued = authtime;
    VEXO_LOG(krb5cacheLogger(), Logger::DEBUG, "ccache %s authtime %s", name.c_str(), ctimeString(&issued).c_str());
    ADObject user;
    const std::string userName = directoryUserOf(owner, user);
    if (userName.empty()) {
        VEXO_LOG(krb5cacheLogger(), Logger::TRACE, "uid %u is not an Active Directory user.  Skipping file",
                 static_cast<unsigned>(owner));
        return;
    }
    bool forced = false;
    if (sweep.forceMax > 0 && static_cast<long>(sweep.now) - static_cast<long>(authtime) >= sweep.forceMax) {
        VEXO_LOG(krb5cacheLogger(), Logger::DEBUG, "ccache %s exceed max tgt life time, will be force cleaned-up",
                 name.c_str());
        forced = true;
    } else if (krb5cache::IsInExclusionList(userName)) {
        VEXO_LOG(krb5cacheLogger(), Logger::DEBUG, "User %s is in user defined exclusion list.  Not cleaning-up ccache",
                 userName.c_str());
        return;
    } else if (IsInInfiniteRenewalList(userName)) {
        VEXO_LOG(krb5cacheLogger(), Logger::DEBUG, "User %s is in infinite renewal list. Not cleaning-up ccache",
                 userName.c_str());
        return;
    } else if (sweep.loggedIn.count(userName) != 0) {
        return;
    }
    if (removable) {
        VEXO_LOG(krb5cacheLogger(), Logger::TRACE, "Check %s for active processes which may still need credentials",
                 userName.c_str());
        if (!forced && IsActiveUsername(userName, getUIntAttr(user, "_Uid", 0))) {
            VEXO_LOG(krb5cacheLogger(), Logger::DEBUG, "%s has active processes running, preserving credentials cache.",
                     userName.c_str());
            return;
        }
        // An unreadable name would resolve to some other cache.
        if (!name.empty())
            ops.cleanup(name, userName);
    }
    // Without an agent no authentication data is saved.
    if (sweep.agent != nullptr)
        sweep.agent->clearUserAuthInfo(userName, enctype);
}

void sweepType(const Sweep& sweep, int type, Krb5CCacheOps& ops)
{
    KerberosCCColCursor cursor(sweep.context);
    for (;;) {
        KerberosCCache cache(sweep.context);
        uid_t owner = 0;
        const krb5_error_code code = ops.nextCC(cursor, sweep.context, &cache.cache, &owner);
        if (code != 0) {
            VEXO_LOG(krb5cacheLogger(), Logger::DEBUG,
                     "Next Kerberos ccache for type:%d is not available (rc=%d), continue to iterate next cctype.",
                     type, static_cast<int>(code));
            return;
        }
        cache.close = true;
        // One cache that cannot be judged or removed does not end the sweep.
        try {
            sweepCache(sweep, ops, cache.cache, owner);
        } catch (const VEXOException& e) {
            VEXO_LOG(krb5cacheLogger(), Logger::DEBUG, "Failed to clean up ccache of uid %u: %s",
                     static_cast<unsigned>(owner), e.what());
        }
    }
}

}  // namespace

void Krb5CCacheRegistry::cleanCCaches()
{
    const std::string value = Props().get(PN::KRB5_CACHE_CLEAN, "kiv");
    const std::string lowered = toLower(value);
    if (lowered == "off")
        return;
    const int mode = modeOf(lowered);
    VEXO_LOG(krb5cacheLogger(), Logger::DEBUG, "cleanCCaches mode: %d", mode);
    if (mode == MODE_NONE) {
        if (lowered != "none" && g_warnInvalidMode.exchange(false))
            VEXO_LOG(krb5cacheLogger(), Logger::WARN,
                     "invalid %s option: %s, legal options none, kiv, or all. Krb5 creds cleaning disabled.",
                     PN::KRB5_CACHE_CLEAN.c_str(), value.c_str());
        return;
    }
    ADAgent* agent = ADAgent::instance();
    std::set<std::string> loggedIn = agent != nullptr ? agent->getLoggedInUsers() : currentUserNames();
    KerberosContext context;
    const long forceMax = Props().getTime(PN::KRB5_CACHE_CLEAN_FORCE_MAX, 'd', 0);
    krb5_timestamp now = 0;
    const krb5_error_code code = krb5_timeofday(context.get(), &now);
    if (code != 0)
        throw KerberosException(code, krb5ErrorText(code, "getting kerberos timeofday"), __FILE__, __LINE__);
    const Sweep sweep{mode, agent, std::move(loggedIn), context.get(), forceMax, now};
    // MEMORY caches live in their own processes: not swept.
    for (int type : {CCACHE_FILE, CCACHE_KCM})
        sweepType(sweep, type, *getOps(type));
}

}  // namespace vexo
