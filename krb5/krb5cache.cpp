// The configured cache type and the check of a directory that is to hold
// users' FILE caches.
#include "krb5/krb5cache.h"

#include <sys/stat.h>

#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"

namespace vexo {

namespace {

const LoggerPtr& cacheLogger()
{
    static const LoggerPtr logger = getLogger("base.kerberos.krb5cache");
    return logger;
}

bool refuse(const char* reason, const std::string& dir)
{
    VEXO_LOG(cacheLogger(), Logger::DEBUG, "Invalid kerberos ccache directory: the directory %s %s", dir.c_str(), reason);
    return false;
}

}  // namespace

int getConfiguredCCacheType()
{
    return Props().get(PN::KRB5_CACHE_TYPE, "FILE") == "KCM" ? CCACHE_KCM : CCACHE_FILE;
}

bool IsKrb5CCacheDirValid(const std::string& dir)
{
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0) {
        return refuse("does not exist", dir);
    }
    VEXO_LOG(cacheLogger(), Logger::DEBUG, "The configured kerberos ccache directory mode is %o",
             static_cast<unsigned>(info.st_mode));
    if (info.st_uid != 0) {
        return refuse("is not root owned", dir);
    }
    if (S_ISLNK(info.st_mode)) {
        return refuse("is a symlink", dir);
    }
    if ((info.st_mode & 0777) != 0777) {
        return refuse("is not world writable", dir);
    }
    if ((info.st_mode & S_ISVTX) == 0) {
        return refuse("does not have sticky bit set", dir);
    }
    if (!S_ISDIR(info.st_mode)) {
        return refuse("is not a real directory", dir);
    }
    return true;
}

}  // namespace vexo
