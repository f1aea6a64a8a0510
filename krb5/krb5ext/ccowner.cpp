// Cache owner information and hand-over by cache type.
#include "krb5/krb5ext/ccowner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "krb5/krb5ext/kcm_client.h"

namespace {

// errno of a failed open or stat as the library's FILE type maps it.
krb5_error_code fileErrorCode(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return KRB5_FCC_NOFILE;
    case EPERM:
    case EACCES:
    case EISDIR:
    case EROFS:
        return KRB5_FCC_PERM;
    case EINVAL:
    case EEXIST:
    case EFAULT:
    case EBADF:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EAGAIN:
        return KRB5_FCC_INTERNAL;
    default:
        return KRB5_CC_IO;
    }
}

krb5_error_code fileError(krb5_context context, int err, const char* path)
{
    krb5_error_code code = fileErrorCode(err);
    krb5_set_error_message(context, code, "%s (filename: %s)", error_message(code), path);
    return code;
}

struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens the cache file as the FILE type does (never creating it), but
// without following a link: a link planted where a cache is expected must
// not lend its target's owner. 0, an errno, or -1 for a file that is not a
// regular one.
int openCacheFile(const char* path, int mode, Descriptor& out)
{
    int fd = ::open(path, mode | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    out.fd = fd;
    return 0;
}

krb5_error_code fileOwnerInfo(krb5_context context, krb5_ccache cache, krb5_cc_owner_info** info)
{
    const char* path = krb5_cc_get_name(context, cache);
    if (path == nullptr)
        return KRB5_CC_BADNAME;
    Descriptor file;
    struct stat st {};
    int rc = (openCacheFile(path, O_RDONLY, file) == 0) ? ::fstat(file.fd, &st) : ::lstat(path, &st);
    if (rc != 0)
        return fileError(context, errno, path);
    krb5_cc_owner_info* record = nullptr;
    if (krb5_error_code code = krb5_cc_owner_info_alloc(context, &record))
        return code;
    record->valid = 1;
    record->uid = static_cast<krb5_int32>(st.st_uid);
    record->gid = static_cast<krb5_int32>(st.st_gid);
    record->mode = static_cast<krb5_int32>(st.st_mode);
    *info = record;
    return 0;
}

krb5_error_code fileChown(krb5_context context, krb5_ccache cache, uid_t uid, gid_t gid)
{
    const char* path = krb5_cc_get_name(context, cache);
    if (path == nullptr)
        return KRB5_CC_BADNAME;
    Descriptor file;
    int rc = openCacheFile(path, O_RDWR | O_APPEND, file);
    if (rc == -1) {
        krb5_set_error_message(context, KRB5_CC_IO, "%s (filename: %s)", error_message(KRB5_CC_IO), path);
        return KRB5_CC_IO;
    }
    if (rc != 0)
        return fileError(context, rc, path);
    if (::fchown(file.fd, uid, gid) != 0)
        return fileError(context, errno, path);
    return 0;
}

krb5_error_code memoryOwnerInfo(krb5_context context, krb5_cc_owner_info** info)
{
    krb5_cc_owner_info* record = nullptr;
    if (krb5_error_code code = krb5_cc_owner_info_alloc(context, &record))
        return code;
    record->valid = 1;
    record->uid = static_cast<krb5_int32>(::geteuid());
    record->gid = static_cast<krb5_int32>(::getegid());
    record->mode = 0600;
    *info = record;
    return 0;
}

std::string typeOf(krb5_context context, krb5_ccache cache)
{
    const char* type = krb5_cc_get_type(context, cache);
    return type != nullptr ? type : "";
}

std::string residual(krb5_context context, krb5_ccache cache)
{
    const char* name = krb5_cc_get_name(context, cache);
    return name != nullptr ? name : "";
}

}  // namespace

extern "C" {

krb5_error_code krb5_cc_owner_info_alloc(krb5_context, krb5_cc_owner_info** info)
{
    *info = static_cast<krb5_cc_owner_info*>(std::calloc(1, sizeof(krb5_cc_owner_info)));
    return *info == nullptr ? KRB5_CC_NOMEM : 0;
}

void krb5_cc_owner_info_free(krb5_context, krb5_cc_owner_info* info) { std::free(info); }

krb5_error_code krb5_cc_owner_info_get_ids(const krb5_cc_owner_info* info, uid_t* uid, gid_t* gid)
{
    if (info == nullptr || info->valid == 0)
        return KRB5_CC_IO;
    if (uid != nullptr)
        *uid = static_cast<uid_t>(info->uid);
    if (gid != nullptr)
        *gid = static_cast<gid_t>(info->gid);
    return 0;
}

krb5_error_code krb5_cc_owner_info_get_mode(const krb5_cc_owner_info* info, mode_t* mode)
{
    if (info == nullptr || info->valid == 0)
        return KRB5_CC_IO;
    if (mode != nullptr)
        *mode = static_cast<mode_t>(info->mode);
    return 0;
}

krb5_error_code krb5_cc_get_owner_info(krb5_context context, krb5_ccache cache, krb5_cc_owner_info** info)
{
    *info = nullptr;
    std::string type = typeOf(context, cache);
    if (type == "FILE")
        return fileOwnerInfo(context, cache, info);
    if (type == "MEMORY")
        return memoryOwnerInfo(context, info);
    if (type == "KCM")
        return vexo::kcm::ownerInfo(context, residual(context, cache), info);
    return KRB5_CC_NOSUPP;
}

krb5_error_code krb5_cc_chown(krb5_context context, krb5_ccache cache, uid_t uid, gid_t gid)
{
    std::string type = typeOf(context, cache);
    if (type == "FILE")
        return fileChown(context, cache, uid, gid);
    if (type == "KCM")
        return vexo::kcm::chownCache(context, residual(context, cache), uid, gid);
    return 0;
}

}  // extern "C"
