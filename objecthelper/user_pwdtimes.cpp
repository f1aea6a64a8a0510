// Password-change times of a user: the PSO and the times computed at each
// preparation, after a log-in (updatePasswordTimes), and from the PAC of an
// S4U2Self ticket (refreshPwdTimes). Channel "base.objecthelper.user", and
// its "diag." companion for refreshPwdTimes.
#include <ctime>

#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "cache/vexocache.h"
#include "krb5/aduser.h"
#include "net/netclock.h"
#include "objecthelper/account_control.h"
#include "objecthelper/attr_values.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/pac_update.h"
#include "objecthelper/user_password.h"
#include "runtime/feature.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

namespace vexo {

namespace {

using objecthelper_detail::EPOCH_OFFSET_SECONDS;
using objecthelper_detail::PASSWORD_NEVER_EXPIRES;
using objecthelper_detail::SMARTCARD_REQUIRED;
using objecthelper_detail::TICKS_PER_SECOND;

using objecthelper_detail::userLogger;

using objecthelper_detail::int64Attr;

uint32_t accountFlags(ADObject& user)
{
    return user.attributeExists("userAccountControl", true) ? user["userAccountControl"].toUInt() : 0;
}

// Unix seconds of a directory time; 0 (and absent) stays 0.
time_t unixTimeOf(int64_t fileTime)
{
    if (fileTime == 0)
        return 0;
    return static_cast<time_t>(fileTime / TICKS_PER_SECOND - EPOCH_OFFSET_SECONDS);
}

std::string ctimeOf(ADObject& user, const char* name)
{
    const time_t when = unixTimeOf(int64Attr(user, name, 0));
    return ctimeString(&when);
}

// PSO attribute -> the user attribute it fills.
struct PsoValue {
    const char* pso;
    const char* user;
};
const PsoValue PSO_VALUES[] = {{"msDS-MaximumPasswordAge", "_PwageMax"},
                               {"msDS-MinimumPasswordAge", "_PwageMin"},
                               {"msDS-LockoutThreshold", "_LockoutCount"},
                               {"msDS-LockoutDuration", "_lockoutDuration"}};

void readPasswordPolicy(ADObject& user, const LoggerPtr& logger)
{
    const std::string pso = entryValue(user, "msDS-ResultantPSO");
    VEXO_LOG(logger, Logger::DEBUG, "Found PSO for %s: %s", entryValue(user, "_dn").c_str(), pso.c_str());
    const std::string domain = dnToDomain(pso);
    HelperAgent* agent = helperAgent();
    if (agent == nullptr) {
        VEXO_LOG(logger, Logger::DEBUG, "Could not get PSO: %s", "no agent");
        return;
    }
    try {
        ADCacheBinding* binding = agent->getBinding(domain);
        if (binding == nullptr)
            throw BadDataException(__FILE__, __LINE__, "No binding to " + domain, 0);
        ADObject policy = static_cast<Binding*>(binding)->fetch(pso, nullptr, "(objectclass=*)", false);
        if (policy) {
            for (const PsoValue& value : PSO_VALUES) {
                if (!policy.attributeExists(value.pso, true))
                    continue;
                if (std::string(value.user) == "_LockoutCount")
                    user[value.user] = policy[value.pso].toInt();
                else
                    user[value.user] = policy[value.pso].toInt64();
            }
        }
        VEXO_LOG(logger, Logger::DEBUG, "PSO: max=%d, min=%d, badcount=%d, duration=%d",
                 static_cast<int>(maxPwage(user)), static_cast<int>(minPwage(user)), lockoutBadCount(user),
                 static_cast<int>(lockoutDuration(user)));
    } catch (const VEXOException& e) {
        VEXO_LOG(logger, Logger::DEBUG, "Could not get PSO: %s", e.what());
    }
}

}  // namespace

void preparePasswordTimes(ADObject& user)
{
    const LoggerPtr logger = userLogger();
    if (user.attributeExists("msDS-ResultantPSO", true))
        readPasswordPolicy(user, logger);
    if (user.attributeExists("_maxPwdAge", true))
        VEXO_LOG(logger, Logger::DEBUG, "AD_PWCHG_MAX already exists: %s. It may be overwritten by AD_PASSWORD_EXPIRY",
                 entryValue(user, "_maxPwdAge").c_str());
    if (user.attributeExists("msDS-UserPasswordExpiryTimeComputed", true)) {
        user["_maxPwdAge"] = user["msDS-UserPasswordExpiryTimeComputed"].toInt64();
        VEXO_LOG(logger, Logger::DEBUG, "Get AD_PWCHG_MAX from AD directly: %s", entryValue(user, "_maxPwdAge").c_str());
    }
    // Ages are used as their low 32 bits, signed; the times in 64 bits.
    const int64_t max = static_cast<int32_t>(maxPwage(user));
    const int64_t min = static_cast<int32_t>(minPwage(user));
    VEXO_LOG(logger, Logger::TRACE, "maxPwdAge %d secs, maxPwdAgeDisplay %d secs, minPwdAge %d secs",
             static_cast<int>(max), static_cast<int>(max), static_cast<int>(min));
    int64_t last = -1;
    if (user.attributeExists("pwdLastSet", true)) {
        last = user["pwdLastSet"].toInt64();
        VEXO_LOG(logger, Logger::TRACE, "last change from AD");
    }
    if (user.attributeExists("_maxPwdAge", true)) {
        ensureMaxPwdAgeDisplay(user);
    } else {
        const uint32_t flags = accountFlags(user);
        const int64_t computed = last + max * TICKS_PER_SECOND;
        int64_t expiry = 0;
        int64_t display = 0;
        if ((flags & PASSWORD_NEVER_EXPIRES) != 0) {
            expiry = -1;
            display = -2;
        } else if ((flags & SMARTCARD_REQUIRED) != 0) {
            expiry = -1;
            display = last == 0 ? 0 : ((last < 0 || max < 1) ? -1 : computed);
        } else if (last == 0) {
            expiry = 0;
            display = 0;
        } else if (last < 0 || max < 1) {
            expiry = -1;
            display = -1;
        } else {
            expiry = computed;
            display = computed;
        }
        user["_maxPwdAge"] = expiry;
        user["_maxPwdAgeDisplay"] = display;
    }
    if (!user.attributeExists("_minPwdAge", true))
        user["_minPwdAge"] = last == 0 ? int64_t{0} : (last < 0 ? int64_t{-1} : last + min * TICKS_PER_SECOND);
    if (logger && logger->isLevelEnabled(Logger::TRACE)) {
        VEXO_LOG(logger, Logger::TRACE, "lastChange %s, minChange %s, nextChange %s",
                 ctimeOf(user, "pwdLastSet").c_str(), ctimeOf(user, "_minPwdAge").c_str(),
                 ctimeOf(user, "_maxPwdAge").c_str());
    }
}

void updatePasswordTimes(ADObject& user, VexoCache* cache, int32_t secondsToExpiry)
{
    const LoggerPtr logger = userLogger();
    const int64_t now = netNow();
    if ((accountFlags(user) & PASSWORD_NEVER_EXPIRES) != 0) {
        VEXO_LOG(logger, Logger::DEBUG, "updatePasswordTimes: set to -1 because user's password set to never expires");
        user["_maxPwdAge"] = int64_t{-1};
        user["_maxPwdAgeDisplay"] = int64_t{-2};
    } else if (secondsToExpiry == -1) {
        user["_maxPwdAge"] = int64_t{-1};
        user["_maxPwdAgeDisplay"] = int64_t{-1};
    } else if (secondsToExpiry < -1) {
        ensureMaxPwdAgeDisplay(user);
        user["_maxPwdAge"] = int64_t{-1};
        user["pwdLastSet"] = int64_t{-1};
    } else {
        const int64_t expiry = (now + secondsToExpiry + EPOCH_OFFSET_SECONDS) * TICKS_PER_SECOND;
        user["_maxPwdAge"] = expiry;
        user["_maxPwdAgeDisplay"] = entryValue(user, "_maxPwdAge");
    }
    if (cache != nullptr)
        cache->store(user);
    if (logger && logger->isLevelEnabled(Logger::DEBUG)) {
        // Truncated toward zero: file time -1 gives a date in 1601.
        const time_t expiry =
            static_cast<time_t>(int64Attr(user, "_maxPwdAge", 0) / TICKS_PER_SECOND - EPOCH_OFFSET_SECONDS);
        char text[64] = "ctime_r failed\n";
        if (ctime_r(&expiry, text) == nullptr)
            text[0] = '\0';
        VEXO_LOG(logger, Logger::DEBUG, "Resetting %suser %s: password expiration to %s", cache != nullptr ? "cached " : "",
                 entryValue(user, "_UnixName").c_str(), text);
    }
}

void refreshPwdTimes(ADObject& user)
{
    const LoggerPtr diag = getDiagLogger(userLogger());
    VEXO_LOG(diag, Logger::DIAG, "refreshPwdTimes for %s from S4U PAC", entryValue(user, "_dn").c_str());
    try {
        HelperAgent* agent = helperAgent();
        if (agent == nullptr)
            throw KerberosException(0, "no agent", __FILE__, __LINE__);
        const bool msPam = msPamPrivEscalationFeatureEnabled();
        PacUpdateOptions options;
        options.SkipValidation = true;
        options.updateGroups = !msPam;
        options.updateGroupsPkinit = false;
        options.PACTktExpTimeOp = msPam ? OP_NONE : OP_DELETE;
        options.tktExpTime = 0;
        TicketHolder ticket;
        agent->getS4U2Self(user, ticket);
        CacheOps ops = CACHE_OPS_DEFAULT;
        agent->parsePACInfo(user, ticket, options, ops);
    } catch (const VEXOException& e) {
        VEXO_LOG(diag, Logger::DIAG, "Could not get or parse S4U ticket: %s", e.what());
        ensureMaxPwdAgeDisplay(user);
        if (Props().getBool("agentrix.unknown.password.expire", false)) {
            VEXO_LOG(diag, Logger::DIAG, "Don't know/unexpired, set password never expire");
            user["_maxPwdAge"] = int64_t{-1};
        }
        checkNullObject(user);
        if (user.getCache() != nullptr)
            user.getCache()->update(user);
    }
}

}  // namespace vexo
