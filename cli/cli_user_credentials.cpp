// Initial credentials of a user into a new cache, and the cache of each
// credential source.
#include <unistd.h>

#include <cstring>
#include <string>

#include "cli/cli_ulkutils.h"
#include "cli/cli_ulkutils_internal.h"
#include "agent/machine_ccache.h"
#include "krb5/aduser.h"
#include "krb5/aduser.h"
#include "krb5/kerb_wrap.h"
#include "krb5/krb5cache.h"
#include "krb5/memory_ccache.h"
#include "runtime/error_util.h"
#include "runtime/mutex.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

struct CredsHolder {
    krb5_context context;
    krb5_creds creds{};
    explicit CredsHolder(krb5_context c) : context(c) {}
    ~CredsHolder() { krb5_free_cred_contents(context, &creds); }
    CredsHolder(const CredsHolder&) = delete;
    CredsHolder& operator=(const CredsHolder&) = delete;
};

struct PrincipalHolder {
    krb5_context context;
    krb5_principal principal = nullptr;
    explicit PrincipalHolder(krb5_context c) : context(c) {}
    ~PrincipalHolder()
    {
        if (principal != nullptr)
            krb5_free_principal(context, principal);
    }
    PrincipalHolder(const PrincipalHolder&) = delete;
    PrincipalHolder& operator=(const PrincipalHolder&) = delete;
};

// The realm part of a typed user name in upper case (what follows the
// first "@", unless that is the last character).
void upperCaseRealm(std::string& user)
{
    const size_t at = user.find('@');
    if (at != std::string::npos && at + 1 < user.size())
        user = user.substr(0, at + 1) + toUpper(user.substr(at + 1));
}

void resolveCache(krb5_context context, const std::string& name, KerberosCCache& cache)
{
    // The library's table of MEMORY caches is process-wide.
    Lock lock(MemoryCCache::sharedMutex());
    const krb5_error_code code = krb5_cc_resolve(context, name.c_str(), &cache.cache);
    if (code != 0)
        throw KerberosException(code, std::string("resolve creds:") + error_message(code), __FILE__, __LINE__);
    cache.close = true;
}

}  // namespace

std::string getUserCredentials(const std::string& user, std::string* password, const void* owner,
                               DCLocatorCallback locator, bool interactive)
{
    std::string name = user;
    std::string secret;
    cliutils::WipeOnExit wipe(secret);
    if (password != nullptr)
        secret = *password;
    upperCaseRealm(name);

    std::string cacheName;
    if (DetermineCredentials(name, !secret.empty(), secret, cacheName, "", interactive))
        return cacheName;
    if (password != nullptr) {
        cliutils::wipeText(*password);
        *password = secret;
    }

    KerberosContext context;
    if (locator != nullptr)
        krb5_set_dc_locator_callback(context.get(), locator);

    CredsHolder creds(context.get());
    std::string salt;
    const int code = getCredentialsByName(context.get(), name, secret, &creds.creds, salt, nullptr, nullptr, nullptr,
                                          cliutils::CREDENTIALS_LIFETIME, nullptr);
    cliutils::wipeText(secret);
    if (code != 0)
        throw KerberosException(code, std::string("get user credentials:") + error_message(code), __FILE__, __LINE__);

    PrincipalHolder principal(context.get());
    const krb5_error_code parsed = krb5_parse_name(context.get(), name.c_str(), &principal.principal);
    if (parsed != 0)
        throw BadDataException(__FILE__, __LINE__, "parse name", parsed);

    cacheName = owner != nullptr ? MemoryCCache::makeName(owner)
                                 : Krb5CCacheRegistry::instance().getCCacheName(context.get(), ::getuid());
    KerberosCCache cache(context.get());
    resolveCache(context.get(), cacheName, cache);
    storeCredsInCCache(context.get(), principal.principal, cache, &creds.creds, ::getuid(), ::getgid(), name);
    return cacheName;
}

std::string resolveCredentials(int source, const std::string& user, std::string* password, std::string* principalOut,
                               const void* owner, DCLocatorCallback locator, bool interactive)
{
    std::string cacheName;
    switch (source) {
    case CREDENTIALS_USER_CCACHE:
        cacheName = Krb5CCacheRegistry::instance().findUserCCache(::getuid(), true);
        break;
    case CREDENTIALS_MACHINE_CCACHE:
        cacheName = getMachineCCache();
        break;
    case CREDENTIALS_PASSWORD:
        cacheName = getUserCredentials(user, password, owner, locator, interactive);
        break;
    default:
        break;
    }
    if (principalOut != nullptr)
        *principalOut = cacheName.empty() ? std::string() : GetUPN(cacheName);
    return cacheName;
}

}  // namespace vexo
