// Reading a configuration or system file whole (tolvenor.conf, resolv.conf,
// /etc/hosts, settings files, "file:" list files). Whoever can put a FIFO, a
// device or an endless file in place of one must not be able to make the
// reader block for ever or grow without bound: the file is opened
// non-blocking, only a regular file is read, and never more than
// MAX_CONFIG_FILE_SIZE bytes. The reading itself is a plain function over a
// descriptor, so a parser downstream sees only a buffer.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/unique_fd.h"

namespace vexo {

// Far beyond any real configuration file, far below what hurts a host.
constexpr std::size_t MAX_CONFIG_FILE_SIZE = 16u * 1024u * 1024u;

enum class ConfigFileStatus {
    OK,
    FAILED,       // open, stat or read failed; `error` holds errno
    NOT_REGULAR,  // a FIFO, device, socket or directory
    TOO_LARGE,    // more than the limit
};

struct ConfigFileText {
    ConfigFileStatus status = ConfigFileStatus::FAILED;
    int error = 0;        // errno of a FAILED read
    std::string content;  // the whole file when OK, else empty

    bool ok() const { return status == ConfigFileStatus::OK; }
    // Why the file could not be read: "not a regular file", "too large", or
    // the system's text for `error`.
    std::string reason() const;
};

// Why a file could not be read: "not a regular file", "too large", or the
// system's text for error (a FAILED status).
std::string configFileReason(ConfigFileStatus status, int error);

// The checks of readConfigFd without reading: OK for a regular file of at
// most limit bytes (its size then in *size, when given); FAILED (error set)
// when its status cannot be read.
ConfigFileStatus checkConfigFd(int fd, std::size_t limit, int& error, std::size_t* size = nullptr);

// Opens path as readConfigFile does and keeps the descriptor (in fd) of a
// file that passes checkConfigFd, for a reader that hands it on (another
// library, by /proc/self/fd/N) rather than reading it here. The descriptor
// stays non-blocking; on any other status fd is left empty.
ConfigFileStatus openConfigFile(const std::string& path, UniqueFd& fd, int& error, int extraOpenFlags = 0,
                                std::size_t limit = MAX_CONFIG_FILE_SIZE);

// Opens path read-only with O_NONBLOCK and O_CLOEXEC (plus extraOpenFlags,
// e.g. O_NOFOLLOW) and reads it with readConfigFd. Never throws for a file
// that cannot be read; only std::bad_alloc can escape.
ConfigFileText readConfigFile(const std::string& path, int extraOpenFlags = 0, std::size_t limit = MAX_CONFIG_FILE_SIZE);

// Reads an opened descriptor from its current offset to its end: refused
// when it is not a regular file or holds more than limit bytes (also a file
// that grows while it is read, or one whose size its status does not tell,
// as under /proc). The caller keeps the descriptor.
ConfigFileText readConfigFd(int fd, std::size_t limit = MAX_CONFIG_FILE_SIZE);

}  // namespace vexo
