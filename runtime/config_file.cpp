#include "runtime/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "runtime/errno_text.h"
#include "runtime/unique_fd.h"

namespace vexo {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

ConfigFileText failure(ConfigFileStatus status, int error = 0)
{
    ConfigFileText result;
    result.status = status;
    result.error = error;
    return result;
}

}  // namespace

std::string ConfigFileText::reason() const
{
    switch (status) {
    case ConfigFileStatus::OK:
        return std::string();
    case ConfigFileStatus::NOT_REGULAR:
        return "not a regular file";
    case ConfigFileStatus::TOO_LARGE:
        return "too large";
    case ConfigFileStatus::FAILED:
        break;
    }
    return errnoText(error);
}

ConfigFileText readConfigFd(int fd, std::size_t limit)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return failure(ConfigFileStatus::FAILED, errno);
    if (!S_ISREG(st.st_mode))
        return failure(ConfigFileStatus::NOT_REGULAR);
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit)
        return failure(ConfigFileStatus::TOO_LARGE);

    // The size from the status is only a hint: read until the end, but
    // never past one byte beyond the limit.
    ConfigFileText result;
    std::string& content = result.content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    for (;;) {
        const std::size_t have = content.size();
        const std::size_t want = std::min(kChunk, limit + 1 - have);
        content.resize(have + want);
        const ssize_t n = ::read(fd, content.data() + have, want);
        if (n < 0) {
            content.resize(have);
            if (errno == EINTR)
                continue;
            return failure(ConfigFileStatus::FAILED, errno);
        }
        content.resize(have + static_cast<std::size_t>(n));
        if (n == 0)
            break;
        if (content.size() > limit)
            return failure(ConfigFileStatus::TOO_LARGE);
    }
    result.status = ConfigFileStatus::OK;
    return result;
}

ConfigFileText readConfigFile(const std::string& path, int extraOpenFlags, std::size_t limit)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | extraOpenFlags));
    if (fd.get() < 0)
        return failure(ConfigFileStatus::FAILED, errno);
    return readConfigFd(fd.get(), limit);
}

}  // namespace vexo
