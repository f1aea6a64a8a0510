// The keytabs of users whose tickets are renewed without limit: one per
// user in a directory only root reads, written from the user's password
// and removed once the user has left the lists.
#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "agent/renewal_paths.h"
#include "agent/user_kerberos_name.h"
#include "krb5/infinite_renewal.h"
#include "krb5/kerb_wrap.h"
#include "krb5/krb5keytab.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/path.h"
#include "runtime/properties.h"
#include "runtime/shredder.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

const char LOG_CHANNEL[] = "base.kerberos.keytab";
using agent_detail::KEYTAB_PREFIX;
using agent_detail::RENEWAL_DIR;
const int KEYTAB_USER_OPS = 7;
const int INVALID_UNIX_USER = 1001;

LoggerPtr keytabLogger() { return getLogger(LOG_CHANNEL); }

bool hasValue(ADObject& object, const char* name) { return !object[name].empty(); }

// Root's directory, mode 0600 without search bits for anyone else.
void prepareDirectory()
{
    const Path dir(RENEWAL_DIR);
    struct stat st {};
    if (::stat(RENEWAL_DIR, &st) != 0) {
        dir.createDirectoryOwned(0, 0, 0600);
        return;
    }
    if (st.st_mode != (S_IFDIR | 0600)) {
        VEXO_LOG(keytabLogger(), Logger::INFO,
                 "The directory (%s) mode (0%o) is incorrect, changing the directory mode to 0600", RENEWAL_DIR,
                 static_cast<unsigned int>(st.st_mode));
        dir.chmod(0600);
    }
    if (st.st_uid != 0 || st.st_gid != 0) {
        VEXO_LOG(keytabLogger(), Logger::INFO,
                 "The directory (%s) ownership (uid=%lu, gid=%lu) is incorrect, changing the directory ownership "
                 "to root",
                 RENEWAL_DIR, static_cast<unsigned long>(st.st_uid), static_cast<unsigned long>(st.st_gid));
        dir.chown(0, 0);
    }
}

unsigned int keyVersionFor(ADObject& user, const std::string& userName)
{
    if (hasValue(user, "msDS-KeyVersionNumber")) {
        try {
            const auto kvno = static_cast<unsigned int>(user["msDS-KeyVersionNumber"].toInt());
            VEXO_LOG(keytabLogger(), Logger::DEBUG, "Using Win 2003 key version %u for user %s", kvno,
                     userName.c_str());
            return kvno;
        } catch (const VEXOException&) {
            VEXO_LOG(keytabLogger(), Logger::DEBUG, "Assuming key version is 1 for user %s", userName.c_str());
            return 1;
        }
    }
    if (Props().getBool("krb5.generate.kvno", true)) {
        VEXO_LOG(keytabLogger(), Logger::DEBUG, "Faking key version starting with 2 for user %s", userName.c_str());
        return 2;
    }
    return 1;
}

struct DirHandle {
    DIR* dir;
    ~DirHandle()
    {
        if (dir != nullptr) {
            ::closedir(dir);
        }
    }
};

}  // namespace

void WriteInfiniteRenewalUserKeytab(krb5_context context, const std::string& userName, const std::string& password)
{
    prepareDirectory();
    const Shredder secret(password);
    ADObject user = UserObjectHelper::instance().findUserByName(userName, KEYTAB_USER_OPS);
    if (!user || hasValue(user, "_negativeResponse") || !hasValue(user, "_Uid") || !hasValue(user, "_Gid")) {
        throw BaseException(__FILE__, __LINE__, "Invalid unix user " + userName, INVALID_UNIX_USER);
    }
    const uid_t uid = getUIntAttr(user, "_Uid", 0);
    const gid_t gid = getUIntAttr(user, "_Gid", 0);
    const std::string path = std::string(RENEWAL_DIR) + KEYTAB_PREFIX + toDecimalString(uid);
    const std::string kerberosName = getKerberosName("", user);
    PrincipalHolder principal{context};
    const krb5_error_code code = krb5_parse_name(context, kerberosName.c_str(), &principal.principal);
    if (code != 0) {
        principal.principal = nullptr;
        throw KerberosException(static_cast<int>(code),
                                std::string("parsing user principal name") + ":" + error_message(code), __FILE__,
                                __LINE__);
    }
    const unsigned int kvno = keyVersionFor(user, userName);
    krb5_data data{};
    data.data = const_cast<char*>(secret.data());
    data.length = static_cast<unsigned int>(secret.size());
    writeKrb5Keytab(context, &data, principal.principal, {}, kerberosName, kvno, {}, false, path, userName, 1);
    const Path keytab(path);
    keytab.chmod(0600);
    keytab.chown(uid, gid);
}

void CleanUnusedInfiniteRenewalUserKeytab()
{
    DirHandle dir{::opendir(RENEWAL_DIR)};
    if (dir.dir == nullptr) {
        VEXO_LOG(keytabLogger(), Logger::DEBUG, "can't find %s directory", RENEWAL_DIR);
        return;
    }
    const std::string prefix = KEYTAB_PREFIX;
    while (const dirent* entry = ::readdir(dir.dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const std::string digits = name.substr(prefix.size());
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 10) {
            VEXO_LOG(keytabLogger(), Logger::DEBUG, "The keytab name %s is invalid, which should be keytab_<uid>",
                     name.c_str());
            continue;
        }
        const unsigned long uid = std::stoul(digits);
        std::string userName;
        if (uid <= 0xffffffffUL) {
            ADObject user = UserObjectHelper::instance().findUserByUID(static_cast<uid_t>(uid), KEYTAB_USER_OPS);
            if (user && !hasValue(user, "_negativeResponse")) {
                userName = getStringAttr(user, "_UnixName", "");
            }
        }
        if (userName.empty()) {
            VEXO_LOG(keytabLogger(), Logger::DEBUG, "The user (uid=%lu) is not unix user.  Skipping this keytab file",
                     uid);
            continue;
        }
        if (IsInInfiniteRenewalList(userName)) {
            continue;
        }
        const std::string path = std::string(RENEWAL_DIR) + name;
        VEXO_LOG(keytabLogger(), Logger::DEBUG, "Removing keytab file '%s' for user '%s'", path.c_str(),
                 userName.c_str());
        try {
            Path(path).remove(false);
        } catch (const IOException& e) {
            VEXO_LOG(keytabLogger(), Logger::DEBUG, "IOException: %s", e.what());
        }
    }
}

}  // namespace vexo
