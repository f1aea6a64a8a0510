// When a cached copy must be fetched again: the ages, the per-object expiry
// time, negative entries and the process-wide refresh cut-off. Every "now"
// is the network layer's clock.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "adobject/adobject.h"
#include "adobject/entry_value.h"
#include "net/netclock.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/zonehier.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/setting.h"

namespace vexo {

namespace {

constexpr const char* EXPIRES_KEY = "agentrix.cache.expires";
constexpr const char* REFRESH_KEY = "agentrix.cache.refresh";
constexpr int DEFAULT_EXPIRES = 3600;
constexpr int DEFAULT_REFRESH = 5;

constexpr CacheOps OPS_REFRESH = 0x08;
constexpr CacheOps OPS_NO_AGE_LIMITS = 0x10;
constexpr CacheOps OPS_KEEP_YOUNG_NEGATIVE = 0x100;

// Copies acquired before it are stale; 0: none.
std::atomic<int64_t> refreshCutoff{0};

using objecthelper_detail::helperLogger;

int ageWithSuffix(const char* key, int def, const std::string& suffix)
{
    const long general = Props().getTime(key, 's', def);
    return static_cast<int>(Props().getTime(key + suffix, 's', static_cast<int>(general)));
}

}  // namespace

int ObjectHelper::expireAgeWithSuffix(const std::string& suffix)
{
    return ageWithSuffix(EXPIRES_KEY, DEFAULT_EXPIRES, suffix);
}

int ObjectHelper::refreshAgeWithSuffix(const std::string& suffix)
{
    return ageWithSuffix(REFRESH_KEY, DEFAULT_REFRESH, suffix);
}

int ObjectHelper::getExpirationTime() { return static_cast<int>(Props().getTime(EXPIRES_KEY, 's', DEFAULT_EXPIRES)); }

int ObjectHelper::expireAgeOfSuffixAlone(const std::string& suffix)
{
    return static_cast<int>(Props().getTime(EXPIRES_KEY + suffix, 's', DEFAULT_EXPIRES));
}

int ObjectHelper::getRefreshTime() { return static_cast<int>(Props().getTime(REFRESH_KEY, 's', DEFAULT_REFRESH)); }

bool ObjectHelper::expired(ADObject& object, const CacheOps& cacheOps)
{
    return expired(object, getExpirationTime(), getRefreshTime(), cacheOps);
}

bool ObjectHelper::expired(ADObject& object, int expireAge, int refreshAge, const CacheOps& cacheOps)
{
    checkNullObject(object);
    if (!object.attributeExists("_server", true)) {
        if (object.attributeExists("_dn", true))
            VEXO_LOG(helperLogger(), Logger::DEBUG, "object %s has no _server attribute",
                     entryValue(object, "_dn").c_str());
        return true;
    }
    if (expireAge < 0 || entryValue(object, "_server").empty())
        return true;
    const int64_t now = static_cast<int64_t>(netNow());
    const int64_t age = now - object.getAcquired();
    const std::string expireText = entryValue(object, "_ObjectExpireTime");
    const int64_t objectExpireTime = expireText.empty() ? 0 : std::strtoll(expireText.c_str(), nullptr, 10);
    const bool negative = object.attributeExists("_negativeResponse", true);
    const LoggerPtr logger = helperLogger();
    if (logger && logger->isLevelEnabled(Logger::DEBUG)) {
        VEXO_LOG(logger, Logger::DEBUG, "checking expiration for %s", entryValue(object, "_dn").c_str());
        VEXO_LOG(logger, Logger::DEBUG, "age %ld, expire age %d, cutoff time %ld, refresh %d, negative=%s, cacheOps %x",
                 static_cast<long>(age), expireAge,
                 static_cast<long>(objectExpireTime == 0 ? 0 : objectExpireTime - now), refreshAge,
                 negative ? "true" : "false", static_cast<unsigned>(cacheOps));
    }
    if (mustRefresh(object))
        return true;
    if ((cacheOps & OPS_NO_AGE_LIMITS) != 0)
        return false;
    if (age > static_cast<int64_t>(expireAge))
        return true;
    if (objectExpireTime != 0 && now >= objectExpireTime)
        return true;
    if (age >= static_cast<int64_t>(refreshAge))
        return (cacheOps & OPS_REFRESH) != 0;
    if ((cacheOps & OPS_KEEP_YOUNG_NEGATIVE) != 0 || !negative)
        return false;
    return (cacheOps & OPS_REFRESH) != 0;
}

bool ObjectHelper::mustRefresh(ADObject& object)
{
    if (isEmptyObject(object))
        return true;
    const int64_t cutoff = refreshCutoff.load(std::memory_order_acquire);
    if (cutoff == 0 || object.getAcquired() >= cutoff)
        return false;
    VEXO_LOG(helperLogger(), Logger::TRACE, "Must refresh object: %s", entryValue(object, "_dn").c_str());
    return true;
}

bool ObjectHelper::mustRefreshBasedOnTime(int64_t when)
{
    const int64_t cutoff = refreshCutoff.load(std::memory_order_acquire);
    if (cutoff == 0 || cutoff <= when)
        return false;
    VEXO_LOG(helperLogger(), Logger::TRACE, "Must refresh as supplied unix time is older: %lld.",
             static_cast<long long>(when));
    return true;
}

void ObjectHelper::setAllObjectsExpired(time_t when)
{
    const LoggerPtr logger = helperLogger();
    if (logger && logger->isLevelEnabled(Logger::DEBUG)) {
        char text[64] = {};
        if (ctime_r(&when, text) == nullptr)
            text[0] = '\0';
        text[strcspn(text, "\n")] = '\0';
        VEXO_LOG(logger, Logger::DEBUG, "Setting entire cache expired %s", text);
    }
    refreshCutoff.store(static_cast<int64_t>(when), std::memory_order_release);
    saveSetting("cache.expired", "expired", true, true, true);
}

bool ObjectHelper::attrSameOrMustRefresh(ADObject& a, ADObject& b, const std::string& attribute, bool neither)
{
    if (mustRefresh(a) || mustRefresh(b))
        return true;
    return a.attributeEquals(b, attribute, neither);
}

bool ObjectHelper::usnChanged(ADObject& a, ADObject& b)
{
    if (mustRefresh(a) || mustRefresh(b))
        return true;
    return a.usnChanged(b);
}

bool ObjectHelper::extensionChanged(ADObject& a, ADObject& b, bool byGuid)
{
    if (ZoneHierarchy::instance().gecosInheritable.load(std::memory_order_acquire))
        return true;
    if (mustRefresh(a) || mustRefresh(b))
        return true;
    return a.extendedUsnChanged(b, byGuid);
}

}  // namespace vexo
