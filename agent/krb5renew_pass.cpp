// The renewal pass over the users who are logged in (or one named user),
// the post-renewal program, then the service-account and batch-user
// passes.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "agent/adagent.h"
#include "agent/krb5renew.h"
#include "agent/krb5renew_internal.h"
#include "agent/user_kerberos_name.h"
#include "krb5/aduser.h"
#include "krb5/krb5cache.h"
#include "krb5/krb5cacheops.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/names_keys.h"
#include "runtime/osport.h"
#include "runtime/shredder.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

const uint32_t DEFAULT_NOBODY = 65534;

struct User {
    std::string name;  // as in the set of names
    std::string krbName;
    uid_t uid;
    gid_t gid;
    krb5_principal principal;
    bool found = false;
    bool updated = false;
};

struct Counts {
    int reissued = 0;
    int renewed = 0;
};

uint32_t nobodyId(const std::string& key)
{
    const std::string value = Props().get(key, "");
    if (value.empty())
        return DEFAULT_NOBODY;
    return static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
}

// The configured program when it is a regular file with an execute bit.
std::string postRenewalProgram()
{
    using namespace krb5renew;
    const std::string path = Props().get(PN::KRB5_CACHE_POSTRENEWAL, "");
    if (path.empty())
        return "";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) {
        VEXO_LOG(logger(), Logger::WARN, "Krb5cache postrenewal task:\"%s\" cannot be executed.", path.c_str());
        return "";
    }
    return path;
}

