// Reading one settings file of the joined domain.
#include "binding/ldapext/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace lx::detail {
namespace {

constexpr const char* SETTINGS_DIR = "/var/tolvenor";

}  // namespace

int loading_setting(const char* name, std::string* value)
{
    char path[256];
    std::snprintf(path, sizeof path, "%s/kset.%s", SETTINGS_DIR, name);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -2;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -2;
    }
    std::string text;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return -2;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!text.empty() && value != nullptr)
        *value = text;
    return 0;
}

}  // namespace lx::detail
