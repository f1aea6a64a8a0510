#include "objecthelper/usergroupsoh.h"

#include <algorithm>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "binding/adhealingbind.h"
#include "net/netclock.h"
#include "objecthelper/attr_values.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

constexpr CacheOps OPS_FORCE_MEMBERSHIP = 0x800;

LoggerPtr groupsLogger() { return getLogger("base.objecthelper.user.groups"); }

using objecthelper_detail::int64Attr;

std::string timeText(int64_t when)
{
    if (when == 0)
        return "<N/A>";
    const time_t t = static_cast<time_t>(when);
    return ctimeString(&t);
}

// The directory can be reached: the agent started and its domain binding
// is healthy. Without an agent it cannot.
bool connectionHealthy()
{
    HelperAgent* agent = helperAgent();
    if (agent == nullptr || !agent->agentStarted())
        return false;
    ADHealingBinding* binding = agent->agentDCBinding();
    return binding != nullptr && binding->isHealthy();
}

// The membership expiry age: ".user.membership", else ".user", else the
// general key.
int membershipExpiry()
{
    const long general = Props().getTime("agentrix.cache.expires", 's', 3600);
    const long user = Props().getTime("agentrix.cache.expires.user", 's', static_cast<int>(general));
    return static_cast<int>(Props().getTime("agentrix.cache.expires.user.membership", 's', static_cast<int>(user)));
}

const std::string& unixNameOf(ADObject& group, std::string& storage)
{
    storage = entryValue(group, "_UnixName");
    return storage;
}

}  // namespace

bool UserObjectHelper::expiredGroup(ADObject& user, const CacheOps& cacheOps, time_t* acquiredOut)
{
    const LoggerPtr logger = groupsLogger();
    const int64_t acquired = int64Attr(user, "_MembershipAcquired");
    const int64_t now = netNow();
    const int32_t age = static_cast<int32_t>(now - acquired);
    const int refresh = getRefreshTime();
    const int expires = membershipExpiry();
    const int64_t pam = int64Attr(user, "_MSPAMTGTExpireTime");
    if (logger && logger->isLevelEnabled(Logger::DEBUG)) {
        VEXO_LOG(logger, Logger::DEBUG,
                 "Expired members: user:%s acquired:%s age:%d, expires:%d  refresh:%d  pamMembershipExpTime:%s",
                 entryValue(user, "_dn").c_str(), timeText(acquired).c_str(), age, expires, refresh,
                 timeText(pam).c_str());
    }
    if (acquiredOut != nullptr)
        *acquiredOut = static_cast<time_t>(acquired);
    // A membership that came with a ticket ends with the ticket, reachable
    // directory or not.
    if (user.attributeExists("_MSPAMTGTExpireTime", true) && now >= pam) {
        VEXO_LOG(logger, Logger::DEBUG, "Expired members: MS PAM membership expired (%lld >= %lld)",
                 static_cast<long long>(now), static_cast<long long>(pam));
        return true;
    }
    if (!connectionHealthy()) {
        VEXO_LOG(logger, Logger::DEBUG, "Expired members: connection is not healthy");
        return false;
    }
    if (expires < 0) {
        VEXO_LOG(logger, Logger::DEBUG, "Expired members: caching disabled");
        return true;
    }
    if (acquired == 0) {
        VEXO_LOG(logger, Logger::DEBUG, "Expired members: first time");
        return true;
    }
    if (age > refresh && (cacheOps & OPS_FORCE_MEMBERSHIP) != 0) {
        VEXO_LOG(logger, Logger::DEBUG, "Expired members: user forced");
        return true;
    }
    if (mustRefreshBasedOnTime(acquired)) {
        VEXO_LOG(logger, Logger::DEBUG, "Expired members: cachepurge");
        return true;
    }
    if (age > expires) {
        VEXO_LOG(logger, Logger::DEBUG, "Expired members: expired");
        return true;
    }
    return false;
}

bool isMembershipUpdated(ADObject& user, const CacheOps& cacheOps)
{
    const LoggerPtr logger = groupsLogger();
    const std::string dn = entryValue(user, "_dn");
    VEXO_LOG(logger, Logger::DEBUG, "Membership Update: user:%s", dn.c_str());
    const std::string category = user.getCategory();
    if (category.empty()) {
        VEXO_LOG(logger, Logger::DEBUG, "Membership Update: Partial object found: %s", dn.c_str());
        return false;
    }
    user.ADObjAssert(category == "Person" || category == "Computer",
                     "user.category() == AD_USER_CATEGORY || user.category() == AD_COMPUTER_CATEGORY", __FILE__,
                     __LINE__);
    if (!user.attributeExists("_groupSidList", false)) {
        VEXO_LOG(logger, Logger::DEBUG, "Membership Update: Groups not present: %s", dn.c_str());
        return false;
    }
    if (!user.attributeExists("_groupSidList", true)) {
        VEXO_LOG(logger, Logger::DEBUG, "Membership Update: Empty group list: %s", dn.c_str());
        return false;
    }
    if (user.attributeExists("_updateMembershipNeeded", true) && user["_updateMembershipNeeded"].toBool()) {
        VEXO_LOG(logger, Logger::DEBUG, "Membership Update: Deferred Update: %s", dn.c_str());
        return false;
    }
    if (UserObjectHelper::instance().expiredGroup(user, cacheOps, nullptr)) {
        VEXO_LOG(logger, Logger::DEBUG, "Membership Update: Groups expired: %s", dn.c_str());
        return false;
    }
    VEXO_LOG(logger, Logger::DEBUG, "Membership Update: Up-to-date: %s (%d groups)", dn.c_str(),
             static_cast<int>(user["_groupSidList"].size()));
    return true;
}

void markMembershipAcquired(ADObject& user)
{
    ADValues& values = user["_groupSidList"].m_values;
    std::vector<std::string> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    user["_groupSidList"] = ADValues(sorted.begin(), sorted.end());
    user["_MembershipAcquired"] = static_cast<int64_t>(netNow());
    user["_updateMembershipNeeded"] = false;
}

bool unixNameLess(ADObject& a, ADObject& b)
{
    std::string left;
    std::string right;
    // std::string compares chars through char_traits<char>, which compares
    // as unsigned char.
    return unixNameOf(a, left).compare(unixNameOf(b, right)) < 0;
}

bool unixNameEqual(ADObject& a, ADObject& b)
{
    std::string left;
    std::string right;
    return unixNameOf(a, left) == unixNameOf(b, right);
}

}  // namespace vexo
