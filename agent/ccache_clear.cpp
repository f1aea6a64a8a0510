// A user's cache removed when the session ends.
#include "agent/adagent.h"
#include "agent/krb5cache_logger.h"
#include "agent/nss_users.h"
#include "krb5/infinite_renewal.h"
#include "krb5/kerb_wrap.h"
#include "krb5/krb5cache.h"
#include "krb5/krb5cacheops.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

using agent_detail::krb5cacheLogger;

void refuse(const std::string& cacheName, const std::string& userName, const std::string& reason)
{
    VEXO_LOG(krb5cacheLogger(), Logger::DEBUG, "Not clearing cache %s for user %s: %s", cacheName.c_str(),
             userName.c_str(), reason.c_str());
}

// The name may come from the user's own KRB5CCNAME: only a cache that the
// user's account owns is removed (so "FILE:/etc/shadow" is not), and it is
// removed under the library's full name of the cache that was checked.
// False, logged, when the cache is not the user's.
bool ownedByUser(Krb5CCacheOps& ops, const std::string& cacheName, const std::string& userName, std::string& target)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (!nssUserIds(userName, uid, gid)) {
        refuse(cacheName, userName, "no such user");
        return false;
    }
    KerberosContext context;
    KerberosCCache cache(context.get());
    const krb5_error_code code = krb5_cc_resolve(context.get(), cacheName.c_str(), &cache.cache);
    if (code != 0) {
        cache.cache = nullptr;
        refuse(cacheName, userName, krb5ErrorText(code, "resolve cache"));
        return false;
    }
    cache.close = true;
    try {
        ops.checkOwner(context.get(), cache.cache, uid, gid);
    } catch (const VEXOException& e) {
        refuse(cacheName, userName, e.what());
        return false;
    }
    char* full = nullptr;
    if (krb5_cc_get_full_name(context.get(), cache.cache, &full) != 0) {
        refuse(cacheName, userName, "no full name");
        return false;
    }
    target = full;
    krb5_free_string(context.get(), full);
    return true;
}

}  // namespace

void Krb5CCacheRegistry::clearCCache(const std::string& userName, const std::string& cacheName)
{
    if (cacheName.empty())
        return;
    if (krb5cache::IsInExclusionList(userName)) {
        VEXO_LOG(krb5cacheLogger(), Logger::DEBUG,
                 "User %s is in user defined krb5.cache.clean.exclusion list. Cache %s will not be cleared",
                 userName.c_str(), cacheName.c_str());
        return;
    }
    if (IsInInfiniteRenewalList(userName)) {
        VEXO_LOG(krb5cacheLogger(), Logger::DEBUG, "User %s is in infinite renewal list. Cache %s will not be cleared",
                 userName.c_str(), cacheName.c_str());
        return;
    }
    // Shared cache names serve every session of the user: keep the cache
    // while another one is open. A unique name is the ending session's own.
    if (!Props().getBool(PN::KRB5_UNIQUE_CACHE_FILES, true)) {
        ADAgent* agent = ADAgent::instance();
        if (agent != nullptr && agent->getLoggedInUsers().count(userName) != 0) {
            VEXO_LOG(krb5cacheLogger(), Logger::DEBUG, "Preserve credentials cache %s for active user %s",
                     cacheName.c_str(), userName.c_str());
            return;
        }
    }
    const int type = getCCacheTypeFromName(cacheName);
    auto ops = getOps(type);
    std::string target = cacheName;
    // A MEMORY cache lives in this process only.
    if (type != CCACHE_MEMORY && !ownedByUser(*ops, cacheName, userName, target))
        return;
    ops->cleanup(target, userName);
}

}  // namespace vexo
