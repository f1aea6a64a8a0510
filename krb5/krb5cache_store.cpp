// Writing a user's credentials into a cache the user then owns.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "krb5/krb5cache.h"
#include "krb5/krb5cache_internal.h"
#include "krb5/krb5ext/ccowner.h"
#include "runtime/file_util.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

constexpr size_t MAX_TEXT = 199;

std::string cut(std::string text)
{
    if (text.size() > MAX_TEXT)
        text.resize(MAX_TEXT);
    return text;
}

// The temporary FILE cache: removed on every path but the rename, so a
// failure leaves neither a half-written nor an empty file behind.
struct TempCacheFile {
    std::string path;
    ~TempCacheFile()
    {
        if (!path.empty())
            (void)::unlink(path.c_str());
    }
};

}  // namespace

void storeCredsInCCache(krb5_context context, krb5_principal client, KerberosCCache& target, krb5_creds* creds,
                        uid_t uid, gid_t gid, const std::string& userName)
{
    const char* residual = krb5_cc_get_name(context, target.cache);
    char* full = nullptr;
    if (residual == nullptr || krb5_cc_get_full_name(context, target.cache, &full) != 0 || full == nullptr)
        throw KerberosException(-1, "failed to get ccache full name", __FILE__, __LINE__);
    std::string fullName(full);
    krb5_free_string(context, full);
    std::string targetPath(residual);

    bool isFile = getCCacheTypeFromName(fullName) == CCACHE_FILE;
    KerberosCCache work(context);
    TempCacheFile temp;
    krb5_ccache cache = target.cache;
    std::string shownName = fullName;
    if (isFile) {
        std::string templ = targetPath + ".vorantis.XXXXXX";
        int fd = makeTempFile(templ);
        if (fd < 0) {
            int err = errno;
            throw SystemException(__FILE__, __LINE__, std::string("failed to get temp file: ") + std::strerror(err),
                                  -1);
        }
        temp.path = templ;
        try {
            krb5cache::resolve(context, templ, work, "while resolving ccache");
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        cache = work.cache;
        shownName = templ;
    }

    krb5_error_code code = krb5_cc_initialize(context, cache, client);
    if (code != 0)
        throw KerberosException(code, "init ccache " + shownName + ":" + error_message(code), __FILE__, __LINE__);
    code = krb5_cc_chown(context, cache, uid, gid);
    if (code != 0)
        throw SystemException(__FILE__, __LINE__,
                              cut("Problem setting the ownership of " + shownName + ": error = " +
                                  std::to_string(code) +
                                  ", error message = " + krb5ErrorText(code, "krb5_cc_chown")),
                              code);
    code = krb5_cc_store_cred(context, cache, creds);
    if (code != 0)
        throw SystemException(__FILE__, __LINE__,
                              cut("Can not store the credentials for the user " + userName +
                                  ", Cache ticket store error " + std::to_string(code) +
                                  ", error message: " + krb5ErrorText(code, "krb5_cc_store_cred") + " "),
                              code);
    if (isFile) {
        const char* workName = krb5_cc_get_name(context, work.cache);
        if (workName == nullptr)
            throw KerberosException(-1, "failed to get ccache name", __FILE__, __LINE__);
        int rc = renameFile(workName, targetPath);
        if (rc != 0) {
            int err = errno;
            throw SystemException(__FILE__, __LINE__,
                                  "rename " + std::string(workName) + " to " + targetPath + ": " + std::strerror(err),
                                  rc);
        }
        temp.path.clear();
    }
    if (target.close) {
        (void)krb5_cc_close(context, target.cache);
        target.cache = nullptr;
        target.close = false;
    }
}

}  // namespace vexo
