// Frames of the stand-in local-RPC protocol: a 4-byte big-endian length,
// then that many bytes of text. Shared by the client library and the agent.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace msgwire {

// Frames larger than this are refused: both sides are ours and small.
inline constexpr std::uint32_t kMaxFrame = 1u << 20;

inline bool sendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool recvAll(int fd, char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool writeFrame(int fd, const std::string& payload)
{
    const auto size = static_cast<std::uint32_t>(payload.size());
    const char header[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                            static_cast<char>(size >> 8), static_cast<char>(size)};
    return sendAll(fd, header, 4) && sendAll(fd, payload.data(), payload.size());
}

inline bool readFrame(int fd, std::string& payload)
{
    unsigned char header[4];
    if (!recvAll(fd, reinterpret_cast<char*>(header), 4))
        return false;
    const std::uint32_t size = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | header[3];
    if (size > kMaxFrame)
        return false;
    payload.assign(size, '\0');
    return size == 0 || recvAll(fd, payload.data(), size);
}

}  // namespace msgwire
