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

std::string configFileReason(ConfigFileStatus status, int error)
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

std::string ConfigFileText::reason() const
{
    return configFileReason(status, error);
}

ConfigFileStatus checkConfigFd(int fd, std::size_t limit, int& error, std::size_t* size)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = errno;
        return ConfigFileStatus::FAILED;
    }
    if (!S_ISREG(st.st_mode))
        return ConfigFileStatus::NOT_REGULAR;
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit)
        return ConfigFileStatus::TOO_LARGE;
    if (size != nullptr)
        *size = static_cast<std::size_t>(st.st_size);
    return ConfigFileStatus::OK;
}

ConfigFileStatus openConfigFile(const std::string& path, UniqueFd& fd, int& error, int extraOpenFlags,
                                std::size_t limit)
{
    error = 0;
    UniqueFd opened(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | extraOpenFlags));
    if (opened.get() < 0) {
        error = errno;
        fd.reset();
        return ConfigFileStatus::FAILED;
    }
    const ConfigFileStatus status = checkConfigFd(opened.get(), limit, error);
    fd.reset(status == ConfigFileStatus::OK ? opened.release() : -1);
    return status;
}

ConfigFileText readConfigFd(int fd, std::size_t limit)
{
    int error = 0;
    std::size_t expected = 0;
    const ConfigFileStatus checked = checkConfigFd(fd, limit, error, &expected);
    if (checked != ConfigFileStatus::OK)
        return failure(checked, error);

    // The size from the status is read first, into a buffer of that size;
    // then on to the end in small pieces, for a file that grew meanwhile or
    // whose status tells no size (as under /proc), never past one byte
    // beyond the limit. No buffer larger than the file is ever taken: a
    // look-up that reads a small file on every call stays cheap.
    ConfigFileText result;
    std::string& content = result.content;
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
