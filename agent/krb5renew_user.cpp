// The expiry test, the exclusion list, one user's renewal by cache name and
// the TGT for a log-in made while disconnected.
#include <strings.h>

#include <cstdio>
#include <ctime>

#include "agent/adagent.h"
#include "agent/krb5renew.h"
#include "agent/krb5renew_internal.h"
#include "agent/user_kerberos_name.h"
#include "krb5/aduser.h"
#include "krb5/cred_store.h"
#include "krb5/krb5cache.h"
#include "krb5/krb5keytab.h"
#include "runtime/names_keys.h"
#include "runtime/shredder.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace krb5renew {

const LoggerPtr& logger()
{
    static const LoggerPtr channel = getLogger("base.kerberos.krb5renew");
    return channel;
}

void raise(krb5_error_code code, const char* step, const char* file, int line)
{
    char text[512];
    std::snprintf(text, sizeof(text), "%s:%s", step, error_message(code));
    throw KerberosException(static_cast<int>(code), text, file, line);
}

int64_t nextPassTime()
{
    return static_cast<int64_t>(::time(nullptr)) + 3 * Props().getTime(PN::KRB5_CACHE_RENEW_INTERVAL, 'h', 4);
}

ValueList ticketEncTypeNames()
{
    return *Props().getValueList(PN::AGENTRIX_KRB5_TKT_ENCRYPTION_TYPES,
                                 "aes256-cts aes128-cts arcfour-hmac-md5 des-cbc-md5 des-cbc-crc");
}

void forEachCacheOfUid(krb5_context context, uid_t uid,
                       const std::function<bool(Krb5CCacheOps&, KerberosCCache&)>& visit)
{
    auto& registry = Krb5CCacheRegistry::instance();
    for (int type : {CCACHE_FILE, CCACHE_KCM, CCACHE_MEMORY}) {
        auto ops = registry.getOps(type);
        KerberosCCColCursor cursor(context);
        for (;;) {
            KerberosCCache cache(context);
            if (ops->nextCC4Uid(cursor, context, &cache.cache, uid) != 0)
                break;
            cache.close = true;
            if (!visit(*ops, cache))
                break;
        }
    }
}

bool IsInExclusionList(const std::string& userName)
{
    const auto list = Props().getValueList(PN::KRB5_CACHE_RENEW_EXCLUSION, "");
    for (const auto& name : *list) {
        if (::strcasecmp(name.c_str(), userName.c_str()) == 0) {
            VEXO_LOG(logger(), Logger::DEBUG, "User %s is in krb5 cache renew exclusion list", userName.c_str());
            return true;
        }
    }
    return false;
}

}  // namespace krb5renew

