// The FILE type: caches as files in the cache directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "krb5/krb5cache.h"
#include "krb5/krb5cache_internal.h"
#include "krb5/krb5cacheops.h"
#include "krb5/krb5cacheops_internal.h"
#include "runtime/file_util.h"
#include "runtime/names_keys.h"
#include "runtime/path.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

constexpr size_t NAME_BUFFER = 4102;
// Where the library's own default ("FILE:/tmp/krb5cc_%{uid}") keeps them;
// used when the configured directory is refused.
const char LIBRARY_DIR[] = "/tmp";

std::string directoryOf(Krb5CCacheOps& ops)
{
    std::string dir;
    ops.getKrb5CCacheDir(dir);
    return dir;
}

}  // namespace

Krb5CCacheOpsFile::~Krb5CCacheOpsFile() = default;

void Krb5CCacheOpsFile::getKrb5CCacheDir(std::string& dir)
{
    std::string configured = Props().get(PN::AGENTRIX_KRB5_CCACHE_DIR, "");
    if (configured.empty()) {
        dir = LIBRARY_DIR;
        return;
    }
    if (Props().getBool(PN::AGENTRIX_KRB5_CCACHE_DIR_SECURE_USABLE_CHECK, false)) {
        if (!IsKrb5CCacheDirValid(configured)) {
            VEXO_LOG(krb5cacheops::logger(), Logger::WARN,
                     "Configured kerberos ccache directory %s does not meet security requirements. Fall back to use "
                     "library default ccache directory",
                     configured.c_str());
            dir = LIBRARY_DIR;
            return;
        }
    } else {
        VEXO_LOG(krb5cacheops::diagLogger(), Logger::DIAG,
                 "It is configured not to do the secure and usable check for configured kerberos ccache directory %s",
                 configured.c_str());
    }
    dir = configured;
}

void Krb5CCacheOpsFile::genUniqueName(krb5_context, uid_t& uid, std::string& name)
{
    char buffer[NAME_BUFFER];
    std::snprintf(buffer, sizeof(buffer), "FILE:%skrb5cc_kiv%ld_XXXXXX", withTrailingSlash(directoryOf(*this)).c_str(),
                  static_cast<long>(uid));
    std::string templ = buffer + 5;
    // The file is made 0600 by fchmod, not by narrowing the process-wide
    // umask, which other threads' files would inherit.
    int fd = makeTempFile(templ);
    if (fd < 0) {
        int err = errno;
        throw SystemException(__FILE__, __LINE__,
                              std::string("Generate Cred Cache: ") + "FILE:" + templ + ": " + std::strerror(err), 0);
    }
    if (::fchmod(fd, 0600) != 0) {
        int err = errno;
        ::close(fd);
        (void)::unlink(templ.c_str());
        throw SystemException(__FILE__, __LINE__,
                              std::string("Generate Cred Cache: ") + "FILE:" + templ + ": " + std::strerror(err), 0);
    }
    ::close(fd);
    name = "FILE:" + templ;
    VEXO_LOG(krb5cacheops::logger(), Logger::DEBUG, "Generated unique %s based ccache name: '%s'", typeName().c_str(),
             name.c_str());
}

void Krb5CCacheOpsFile::getDefaultName(krb5_context, uid_t uid, std::string& name)
{
    name = "FILE:" + withTrailingSlash(directoryOf(*this)) + "krb5cc_" + std::to_string(uid);
}

void Krb5CCacheOpsFile::cleanup(const std::string& cacheName, const std::string& userName)
{
    std::string path = cacheName.size() > 5 ? cacheName.substr(5) : "";
    Path(path).remove(false);
    VEXO_LOG(krb5cacheops::logger(), Logger::DEBUG, "removed credentials cache %s for user %s", path.c_str(),
             userName.c_str());
}

krb5_error_code Krb5CCacheOpsFile::nextCC(KerberosCCColCursor& cursor, krb5_context context, krb5_ccache* cache,
                                          uid_t* owner)
{
    if (!cursor.started) {
        cursor.walker = DirectoryIterator(Path(directoryOf(*this)));
        cursor.started = true;
    }
    for (; cursor.walker != DirectoryIterator::end(); ++cursor.walker) {
        std::string full = cursor.walker->toString();
        const std::string& base = cursor.walker->name();
        struct stat st {};
        // Not followed: a link is judged (and owned) as itself.
        if (::lstat(full.c_str(), &st) != 0) {
            VEXO_LOG(krb5cacheops::logger(), Logger::DEBUG, "Kerberos ccache file (%s) does not exist, skipping.",
                     full.c_str());
            continue;
        }
        if (base.find("krb5cc_") == std::string::npos || S_ISDIR(st.st_mode)) {
            VEXO_LOG(krb5cacheops::logger(), Logger::TRACE,
                     "Not our kerberos ccache file or is a directory, %s, skipping.", full.c_str());
            continue;
        }
        std::string name = "FILE:" + full;
        krb5_error_code code = krb5_cc_resolve(context, name.c_str(), cache);
        if (code != 0) {
            *cache = nullptr;
            VEXO_LOG(krb5cacheops::logger(), Logger::WARN,
                     "Could not resolve potential Kerberos credentials cache %s , error: %d, error message: %s ",
                     name.c_str(), static_cast<int>(code), krb5ErrorText(code, "krb5_cc_resolve").c_str());
            continue;
        }
        *owner = st.st_uid;
        ++cursor.walker;
        return 0;
    }
    return KRB5_CC_END;
}

krb5_error_code Krb5CCacheOpsFile::nextCC4Uid(KerberosCCColCursor& cursor, krb5_context context, krb5_ccache* cache,
                                              uid_t uid)
{
    return nextOwnedBy(cursor, context, cache, uid, "Ccache file %s(owner uid:%d) not owned by uid %d, skipping.");
}

bool Krb5CCacheOpsFile::isKivCCache(krb5_context context, krb5_ccache cache)
{
    const char* name = krb5_cc_get_name(context, cache);
    return name != nullptr && std::strstr(name, "krb5cc_kiv") != nullptr;
}

void Krb5CCacheOpsFile::verifyOwnerInfo(krb5_context context, krb5_ccache cache, const krb5_cc_owner_info* info,
                                        uid_t uid, gid_t gid)
{
    Krb5CCacheOps::verifyOwnerInfo(context, cache, info, uid, gid);
    mode_t mode = 0;
    krb5_error_code code = krb5_cc_owner_info_get_mode(info, &mode);
    if (code != 0)
        throw KerberosException(code, std::string("read ccache mode:") + error_message(code), __FILE__, __LINE__);
    if (!S_ISREG(mode))
        throw BaseException(__FILE__, __LINE__, "cache not a file", 1009);
}

}  // namespace vexo
