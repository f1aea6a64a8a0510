// A datagram listener on a Unix socket path ("/dev/log" inside a Sandbox):
// every syslog() call of the process arrives here as one datagram.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vexo::test {

class SyslogCapture {
public:
    // Binds a SOCK_DGRAM socket at `path` (mode 0666, an old file is
    // replaced). Throws std::runtime_error when that fails.
    explicit SyslogCapture(const std::string& path);
    ~SyslogCapture();
    SyslogCapture(const SyslogCapture&) = delete;
    SyslogCapture& operator=(const SyslogCapture&) = delete;

    // The next datagram, or nothing when none arrives within `timeout`.
    std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

    // Every datagram already queued, without waiting.
    std::vector<std::string> drain();

    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace vexo::test
