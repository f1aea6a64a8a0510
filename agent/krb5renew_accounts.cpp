// The TGTs of service accounts (in the caches of listed UNIX users) and of
// infinite-renewal batch users (a keytab each in "/var/tolvenor/renewal/"):
// reissued from the keytab when there is one, else renewed. Nothing is
// destroyed here.
#include <dirent.h>
#include <pwd.h>

#include <cctype>
#include <memory>
#include <optional>

#include "agent/krb5renew.h"
#include "agent/krb5renew_internal.h"
#include "agent/renewal_paths.h"
#include "agent/user_kerberos_name.h"
#include "krb5/aduser.h"
#include "krb5/krb5cache.h"
#include "krb5/krb5cacheops.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/local_accounts.h"
#include "runtime/names_keys.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

using agent_detail::KEYTAB_PREFIX;
using agent_detail::RENEWAL_DIR;
const char DEFAULT_ACCOUNTS[] = "file:/etc/tolvenor/service_accts.lst";

// The two passes' texts: each takes the cache's full name and the label
// (and the failure's text where it has a third %s).
struct Texts {
    const char* reissue;
    const char* reissueFailed;
    const char* renewed;
    const char* renewFailed;
    const char* stored;
    const char* storeFailed;
    const char* nextCache;
    const char* stopType;
};

const Texts SERVICE_TEXTS{
    "Try to reissue credential in '%s' for service account %s with keytab.",
    "Failed to reissue credential in '%s' for service account %s: %s, try to renew it.",
    "Renew credential in '%s' for service account %s successfully.",
    "Failed to renew credential in '%s' for service account %s: %s.",
    "Kerberos credential in '%s' successfully updated for service account %s.",
    "Kerberos credential in '%s' can not be stored for service account %s: %s.",
    "Failed to update credential in '%s' for service account %s: %s, try to get next credential.",
    "Failed to update credential in '%s' for service account %s: %s, exiting.",
};

const Texts BATCH_TEXTS{
    "Try to reissue credential in '%s' for user %s with keytab.",
    "Failed to reissue credential in '%s' for user %s: %s, try to renew it.",
    "Renew credential in '%s' for user %s successfully.",
    "Failed to renew credential in '%s' for user %s: %s.",
    "Kerberos credential in '%s' successfully updated for user %s.",
    "Kerberos credential in '%s' can not be stored for user %s: %s.",
    "Failed to update credential in '%s' for user %s: %s, try to get next credential.",
    "Failed to update credential in '%s' for user %s: %s.",
};

struct Owner {
    uid_t uid;
    gid_t gid;
    std::string label;
    std::string keytab;  // empty: renewal only
    ValueList encNames;
};

struct AccountCounts {
    int reissued = 0;
    int renewed = 0;
    bool usable = false;  // some cache lasts past the pass or was stored
};

// Step 1-8 for one cache; false ends the walk of this cache type.
bool processAccountCache(krb5_context context, int64_t nextPass, const Owner& owner, const Texts& texts,
                         KerberosCCache& cache, AccountCounts& counts)
{
    using namespace krb5renew;
    const char* label = owner.label.c_str();
    LibraryText fullName(context);
    krb5_error_code code = krb5_cc_get_full_name(context, cache.cache, &fullName.text);
    if (code != 0) {
        VEXO_LOG(logger(), Logger::DEBUG, "%s", krb5ErrorText(code, "krb5_cc_get_full_name").c_str());
        return false;
    }
    try {
        if (!tgtWillExpireBefore(context, nextPass, cache, fullName.text)) {
            counts.usable = true;
            return true;
        }
        Principal principal(context);
        code = krb5_cc_get_principal(context, cache.cache, &principal.principal);
        if (code != 0) {
            VEXO_LOG(logger(), Logger::DEBUG, "%s", krb5ErrorText(code, "krb5_cc_get_principal").c_str());
            return false;
        }
        Creds creds(context);
        bool obtained = false;
        if (!owner.keytab.empty()) {
            VEXO_LOG(logger(), Logger::DEBUG, texts.reissue, fullName.text, label);
            try {
                getCredentialWithKeytab(context, &creds.creds, principal.principal, owner.keytab, owner.encNames);
                ++counts.reissued;
                obtained = true;
            } catch (const VEXOException& e) {
                VEXO_LOG(logger(), Logger::WARN, texts.reissueFailed, fullName.text, label, e.what());
                krb5_free_cred_contents(context, &creds.creds);
                creds.creds = krb5_creds{};
            }
        }
        if (!obtained) {
            code = krb5_get_renewed_creds(context, &creds.creds, principal.principal, cache.cache, nullptr);
            if (code != 0) {
                VEXO_LOG(logger(), Logger::ERROR, texts.renewFailed, fullName.text, label,
                         krb5ErrorText(code, "krb5_get_renewed_creds").c_str());
                return true;
            }
            VEXO_LOG(logger(), Logger::DEBUG, texts.renewed, fullName.text, label);
            ++counts.renewed;
        }
        try {
            storeCredsInCCache(context, principal.principal, cache, &creds.creds, owner.uid, owner.gid, owner.label);
            VEXO_LOG(logger(), Logger::DEBUG, texts.stored, fullName.text, label);
            counts.usable = true;
        } catch (const VEXOException& e) {
            VEXO_LOG(logger(), Logger::DEBUG, texts.storeFailed, fullName.text, label, e.what());
        }
    } catch (const KerberosException& e) {
        VEXO_LOG(logger(), Logger::DEBUG, texts.nextCache, fullName.text, label, e.what());
    } catch (const VEXOException& e) {
        VEXO_LOG(logger(), Logger::DEBUG, texts.stopType, fullName.text, label, e.what());
        return false;
    }
    return true;
}

