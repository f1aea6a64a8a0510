// Two scope guards of the system-file editors: one removes a temporary file
// that was not moved into place, the other closes a descriptor.
#pragma once

#include <string>

namespace vexo {

// Removes the named file when destroyed, unless the name is empty; the
// result of unlink is ignored (a file already gone is no error). Clearing
// the name releases the guard.
class AutoFileDelete {
public:
    AutoFileDelete() = default;
    explicit AutoFileDelete(std::string path) : m_path(std::move(path)) {}
    ~AutoFileDelete();
    AutoFileDelete(const AutoFileDelete&) = delete;
    AutoFileDelete& operator=(const AutoFileDelete&) = delete;

    const std::string& path() const noexcept { return m_path; }
    void setPath(std::string path) { m_path = std::move(path); }
    void clear() noexcept { m_path.clear(); }

private:
    std::string m_path;
};

// Closes the descriptor when destroyed, unless it is -1.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) noexcept : m_fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return m_fd; }

private:
    int m_fd;
};

}  // namespace vexo
