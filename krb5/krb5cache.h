// Credential caches of users: the helpers every cache user shares, and the
// process-wide registry that names new caches for a uid and finds the
// cache that holds a uid's valid TGT (channel "base.kerberos.krb5cache").
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

#include "krb5/kerb_wrap.h"
#include "runtime/mutex.h"

namespace vexo {

class Krb5CCacheOps;

// Credential-cache type numbers; a name's type is the text before its
// first ':' (none: FILE).
enum CCacheType { CCACHE_FILE = 0, CCACHE_KCM = 1, CCACHE_MEMORY = 2 };

// CCACHE_KCM when "krb5.cache.type" is exactly "KCM", else CCACHE_FILE.
int getConfiguredCCacheType();

// Whether dir may hold users' cache files: examined without following
// links, it must be a real directory owned by root with every permission
// bit and the sticky bit set (like /tmp). Each finding is logged at DEBUG.
bool IsKrb5CCacheDirValid(const std::string& dir);

// 1 for "KCM", 2 for "MEMORY" before the first ':', else 0 (case-sensitive).
int getCCacheTypeFromName(const std::string& name);
// "FILE", "KCM", "MEMORY", else "unknown cctype".
std::string getCCacheTypeName(int type);

// Whether the cache holds a TGT of its client's realm that has not expired
// by the local clock; copies it into `creds` when given. Never raises:
// failures log DEBUG "invalidTgt for %s: %s" and give false.
bool validTgt(krb5_context context, krb5_ccache cache, krb5_creds* creds = nullptr);
// The same by name, in a context of its own. Raises KerberosException
// "resolve cache" when the name does not resolve.
bool hasValidTgt(const std::string& name, krb5_creds* creds = nullptr);

// The session key's type; KerberosException KRB5_NO_TKT_SUPPLIED for
// missing credentials or an empty key.
krb5_enctype getEncTypeFromCreds(krb5_context context, const krb5_creds* creds);
// The first credential with a key whose server name contains "krbtgt"
// (configuration entries skipped).
krb5_enctype getEncTypeFromCache(krb5_context context, krb5_ccache cache);
// The first TGT (isTGT) with a key: its key type and authtime.
void getEncTypeFromCache(krb5_context context, krb5_ccache cache, krb5_enctype& enctype, krb5_timestamp& authtime);
// The second form without raising (DEBUG "invalidTgt for %s: %s").
bool isKrb5CC(krb5_context context, krb5_ccache cache, krb5_enctype& enctype, krb5_timestamp& authtime);

// The cache's client principal, "" when it has none. Raises "resolve cache".
std::string GetUPN(const std::string& name);
// Whether the cache holds a credential. Raises KerberosException "while
// resolving ccache <name>" when the name does not resolve.
bool ccacheHasCreds(krb5_context context, const std::string& name);

// Replaces the target cache's contents with `creds` for `client` and hands
// it to uid/gid. FILE: through "<path>.vorantis.XXXXXX" renamed over the
// target, so the target is never half-written; KCM and MEMORY in place.
// On success the caller's holder no longer closes its handle.
void storeCredsInCCache(krb5_context context, krb5_principal client, KerberosCCache& target, krb5_creds* creds,
                        uid_t uid, gid_t gid, const std::string& userName);

// The one registry of the process.
class Krb5CCacheRegistry {
public:
    static Krb5CCacheRegistry& instance();

    // The operations object of a type number (0, 1, 2).
    std::shared_ptr<Krb5CCacheOps> getOps(int type) const;
    // The configured type's default name for uid.
    std::string getDefaultCCacheName(krb5_context context, uid_t uid);
    // A unique name ("krb5.unique.cache.files", default true) or the default.
    std::string getCCacheName(krb5_context context, uid_t uid);
    // A cache of uid with a valid TGT ("" for none); with `useEnvironment`,
    // KRB5CCNAME decides for the process's real uid.
    std::string findUserCCache(uid_t uid, bool useEnvironment);
    // The remembered cache of uid while it holds a valid TGT, else searched
    // again (and remembered, also when empty).
    std::string getUserCCache(uid_t uid);

    // The clean-up below asks the user lookups and the agent: both are
    // defined in the agent component.

    // Removes a user's cache when a session ends, unless the user is spared
    // (clean-up exclusion list, infinite-renewal lists; with shared cache
    // names, a user who is still logged in). FILE and KCM caches are removed
    // only when the user's local uid owns them. Passes on what the type's
    // cleanup raises.
    void clearCCache(const std::string& userName, const std::string& cacheName);
    // One sweep over the FILE and KCM caches of directory users, as
    // "krb5.cache.clean" says. Raises KerberosException only when a walk
    // cannot start or the time of day cannot be read.
    void cleanCCaches();

    Krb5CCacheRegistry(const Krb5CCacheRegistry&) = delete;
    Krb5CCacheRegistry& operator=(const Krb5CCacheRegistry&) = delete;

private:
    Krb5CCacheRegistry();

    std::map<unsigned, std::string> m_uidCaches;
    Mutex m_mutex;
    std::shared_ptr<Krb5CCacheOps> m_ops[3];
};

namespace krb5cache {

// Whether "krb5.cache.clean.exclusion" names the user (case ignored).
// The renewal code keeps a list and a function of the same name of its own.
bool IsInExclusionList(const std::string& userName);

}  // namespace krb5cache

}  // namespace vexo