void runPostRenewal(const std::string& program, const std::string& userName)
{
    using namespace krb5renew;
    const std::string shown = program + " " + userName;
    const long timeout = Props().getTime(PN::AGENTRIX_WATCH_DEATH_TIMEOUT, 's', 600);
    std::string arg0 = program;
    std::string arg1 = userName;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    const int fds[] = {0, 1, 2};
    errno = 0;
    const int status = spawnfv_time(0, 3, fds, program.c_str(), argv, static_cast<int>(timeout), 0, 0);
    const int err = errno;
    if (status == -1 && err == ETIMEDOUT) {
        VEXO_LOG(logger(), Logger::DEBUG, "Krb5cache postrenewal task '%s' execute timed out.", shown.c_str());
    } else if (status == -1) {
        VEXO_LOG(logger(), Logger::DEBUG, "Krb5cache postrenewal task '%s' failed to execute: %s", shown.c_str(),
                 std::strerror(err));
    } else if (WIFEXITED(status)) {
        VEXO_LOG(logger(), Logger::DEBUG, "Krb5cache postrenewal task '%s' exits with %d.", shown.c_str(),
                 WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        VEXO_LOG(logger(), Logger::DEBUG, "Krb5cache postrenewal task '%s' terminated by signal %d.", shown.c_str(),
                 WTERMSIG(status));
    } else if (WIFSTOPPED(status)) {
        VEXO_LOG(logger(), Logger::DEBUG, "Krb5cache postrenewal task '%s' stopped by signal %d.", shown.c_str(),
                 WSTOPSIG(status));
    } else {
        VEXO_LOG(logger(), Logger::DEBUG, "Krb5cache postrenewal task '%s' returns status %d.", shown.c_str(), status);
    }
}

// Steps 4.2-4.4: true when the saved key gave a new TGT.
bool reissueFromSavedKey(krb5_context context, KerberosCCache& cache, const char* fullName, const User& user,
                         krb5renew::Creds& creds)
{
    using namespace krb5renew;
    try {
        const krb5_enctype enctype = getEncTypeFromCache(context, cache.cache);
        ADAgent* agent = ADAgent::instance();
        if (agent == nullptr)
            return false;
        SavedKey key(context);
        agent->getUserAuthInfo(user.krbName, enctype, key.key);
        if (key.key.contents == nullptr)
            return false;
        Shredder password("");
        std::string salt;
        const int code = getCredentialsByName(context, user.krbName, password.str(), &creds.creds, salt, nullptr,
                                              nullptr, nullptr, REISSUE_LIFETIME, &key.key);
        password.wipe();
        if (code == 0) {
            VEXO_LOG(logger(), Logger::DEBUG, "Reissued credentials in %s: %s.", fullName, user.krbName.c_str());
            return true;
        }
        VEXO_LOG(logger(), Logger::INFO, "Failed to reissue credentials in %s: %s: %s.", fullName,
                 user.krbName.c_str(), krb5ErrorText(code, "getCredentials").c_str());
        if (code == KRB5KDC_ERR_PREAUTH_FAILED) {
            VEXO_LOG(logger(), Logger::DEBUG, "Preauthentication failed with saved authinfo for user %s.",
                     user.krbName.c_str());
            agent->clearUserAuthInfo(user.krbName, enctype);
        }
        krb5_free_cred_contents(context, &creds.creds);
        creds.creds = krb5_creds{};
    } catch (const VEXOException& e) {
        VEXO_LOG(logger(), Logger::WARN, "Failed to reissue credentials in '%s' for %s: %s, try to renew it.",
                 fullName, user.krbName.c_str(), e.what());
    }
    return false;
}

// One cache of the user; false ends the walk of this cache type.
bool processCache(krb5_context context, int64_t nextPass, Krb5CCacheOps& ops, KerberosCCache& cache, User& user,
                  Counts& counts)
{
    using namespace krb5renew;
    LibraryText fullName(context);
    const krb5_error_code named = krb5_cc_get_full_name(context, cache.cache, &fullName.text);
    if (named != 0) {
        // Only a lack of memory gets here: this cache is skipped.
        VEXO_LOG(logger(), Logger::DEBUG, "%s", krb5ErrorText(named, "krb5_cc_get_full_name").c_str());
        return true;
    }
    user.found = true;
    const char* krbName = user.krbName.c_str();
    try {
        if (!tgtWillExpireBefore(context, nextPass, cache, fullName.text))
            return true;
        VEXO_LOG(logger(), Logger::DEBUG, "processing credential cache %s for user %s.", fullName.text, krbName);
        Creds creds(context);
        if (reissueFromSavedKey(context, cache, fullName.text, user, creds)) {
            ++counts.reissued;
        } else {
            VEXO_LOG(logger(), Logger::DEBUG, "renew creds for %s.", krbName);
            const krb5_error_code code =
                krb5_get_renewed_creds(context, &creds.creds, user.principal, cache.cache, nullptr);
            if (code != 0) {
                VEXO_LOG(logger(), Logger::INFO, "renew creds failed for %s (%s),", krbName,
                         krb5ErrorText(code, "renewKrb5Credentials").c_str());
                // A cache without a TGT may still hold valid service
                // tickets: only an expired TGT makes the cache worthless.
                if (code == KRB5KRB_AP_ERR_TKT_EXPIRED) {
                    VEXO_LOG(logger(), Logger::DEBUG, "Destroy credentail cache '%s' for user %s.", fullName.text,
                             krbName);
                    const std::string name = fullName.text;
                    krb5_cc_close(context, cache.cache);
                    cache.cache = nullptr;
                    cache.close = false;
                    ops.cleanup(name, user.krbName);
                }
                return true;
            }
            ++counts.renewed;
        }
        try {
            storeCredsInCCache(context, user.principal, cache, &creds.creds, user.uid, user.gid, user.name);
            VEXO_LOG(logger(), Logger::DEBUG, "Kerberos credentials in '%s' successfully updated for %s ",
                     fullName.text, user.name.c_str());
            user.updated = true;
        } catch (const VEXOException& e) {
            VEXO_LOG(logger(), Logger::INFO, "Kerberos credentials '%s' can not be stored for %s: %s", fullName.text,
                     user.name.c_str(), e.what());
        }
    } catch (const KerberosException& e) {
        VEXO_LOG(logger(), Logger::INFO, "Unable to update credentials in '%s' for %s: %s, try to get next credential.",
                 fullName.text, krbName, e.what());
    } catch (const VEXOException& e) {
        VEXO_LOG(logger(), Logger::INFO, "Unable to update credentials in '%s' for %s: %s, exiting.", fullName.text,
                 krbName, e.what());
        return false;
    }
    return true;
}

void processUser(krb5_context context, int64_t nextPass, const std::string& name, uint32_t nobodyUid,
                 uint32_t nobodyGid, const std::string& program, Counts& counts)
{
    using namespace krb5renew;
    ADObject object = UserObjectHelper::instance().findUserByUnixName(name, USER_LOOKUP_OPS, true);
    if (isEmptyObject(object) || object.attributeExists("_negativeResponse", false)) {
        VEXO_LOG(logger(), Logger::TRACE, "%s is not an Active Directory user.", name.c_str());
        return;
    }
    if (!object.attributeExists("_Uid", true) || !object.attributeExists("_UnixName", true))
        return;
    if (IsInExclusionList(getStringAttr(object, "_UnixName", "")))
        return;
    User user{name, "", getUIntAttr(object, "_Uid", nobodyUid), getUIntAttr(object, "_Gid", nobodyGid), nullptr};
    if (user.uid == nobodyUid || user.gid == nobodyGid)
        return;
    user.krbName = getKerberosName(name, object);
    Principal principal(context);
    const krb5_error_code code = krb5_parse_name(context, user.krbName.c_str(), &principal.principal);
    if (code != 0) {
        VEXO_LOG(logger(), Logger::WARN,
                 "Kerberos credentials can not be renewed for %s, Kerberos parse name error: %d, error message: %s.",
                 name.c_str(), static_cast<int>(code), krb5ErrorText(code, "krb5_parse_name").c_str());
        return;
    }
    user.principal = principal.principal;

    forEachCacheOfUid(context, user.uid, [&](Krb5CCacheOps& ops, KerberosCCache& cache) {
        return processCache(context, nextPass, ops, cache, user, counts);
    });
    if (user.found && user.updated) {
        if (!program.empty())
            runPostRenewal(program, name);
    } else if (user.found) {
        VEXO_LOG(logger(), Logger::DEBUG, "No Kerberos credentials caches renewed for %s", name.c_str());
    } else {
        VEXO_LOG(logger(), Logger::DEBUG, "No Kerberos credentials caches found for %s - user login while disconnected.",
                 name.c_str());
        if (getKrb5Credentials(context, user.krbName, user.uid, user.gid))
            ++counts.reissued;
    }
}

}  // namespace

