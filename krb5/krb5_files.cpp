#include "krb5/krb5_files.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "krb5/krb5_channels.h"
#include "runtime/config_file.h"
#include "runtime/log.h"
#include "runtime/unique_fd.h"

namespace vexo {

namespace {

const char CACHE_CHANNEL[] = "base.kerberos.krb5cache";

bool readAt(int fd, void* buffer, std::size_t size, off_t offset)
{
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        out += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

bool zerosFrom(int fd, off_t offset, off_t end)
{
    char buffer[4096];
    while (offset < end) {
        const auto n = static_cast<std::size_t>(std::min<off_t>(end - offset, sizeof buffer));
        if (!readAt(fd, buffer, n, offset)) {
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (buffer[i] != 0) {
                return false;
            }
        }
        offset += static_cast<off_t>(n);
    }
    return true;
}

}  // namespace

krb5_error_code checkCCacheFile(krb5_context context, krb5_ccache cache)
{
    const char* type = krb5_cc_get_type(context, cache);
    const char* name = krb5_cc_get_name(context, cache);
    if (type == nullptr || std::strcmp(type, "FILE") != 0 || name == nullptr) {
        return 0;
    }
    UniqueFd fd;
    int error = 0;
    const ConfigFileStatus status = openConfigFile(name, fd, error, 0, MAX_KERBEROS_FILE_SIZE);
    if (status == ConfigFileStatus::OK || status == ConfigFileStatus::FAILED) {
        return 0;
    }
    const std::string reason = configFileReason(status, error);
    // Said where an operator reads it: what follows (no cache, so a bind
    // without a password) would otherwise be all the log tells.
    VEXO_LOG(getLogger(CACHE_CHANNEL), Logger::WARN, "Refused credentials cache %s: %s", name, reason.c_str());
    krb5_set_error_message(context, KRB5_FCC_NOFILE, "%s (filename: %s)", reason.c_str(), name);
    return KRB5_FCC_NOFILE;
}

std::string keytabFilePath(const std::string& name)
{
    const auto colon = name.find(':');
    if (colon == std::string::npos || name[0] == '/') {
        return name;
    }
    const std::string type = name.substr(0, colon);
    return type == "FILE" || type == "WRFILE" ? name.substr(colon + 1) : std::string();
}

KeytabLayout keytabLayout(int fd)
{
    KeytabLayout layout;
    struct stat st {};
    unsigned char version[2];
    if (::fstat(fd, &st) != 0 || !readAt(fd, version, sizeof version, 0) || version[0] != 5 ||
        (version[1] != 1 && version[1] != 2)) {
        return layout;
    }
    layout.known = true;
    const off_t end = st.st_size;
    off_t at = sizeof version;
    while (at < end) {
        std::uint32_t raw = 0;
        if (end - at < static_cast<off_t>(sizeof raw) || !readAt(fd, &raw, sizeof raw, at)) {
            layout.brokenAt = at;
            break;
        }
        const auto size = static_cast<std::int32_t>(version[1] == 1 ? raw : ntohl(raw));
        if (size == 0) {
            if (!zerosFrom(fd, at, end)) {
                layout.brokenAt = at;
            }
            break;
        }
        if (size == INT32_MIN) {
            layout.brokenAt = at;
            break;
        }
        const off_t length = size < 0 ? -static_cast<off_t>(size) : size;
        if (end - at - static_cast<off_t>(sizeof raw) < length) {
            layout.brokenAt = at;
            break;
        }
        if (size > 0) {
            layout.entries.push_back(static_cast<long>(at));
        }
        at += static_cast<off_t>(sizeof raw) + length;
    }
    return layout;
}

int openKeytabFile(const std::string& path, krb5_error_code& error)
{
    error = 0;
    UniqueFd fd;
    int sysError = 0;
    const ConfigFileStatus status = openConfigFile(path, fd, sysError, 0, MAX_KERBEROS_FILE_SIZE);
    if (status == ConfigFileStatus::OK) {
        return fd.release();
    }
    if (status != ConfigFileStatus::FAILED) {
        VEXO_LOG(getLogger(KEYTAB_CHANNEL), Logger::DEBUG, "Refused keytab file %s: %s", path.c_str(),
                 configFileReason(status, sysError).c_str());
        error = ENOENT;
    }
    return -1;
}

krb5_error_code checkKeytabFile(const std::string& path)
{
    krb5_error_code error = 0;
    UniqueFd fd(openKeytabFile(path, error));
    return error;
}

}  // namespace vexo