namespace {

// ctime's text without its newline.
std::string timeText(int64_t when)
{
    const time_t t = static_cast<time_t>(when);
    char buffer[32] = "";
    if (::ctime_r(&t, buffer) == nullptr)
        return "";
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

}  // namespace

bool tgtWillExpireBefore(krb5_context context, int64_t nextPass, KerberosCCache& cache, const std::string& ccName)
{
    using namespace krb5renew;
    if (nextPass == 0)
        return true;
    KerberosCCacheCursor cursor(context, cache.cache);
    for (;;) {
        Creds item(context);
        const krb5_error_code code = krb5_cc_next_cred(context, cache.cache, &cursor.cursor, &item.creds);
        if (code == KRB5_CC_END)
            return false;
        if (code != 0) {
            char text[512];
            std::snprintf(text, sizeof(text), "krb5_cc_get_next_cred:%s", error_message(code));
            throw KerberosException(static_cast<int>(code), text, __FILE__, __LINE__);
        }
        if (!isTGT(item.creds))
            continue;
        LibraryText server(context);
        const krb5_error_code unparsed = krb5_unparse_name(context, item.creds.server, &server.text);
        if (unparsed != 0)
            raise(unparsed, "krb5_unparse_name", __FILE__, __LINE__);
        const int64_t end = static_cast<int64_t>(item.creds.times.endtime);
        VEXO_LOG(logger(), Logger::TRACE, "ccache %s tgtWillExpireBefore: %s, exp %s, next %s", ccName.c_str(),
                 server.text, timeText(end).c_str(), timeText(nextPass).c_str());
        if (end < nextPass)
            return true;
    }
}

void renewKrb5CredentialsByCCName(krb5_context context, ADObject user, const std::string& ccName, int renewOnly)
{
    using namespace krb5renew;
    const std::string userName = getStringAttr(user, "_UnixName", "");
    const uid_t uid = getUIntAttr(user, "_Uid", 0);
    const gid_t gid = getUIntAttr(user, "_Gid", 0);
    const std::string krbName = getKerberosName(userName, user);
    Principal principal(context);
    krb5_error_code code = krb5_parse_name(context, krbName.c_str(), &principal.principal);
    if (code != 0)
        raise(code, "parsing name", __FILE__, __LINE__);
    KerberosCCache cache(context);
    code = krb5_cc_resolve(context, ccName.c_str(), &cache.cache);
    if (code != 0)
        raise(code, "while resolving ccache", __FILE__, __LINE__);
    cache.close = true;
    LibraryText fullName(context);
    code = krb5_cc_get_full_name(context, cache.cache, &fullName.text);
    if (code != 0)
        raise(code, "while getting full name for ccache", __FILE__, __LINE__);

    Creds creds(context);
    bool reissued = false;
    if (renewOnly == 0) {
        VEXO_LOG(logger(), Logger::DEBUG, "Reissuing TGT for user %s", userName.c_str());
        const krb5_enctype enctype = getEncTypeFromCache(context, cache.cache);
        SavedKey key(context);
        if (ADAgent* agent = ADAgent::instance())
            agent->getUserAuthInfo(krbName, enctype, key.key);
        if (key.key.contents != nullptr) {
            Shredder password("");
            std::string salt;
            const int result = getCredentialsByName(context, krbName, password.str(), &creds.creds, salt, nullptr,
                                                    nullptr, nullptr, REISSUE_LIFETIME, &key.key);
            password.wipe();
            if (result != 0) {
                VEXO_LOG(logger(), Logger::DEBUG, "Failed to reissue credentials for %s: %s: %s", fullName.text,
                         krbName.c_str(), krb5ErrorText(result, "getCredentials").c_str());
                raise(result, "while reissue credentials", __FILE__, __LINE__);
            }
            VEXO_LOG(logger(), Logger::DEBUG, "Reissued credentials for %s: %s", fullName.text, krbName.c_str());
            reissued = true;
        } else {
            VEXO_LOG(logger(), Logger::INFO,
                     "Unable to reissue credential for user %s (ccache name:%s): user's key is not available, will "
                     "try to renew credential.",
                     krbName.c_str(), ccName.c_str());
        }
    }
    if (!reissued) {
        VEXO_LOG(logger(), Logger::DEBUG, "Renewing TGT for user %s", userName.c_str());
        code = krb5_get_renewed_creds(context, &creds.creds, principal.principal, cache.cache, nullptr);
        if (code != 0)
            raise(code, "while get renewed creds", __FILE__, __LINE__);
    }
    storeCredsInCCache(context, principal.principal, cache, &creds.creds, uid, gid, userName);
    VEXO_LOG(logger(), Logger::DEBUG, "Kerberos Credential cache %s updated successfully for user %s", fullName.text,
             userName.c_str());
}

bool getKrb5Credentials(krb5_context context, const std::string& krbName, uid_t uid, gid_t gid)
{
    using namespace krb5renew;
    ADAgent* agent = ADAgent::instance();
    if (agent == nullptr)
        return false;
    Creds creds(context);
    if (agent->getKrb5CredsWithUserAuthInfo(context, krbName, &creds.creds) != 0 || creds.creds.client == nullptr)
        return false;
    agent->credStore->add(uid, creds.creds);
    VEXO_LOG(logger(), Logger::INFO,
             "Success in obtain TGT after login in disconnected mode, stored credentials for user %s (uid=%ld)",
             krbName.c_str(), static_cast<long>(uid));
    std::string ccName;
    agent->updateUserCCache(krbName, &creds.creds, uid, gid, ccName);
    const bool keepSessionType = agent->saveUserAuthInfoRequired();
    for (const auto& name : ticketEncTypeNames()) {
        int enctype = 0;
        if (!EncStrToEncType(name, enctype))
            continue;
        if (keepSessionType && enctype == creds.creds.keyblock.enctype)
            continue;
        VEXO_LOG(logger(), Logger::DEBUG, "Clear out auth token enctype %d.", enctype);
        agent->clearUserAuthInfo(krbName, enctype);
    }
    return true;
}

}  // namespace vexo
