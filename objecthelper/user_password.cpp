// The password hash and the shadow view of a user.
#include "objecthelper/user_password.h"

#include <limits>

#include "adobject/entry_value.h"
#include "cache/vexocache.h"
#include "krb5/aduser.h"
#include "objecthelper/account_control.h"
#include "objecthelper/attr_values.h"
#include "objecthelper/user_attr_keys.h"
#include "runtime/properties.h"
#include "runtime/shredder.h"

namespace vexo {

namespace {

using objecthelper_detail::EPOCH_OFFSET_SECONDS;
using objecthelper_detail::HASH_PREFIX;
using objecthelper_detail::PASSWORD_NEVER_EXPIRES;
using objecthelper_detail::SMARTCARD_REQUIRED;
using objecthelper_detail::TICKS_PER_SECOND;

constexpr int64_t SECONDS_PER_DAY = 86400;

using objecthelper_detail::int64Attr;

// Days since 1970-01-01 of a directory time.
int64_t dayOf(int64_t fileTime) { return (fileTime / TICKS_PER_SECOND - EPOCH_OFFSET_SECONDS) / SECONDS_PER_DAY; }

// The hash of the first value that carries the prefix.
bool hashFromAltSecurityIdentities(ADObject& object, std::string& hash)
{
    if (!object.attributeExists("altSecurityIdentities", true))
        return false;
    for (const std::string& value : object["altSecurityIdentities"].m_values) {
        if (value.rfind(HASH_PREFIX, 0) == 0) {
            const Shredder found(value.substr(std::char_traits<char>::length(HASH_PREFIX)));
            hash = found.str();
            return true;
        }
    }
    return false;
}

void firstValueInto(ADObject& object, const char* name, std::string& hash)
{
    if (object.attributeExists(name, true)) {
        const Shredder found(object[name].m_values.front());
        hash = found.str();
    }
}

}  // namespace

void ensureMaxPwdAgeDisplay(ADObject& object)
{
    if (object.attributeExists("_maxPwdAgeDisplay", true))
        return;
    if (object.attributeExists("_maxPwdAge", true))
        object["_maxPwdAgeDisplay"] = entryValue(object, "_maxPwdAge");
    else
        object["_maxPwdAgeDisplay"] = -1;
}

void getPasswordHash(ADObject& object, std::string& hash)
{
    if (object.attributeExists("_AltPasswordHash", true)) {
        firstValueInto(object, "_AltPasswordHash", hash);
        return;
    }
    if (!object.attributeExists("_PwSync", true))
        return;
    const std::string source = entryValue(object, "_PwSync");
    if (source == "msSFU30Password" || source == "unixUserPassword")
        firstValueInto(object, source.c_str(), hash);
    else if (source == "altSecurityIdentities")
        hashFromAltSecurityIdentities(object, hash);
}

void setShadowAttributes(ADObject& object, CacheOps& cacheOps)
{
    if (object.attributeExists("_shadowLastChange", true))
        return;
    {
        std::string found;
        getPasswordHash(object, found);
        const Shredder wipe(std::move(found));
        object["_userPassword"] = wipe.empty() ? std::string("NP") : wipe.str();
    }
    const int64_t maxAge = int64Attr(object, "_maxPwdAge", 0);
    const uint32_t flags =
        object.attributeExists("userAccountControl", true) ? object["userAccountControl"].toUInt() : 0;
    const bool neverExpires = (flags & PASSWORD_NEVER_EXPIRES) != 0 || (flags & SMARTCARD_REQUIRED) != 0 ||
                              maxAge == -1 || maxAge == std::numeric_limits<int64_t>::max();
    const int64_t lastSet = int64Attr(object, "pwdLastSet", 0);
    const int64_t lastChange = lastSet < 0 ? -1 : (lastSet == 0 ? 0 : dayOf(lastSet));
    int64_t minDays = -1;
    int64_t maxDays = -1;
    int64_t warnDays = -1;
    if (!neverExpires) {
        minDays = minPwage(object) / SECONDS_PER_DAY;
        maxDays = maxPwage(object) / SECONDS_PER_DAY;
        warnDays = Props().getTime("pam.password.expiry.warn", 'd', 14) / SECONDS_PER_DAY;
    }
    const int64_t expires = int64Attr(object, "accountExpires", 0);
    const int64_t expire =
        (expires <= 0 || expires == std::numeric_limits<int64_t>::max()) ? -1 : dayOf(expires);

    object["_shadowLastChange"] = lastChange;
    // These three are unsigned 32-bit in the shadow view: -1 is 4294967295.
    object["_shadowMin"] = static_cast<unsigned int>(static_cast<uint32_t>(minDays));
    object["_shadowMax"] = static_cast<unsigned int>(static_cast<uint32_t>(maxDays));
    object["_shadowWarning"] = static_cast<unsigned int>(static_cast<uint32_t>(warnDays));
    object["_shadowInactive"] = static_cast<int64_t>(-1);
    object["_shadowExpire"] = expire;
    object["_shadowFlag"] = static_cast<int64_t>(1);
    if (object.getCache() != nullptr && (cacheOps & CACHE_OPS_WRITE) != 0)
        object.getCache()->update(object);
}

}  // namespace vexo
