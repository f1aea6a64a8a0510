// Reading one settings file of the joined domain.
#include "binding/ldapext/settings.h"

#include "binding/ldapext/debuglog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

namespace lx::detail {
namespace {

constexpr const char* SETTINGS_DIR = "/var/tolvenor";

struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

int readFailed(const char* name)
{
    LX_DEBUG(LDAP_DBG_CONFIG, false, "loading_setting: Failed to read file - %s. \n", name);
    return -2;
}

}  // namespace

int loading_setting(const char* name, std::string* value)
{
    if (value == nullptr)
        return -9;
    char path[256];
    std::snprintf(path, sizeof path, "%s/kset.%s", SETTINGS_DIR, name);
    LX_DEBUG(LDAP_DBG_ARGS, false, "loading_setting(%s, ..)\n", name);
    const Fd file{::open(path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        const int error = errno;
        LX_DEBUG(LDAP_DBG_CONFIG, false, "loading_setting: Failed to open file - %s (errno = %d). \n", name, error);
        return -2;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return readFailed(name);
    if (st.st_size == 0)
        return 0;
    // The core replaces a settings file through a rename: one read sees one
    // version whole.
    std::string text;
    try {
        text.resize(static_cast<std::size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        return -10;
    }
    ssize_t n;
    do {
        n = ::read(file.fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(text.size()))
        return readFailed(name);
    *value = std::move(text);
    return 0;
}

}  // namespace lx::detail
