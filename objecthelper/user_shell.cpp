// Login-shell selection. Channel "base.objecthelper.user".
#include "objecthelper/user_shell.h"

#include <exception>

#include "adobject/entry_value.h"
#include "discovery/netstate.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/host_access.h"
#include "objecthelper/sam_hooks.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/zonehier.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/timequeue.h"

namespace vexo {

namespace {

constexpr const char* NOLOGIN_KEY = "nss.shell.nologin";
constexpr const char* DEFAULT_NOLOGIN = "/bin/false";
constexpr const char* DENY_CHANGE_SHELL_KEY = "pam.deny.change.shell";
constexpr const char* RECONFIG_EVENT = "TimeEventReConfigSystemServices";
constexpr int64_t RECONFIG_DELAY = 5;
constexpr const char* MAIN_RUN_QUEUE = "bg-MAIN";

using objecthelper_detail::userLogger;

// Clears the thread's flag however setShellImpl ends.
class ShellInProgress {
public:
    ShellInProgress() { NetworkState::threadContext().setShellInProgress = true; }
    ~ShellInProgress() { NetworkState::threadContext().setShellInProgress = false; }
    ShellInProgress(const ShellInProgress&) = delete;
    ShellInProgress& operator=(const ShellInProgress&) = delete;
};

void reconfigureSystemServices(void*) { ReConfigSystemServices("flush", false); }

void logStoreFailure(const LoggerPtr& logger, const std::string& name, const std::exception& e)
{
    VEXO_LOG(logger, Logger::ERROR, "Exception from Ostravin for user %s: %s", name.c_str(), e.what());
}

// The restricted role shell, forced or given back.
void applyRestriction(ADObject& user, bool forced, bool notify, const std::string& current, const LoggerPtr& logger)
{
    const std::string name = entryValue(user, "_UnixName");
    if (forced) {
        VEXO_LOG(logger, Logger::DEBUG, "user %s forced into restricted environment", name.c_str());
        if (current != RESTRICTED_SHELL) {
            VEXO_LOG(logger, Logger::DEBUG, "changing shell to %s", RESTRICTED_SHELL);
            user["_UserRealShell"] = current;
            user["_LoginShell"] = RESTRICTED_SHELL;
            if (notify)
                UserObjectHelper::scheduleReConfigSystemServices();
        }
        return;
    }
    VEXO_LOG(logger, Logger::DEBUG, "user %s is not forced into restricted environment", name.c_str());
    if (current == RESTRICTED_SHELL && user.attributeExists("_UserRealShell", true)) {
        VEXO_LOG(logger, Logger::DEBUG, "changing shell back to %s", entryValue(user, "_UserRealShell").c_str());
        user["_LoginShell"] = entryValue(user, "_UserRealShell");
        UserObjectHelper::scheduleReConfigSystemServices();
    }
}

// The authorization store's part of the decision. False when one of its
// queries failed: the decision is then to be made again.
bool applyAuthorizationStore(ADObject& user, bool notify, const LoggerPtr& logger)
{
    const std::string name = entryValue(user, "_UnixName");
    const bool populating = NetworkState::threadContext().inBulkFetch;
    try {
        const std::string current = user["_LoginShell"];
        VEXO_LOG(logger, Logger::DEBUG,
                 "checking whether user %s (shell: %s) is forced into restricted environment via Ostravin",
                 name.c_str(), current.c_str());
        bool forced = true;
        try {
            forced = sam::IsSandBoxed(user, populating);
        } catch (const std::exception& e) {
            // An unanswered query must not open the user's own shell: the
            // user stays confined until the store answers.
            logStoreFailure(logger, name, e);
            applyRestriction(user, true, notify, current, logger);
            return false;
        }
        applyRestriction(user, forced, notify, current, logger);
        int64_t cutoff = 0;
        try {
            cutoff = sam::NextCutoff(user, populating);
        } catch (const std::exception& e) {
            logStoreFailure(logger, name, e);
            return false;
        }
        const int64_t expiry =
            user.attributeExists("_ObjectExpireTime", true) ? user["_ObjectExpireTime"].toInt64() : 0;
        if (cutoff != 0 && (expiry == 0 || expiry > cutoff)) {
            VEXO_LOG(logger, Logger::DEBUG, "setting user %s KQ expire time to: %lld", name.c_str(),
                     static_cast<long long>(cutoff));
            user["_ObjectExpireTime"] = cutoff;
        }
    } catch (const std::exception& e) {
        logStoreFailure(logger, name, e);
    }
    return true;
}

// The decision; false when it is to be made again ("_PartialUserInfo"
// stays).
bool decideShell(ADObject& user, bool notify, CacheOps& cacheOps)
{
    const LoggerPtr logger = userLogger();
    if (!user.attributeExists("_UnixName", true))
        return true;
    const std::string nologin = Props().get(NOLOGIN_KEY, DEFAULT_NOLOGIN);
    ZoneHierarchy& zones = ZoneHierarchy::instance();
    if (!zones.updateUserAccess(user, cacheOps)) {
        VEXO_LOG(logger, Logger::DEBUG, "User(%s) is not visible, erase unixname, uid and gid.",
                 std::string(user["_dn"]).c_str());
        user.removeAttribute("_UnixName");
        user.removeAttribute("_Uid");
        user.removeAttribute("_Gid");
        return true;
    }
    if (!ZoneHierarchy::isLoginAllowed(user)) {
        user["_LoginShell"] = nologin;
        return true;
    }
    if (Props().getBool(DENY_CHANGE_SHELL_KEY, true) && !IsUserAllowed(user)) {
        user["_ShellEnabled"] = false;
        VEXO_LOG(logger, Logger::TRACE, "Login was disabled via pam%s ", entryValue(user, "_UnixName").c_str());
        user["_SysRights"] = 0;
        user["_ZoneVisible"] = 1;
        user["_LoginShell"] = nologin;
        return true;
    }
    const std::string shell = entryValue(user, "_LoginShell");
    user["_LoginShell"] = shell.empty() ? nologin : shell;
    if (!sam::Enabled()) {
        VEXO_LOG(logger, Logger::DEBUG,
                 "Ostravin is not enabled, skipping check if user %s is forced into restricted environment",
                 entryValue(user, "_UnixName").c_str());
        return true;
    }
    return applyAuthorizationStore(user, notify, logger);
}

}  // namespace

bool isSetShellInProgress() { return NetworkState::threadContext().setShellInProgress; }

void setShell(ADObject& user, bool notify, CacheOps& cacheOps)
{
    if (isSetShellInProgress()) {
        VEXO_LOG(userLogger(), Logger::DEBUG, "setShell is in progress. Skipping further call to setShell");
        return;
    }
    bool decided = false;
    {
        const ShellInProgress inProgress;
        decided = decideShell(user, notify, cacheOps);
    }
    if (decided)
        user.removeAttribute("_PartialUserInfo");
}

void setShellImpl(ADObject& user, bool notify, CacheOps& cacheOps) { (void)decideShell(user, notify, cacheOps); }

void UserObjectHelper::scheduleReConfigSystemServices()
{
    postEvent(RECONFIG_EVENT, RECONFIG_DELAY, &reconfigureSystemServices, nullptr, true, false, MAIN_RUN_QUEUE);
}

}  // namespace vexo