// Every cache of the owner's uid. A collection cursor that cannot be
// opened is the caller's failure.
void processCaches(krb5_context context, int64_t nextPass, const Owner& owner, const Texts& texts,
                   AccountCounts& counts)
{
    using namespace krb5renew;
    forEachCacheOfUid(context, owner.uid, [&](Krb5CCacheOps&, KerberosCCache& cache) {
        return processAccountCache(context, nextPass, owner, texts, cache, counts);
    });
}

// The directory user, else the local passwd entry; none when neither
// knows the name (each case logged).
std::optional<std::pair<uid_t, gid_t>> ownerIds(const std::string& name)
{
    using namespace krb5renew;
    ADObject user = UserObjectHelper::instance().findUserByUnixName(name, USER_LOOKUP_OPS, true);
    if (!user || user.attributeExists("_negativeResponse", false)) {
        struct passwd record {};
        char buffer[1024];
        if (countedGetpwnam(name.c_str(), &record, buffer, sizeof(buffer)) != 0 || record.pw_name == nullptr) {
            VEXO_LOG(logger(), Logger::DEBUG, "Failed to resolve legacy username '%s'", name.c_str());
            return std::nullopt;
        }
        VEXO_LOG(logger(), Logger::DEBUG, "Legacy username:%s (uid=%lu, gid=%lu)", name.c_str(),
                 static_cast<unsigned long>(record.pw_uid), static_cast<unsigned long>(record.pw_gid));
        return std::make_pair(record.pw_uid, record.pw_gid);
    }
    if (!user.attributeExists("_Uid", true) || !user.attributeExists("_Gid", true)) {
        VEXO_LOG(logger(), Logger::DEBUG, "Failed to get the uid and gid of username '%s'", name.c_str());
        return std::nullopt;
    }
    const uid_t uid = getUIntAttr(user, "_Uid", 0);
    const gid_t gid = getUIntAttr(user, "_Gid", 0);
    VEXO_LOG(logger(), Logger::DEBUG, "AD username:%s (uid=%lu, gid=%lu)", name.c_str(),
             static_cast<unsigned long>(uid), static_cast<unsigned long>(gid));
    return std::make_pair(uid, gid);
}

// "keytab_<uid>" with a whole decimal uid.
std::optional<uid_t> uidOfKeytabName(const std::string& name)
{
    const std::string digits = name.substr(sizeof(KEYTAB_PREFIX) - 1);
    if (digits.empty() || digits.size() > 10)
        return std::nullopt;
    unsigned long value = 0;
    for (const char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > 0xffffffffUL)
        return std::nullopt;
    return static_cast<uid_t>(value);
}

// A fresh TGT from the keytab into the user's default cache.
bool freshTgt(krb5_context context, ADObject user, const Owner& owner)
{
    using namespace krb5renew;
    try {
        VEXO_LOG(logger(), Logger::DEBUG, "Get credential for infinite renewal user %s.", owner.label.c_str());
        const std::string krbName = getKerberosName("", user);
        Principal principal(context);
        krb5_error_code code = krb5_parse_name(context, krbName.c_str(), &principal.principal);
        if (code != 0)
            raise(code, "krb5_parse_name", __FILE__, __LINE__);
        const std::string ccName = Krb5CCacheRegistry::instance().getDefaultCCacheName(context, owner.uid);
        KerberosCCache cache(context);
        code = krb5_cc_resolve(context, ccName.c_str(), &cache.cache);
        if (code != 0)
            raise(code, "krb5_cc_resolve", __FILE__, __LINE__);
        cache.close = true;
        Creds creds(context);
        getCredentialWithKeytab(context, &creds.creds, principal.principal, owner.keytab, owner.encNames);
        storeCredsInCCache(context, principal.principal, cache, &creds.creds, owner.uid, owner.gid, owner.label);
        VEXO_LOG(logger(), Logger::DEBUG, "Successfully get credential for user %s into ccache %s using keytab.",
                 owner.label.c_str(), ccName.c_str());
        return true;
    } catch (const VEXOException& e) {
        VEXO_LOG(logger(), Logger::DEBUG, "Failed to get credential for user %s: %s.", owner.label.c_str(), e.what());
        return false;
    }
}

