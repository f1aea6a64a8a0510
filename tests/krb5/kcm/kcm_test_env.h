// A krb5.conf of the test's own named by KRB5_CONFIG for the body's process
// (bodies run in runInChild, so the variable dies with them), and the read
// a service double makes of a request.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include <fstream>
#include <string>

#include "tests/support/netenv.h"

namespace vexo::test {

class CacheConf {
public:
    explicit CacheConf(const std::string& content) : m_dir("krb5conf"), m_path(m_dir.path() + "/krb5.conf")
    {
        std::ofstream(m_path) << content;
        // Readable by the other uids a sandbox test runs tools as.
        ::chmod(m_dir.path().c_str(), 0755);
        ::chmod(m_path.c_str(), 0644);
        ::setenv("KRB5_CONFIG", m_path.c_str(), 1);
    }
    const std::string& path() const { return m_path; }

private:
    ScratchDir m_dir;
    std::string m_path;
};

// Reads exactly `length` bytes, waiting at most 40 s for each part; false
// at the end of the stream or the deadline.
inline bool readExactly(int fd, uint8_t* data, size_t length)
{
    while (length > 0) {
        struct pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 40000) <= 0)
            return false;
        const ssize_t n = ::read(fd, data, length);
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace vexo::test
