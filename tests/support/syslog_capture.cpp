/*
 * Receives datagrams on a bound Unix socket and hands them out one at a time. The constructor
 * leaves either a bound socket or an exception, and drain() is next() repeated with a zero
 * timeout, so both take records from the same queue.
 */
#include "tests/support/syslog_capture.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vexo::test {

SyslogCapture::SyslogCapture(const std::string& path) : path_(path)
{
    sockaddr_un addr{};
    // The terminating NUL must fit too: with a 108-byte sun_path, 107 characters is the longest
    // path taken.
    if (path.size() >= sizeof(addr.sun_path))
        throw std::runtime_error("syslog capture: path too long: " + path);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error(std::string("syslog capture: socket: ") + std::strerror(errno));
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::chmod(path.c_str(), 0666) != 0) {
        // close() may change errno, so it is saved for the message. The destructor does not run
        // for a constructor that throws, hence the close here.
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error("syslog capture: bind " + path + ": " + std::strerror(err));
    }
    // Records can be long (hex dumps); make room for a burst of them.
    int size = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
}

SyslogCapture::~SyslogCapture()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<std::string> SyslogCapture::next(std::chrono::milliseconds timeout)
{
    pollfd pfd{fd_, POLLIN, 0};
    int ready;
    // A signal restarts the wait with the full timeout, so the total can exceed it.
    do {
        ready = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return std::nullopt;
    // A datagram longer than 65536 bytes is cut to that size.
    std::string buf(65536, '\0');
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0)
        return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return buf;
}

std::vector<std::string> SyslogCapture::drain()
{
    std::vector<std::string> out;
    while (auto d = next(std::chrono::milliseconds(0)))
        out.push_back(std::move(*d));
    return out;
}

}  // namespace vexo::test
