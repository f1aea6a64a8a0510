// Small peers for the socket tests inside a private network: a TCP listener
// on one address and port, an accepted connection, and /proc/self/fd counts.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace vexo::test {

inline sockaddr_in ipv4Address(const std::string& address, int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &sa.sin_addr), 1) << address;
    return sa;
}

// Listens on address:port (SOCK_STREAM) or is bound there (SOCK_DGRAM).
class TestListener {
public:
    TestListener(const std::string& address, int port, int type = SOCK_STREAM)
    {
        m_fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        const sockaddr_in sa = ipv4Address(address, port);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)), 0) << address << ":" << port;
        if (type == SOCK_STREAM) {
            EXPECT_EQ(::listen(m_fd, 16), 0);
        }
    }
    ~TestListener() { ::close(m_fd); }
    TestListener(const TestListener&) = delete;
    TestListener& operator=(const TestListener&) = delete;

    int fd() const { return m_fd; }
    // The next connection (blocking); the caller closes it.
    int accept() const { return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int m_fd = -1;
};

inline int openDescriptorCount()
{
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return count;
}

}  // namespace vexo::test
