// A user's password ages and lockout settings, from the user's object or
// the group policy. Channel "base.aduser".
#include <cstdlib>
#include <limits>

#include "adobject/entry_value.h"
#include "krb5/aduser.h"
#include "krb5/aduser_internal.h"
#include "runtime/log.h"
#include "runtime/properties.h"

namespace vexo {

namespace {

constexpr uint32_t PASSWORD_NEVER_EXPIRES = 0x10000;
constexpr uint32_t ACCOUNT_DISABLED = 0x2;
// A system right that lets a disabled account on (of "_SysRights").
constexpr uint32_t SYS_RIGHT_OVERRIDES_DISABLED = 0x4;

LoggerPtr policyLogger() { return getLogger("base.aduser"); }

// A directory interval (negative 100-ns ticks) in seconds; the smallest
// value means "never".
int64_t intervalSeconds(int64_t value)
{
    if (value == std::numeric_limits<int64_t>::min())
        return -1;
    return -value / aduser::TICKS_PER_SECOND;
}

}  // namespace

int64_t maxPwage(ADObject& user)
{
    const LoggerPtr logger = policyLogger();
    if (user.attributeExists("userAccountControl", true) &&
        (user["userAccountControl"].toUInt() & PASSWORD_NEVER_EXPIRES) != 0) {
        VEXO_LOG(logger, Logger::DEBUG, "max password set to -1 because user's password set to never expires");
        return -1;
    }
    if (user.attributeExists("_PwageMax", true)) {
        VEXO_LOG(logger, Logger::TRACE, "Get max password from PSO value");
        return intervalSeconds(user["_PwageMax"].toInt64());
    }
    if (user.attributeExists("_maxPwdAge", true)) {
        const int64_t expiry = user["_maxPwdAge"].toInt64();
        VEXO_LOG(logger, Logger::TRACE, "Calculate max password age as %s", entryValue(user, "_maxPwdAge").c_str());
        if (expiry == -1 || expiry == std::numeric_limits<int64_t>::max())
            return -1;
        if (user.attributeExists("pwdLastSet", true)) {
            const int64_t last = user["pwdLastSet"].toInt64();
            VEXO_LOG(logger, Logger::TRACE, "Calculate max password age as %s - %s",
                     entryValue(user, "_maxPwdAge").c_str(), entryValue(user, "pwdLastSet").c_str());
            if (expiry >= last)
                return (expiry - last) / aduser::TICKS_PER_SECOND;
        }
    }
    VEXO_LOG(logger, Logger::TRACE, "Get max password age from GP");
    return Props().getTime("secedit.system.access.maximumpasswordage", 'd', 90);
}

int64_t minPwage(ADObject& user)
{
    const LoggerPtr logger = policyLogger();
    if (user.attributeExists("_PwageMin", true)) {
        VEXO_LOG(logger, Logger::TRACE, "Get min password from PSO value");
        return intervalSeconds(user["_PwageMin"].toInt64());
    }
    if (user.attributeExists("_minPwdAge", true) && user.attributeExists("pwdLastSet", true)) {
        const int64_t earliest = user["_minPwdAge"].toInt64();
        const int64_t last = user["pwdLastSet"].toInt64();
        VEXO_LOG(logger, Logger::TRACE, "Calculate min password age as %s - %s",
                 entryValue(user, "_minPwdAge").c_str(), entryValue(user, "pwdLastSet").c_str());
        if (earliest >= last)
            return (earliest - last) / aduser::TICKS_PER_SECOND;
    }
    const int64_t policy = Props().getTime("secedit.system.access.minimumpasswordage", 'd', 3);
    VEXO_LOG(logger, Logger::DEBUG, "min password age set to gp because we don't have other information %d",
             static_cast<int>(policy));
    return policy;
}

int lockoutBadCount(ADObject& user)
{
    if (user.attributeExists("_LockoutCount", true))
        return user["_LockoutCount"].toInt();
    const std::string value = Props().get("secedit.system.access.lockoutbadcount", "");
    return value.empty() ? 0 : static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
}

int64_t lockoutDuration(ADObject& user)
{
    if (user.attributeExists("_lockoutDuration", true))
        return intervalSeconds(user["_lockoutDuration"].toInt64());
    return Props().getTime("secedit.system.access.lockoutduration", 'm', 30);
}

bool accountDisabled(ADObject& user)
{
    if (user.attributeExists("_SysRights", true) && (user["_SysRights"].toUInt() & SYS_RIGHT_OVERRIDES_DISABLED) != 0)
        return false;
    return user.attributeExists("userAccountControl", true) &&
           (user["userAccountControl"].toUInt() & ACCOUNT_DISABLED) != 0;
}

}  // namespace vexo