struct Dir {
    DIR* dir;
    ~Dir()
    {
        if (dir != nullptr)
            ::closedir(dir);
    }
};

}  // namespace

int renewServiceAccountCredentials(krb5_context context)
{
    using namespace krb5renew;
    Krb5CCacheRegistry::instance();
    const auto accounts = Props().getValueList(PN::AGENTRIX_KRB5_CACHE_RENEWAL_SERVICE_ACCOUNTS, DEFAULT_ACCOUNTS);
    const int64_t nextPass = nextPassTime();
    AccountCounts counts;
    for (const auto& account : *accounts) {
        Owner owner{0, 0, account, Props().get(account + "." + PN::KRB5_KEYTAB, ""), {}};
        if (owner.keytab.empty())
            VEXO_LOG(logger(), Logger::WARN,
                     "The keytab of service account '%s' is not configured, renew its credential using existing TGT.",
                     account.c_str());
        owner.encNames = *Props().getValueList(account + "." + PN::KRB5_TKT_ENCRYPTION_TYPES, "");
        if (owner.encNames.empty())
            owner.encNames = ticketEncTypeNames();
        const auto unixNames = Props().getValueList(account + "." + PN::KRB5_CCACHE_UNIXNAMES, "");
        for (const auto& name : *unixNames) {
            if (IsInExclusionList(name))
                continue;
            const auto ids = ownerIds(name);
            if (!ids)
                continue;
            owner.uid = ids->first;
            owner.gid = ids->second;
            processCaches(context, nextPass, owner, SERVICE_TEXTS, counts);
        }
    }
    return counts.reissued + counts.renewed;
}

int renewInfiniteRenewalBatchUsersCredentials(krb5_context context)
{
    using namespace krb5renew;
    Dir dir{::opendir(RENEWAL_DIR)};
    if (dir.dir == nullptr) {
        VEXO_LOG(logger(), Logger::DEBUG, "can't find %s directory.", RENEWAL_DIR);
        return 0;
    }
    Krb5CCacheRegistry::instance();
    const ValueList encNames = ticketEncTypeNames();
    const int64_t nextPass = nextPassTime();
    int reissued = 0;
    int renewed = 0;
    while (const struct dirent* entry = ::readdir(dir.dir)) {
        const std::string fileName = entry->d_name;
        if (fileName == "." || fileName == ".." || fileName.rfind(KEYTAB_PREFIX, 0) != 0)
            continue;
        const auto uid = uidOfKeytabName(fileName);
        if (!uid) {
            VEXO_LOG(logger(), Logger::DEBUG, "The keytab name %s is invalid, which should be keytab_<uid>.",
                     fileName.c_str());
            continue;
        }
        ADObject user = UserObjectHelper::instance().findUserByUID(*uid, USER_LOOKUP_OPS);
        std::string name;
        if (user && !user.attributeExists("_negativeResponse", false))
            name = getStringAttr(user, "_UnixName", "");
        if (name.empty()) {
            VEXO_LOG(logger(), Logger::DEBUG,
                     "The user (uid=%lu) is not an Active Directory user.  Skipping this keytab file!",
                     static_cast<unsigned long>(*uid));
            continue;
        }
        if (!user.attributeExists("_Uid", true) || !user.attributeExists("_Gid", true)) {
            VEXO_LOG(logger(), Logger::DEBUG, "Failed to get the uid and gid for AD user %s.", name.c_str());
            continue;
        }
        if (IsInExclusionList(name))
            continue;
        const Owner owner{getUIntAttr(user, "_Uid", 0), getUIntAttr(user, "_Gid", 0), name,
                          std::string(RENEWAL_DIR) + fileName, encNames};
        AccountCounts counts;
        processCaches(context, nextPass, owner, BATCH_TEXTS, counts);
        reissued += counts.reissued;
        renewed += counts.renewed;
        if (!counts.usable && freshTgt(context, user, owner))
            ++reissued;
    }
    return reissued + renewed;
}

}  // namespace vexo