int renewKrb5Credentials(krb5_context context, const std::string& userName)
{
    using namespace krb5renew;
    VEXO_LOG(logger(), Logger::DEBUG, "Updating creds (userName=%s)", userName.empty() ? "none" : userName.c_str());
    std::set<std::string> names;
    int64_t nextPass = 0;
    if (!userName.empty()) {
        names.insert(userName);
    } else {
        if (ADAgent* agent = ADAgent::instance())
            names = agent->getLoggedInUsers();
        nextPass = nextPassTime();
    }
    const std::string program = postRenewalProgram();
    const uint32_t nobodyUid = nobodyId(PN::NSS_NOBODY_UID);
    const uint32_t nobodyGid = nobodyId(PN::NSS_NOBODY_GID);
    Krb5CCacheRegistry::instance();
    Counts counts;
    for (const auto& name : names)
        processUser(context, nextPass, name, nobodyUid, nobodyGid, program, counts);

    const int services = renewServiceAccountCredentials(context);
    VEXO_LOG(logger(), Logger::DEBUG, "renew / reissue %d service account TGT.", services);
    const int batch = renewInfiniteRenewalBatchUsersCredentials(context);
    VEXO_LOG(logger(), Logger::DEBUG, "renew / reissue %d infinite renewal batch users TGT.", batch);
    return batch + counts.renewed + counts.reissued + services;
}

}  // namespace vexo
