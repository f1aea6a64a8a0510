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

    // The size from the status is read first, into a buffer of that size;
    // then on to the end in small pieces, for a file that grew meanwhile or
    // whose status tells no size (as under /proc), never past one byte
    // beyond the limit. No buffer larger than the file is ever taken: a
    // look-up that reads a small file on every call stays cheap.
    ConfigFileText result;
    std::string& content = result.content;
    const std::size_t expected = static_cast<std::size_t>(st.st_size);
    content.resize(expected);
    std::size_t have = 0;
    while (have < expected) {
        const ssize_t n = ::read(fd, content.data() + have, expected - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failure(ConfigFileStatus::FAILED, errno);
        }
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    content.resize(have);
    char piece[4096];
    for (;;) {
        const ssize_t n = ::read(fd, piece, std::min(sizeof piece, limit + 1 - content.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failure(ConfigFileStatus::FAILED, errno);
        }
        if (n == 0)
            break;
        content.append(piece, static_cast<std::size_t>(n));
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
