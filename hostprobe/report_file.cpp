#include "hostprobe/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "runtime/unique_fd.h"

namespace vexo {

namespace {

// As many links as the kernel follows in one path.
const int MAX_LINKS = 40;
const mode_t REPORT_MODE = 0644;

// A directory whose entries someone besides root and the running user could
// replace.
bool othersMayWrite(const struct stat& dir, uid_t user) {
    bool groupWritable = (dir.st_mode & S_IWGRP) != 0 && dir.st_gid != 0;
    return (dir.st_uid != 0 && dir.st_uid != user) || groupWritable || (dir.st_mode & S_IWOTH) != 0;
}

// What stands in a directory others may write must be the running user's
// own and have no second name (a hard link to a file elsewhere).
bool trustedEntry(const struct stat& st, uid_t user) {
    return st.st_uid == user && st.st_nlink == 1;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int fail(int error) {
    errno = error;
    return -1;
}

const char LINK_REFUSED[] = "refused: a symbolic link in a directory other users can write";
const char ENTRY_REFUSED[] =
    "refused: not the user's own file, or a file with a second name, in a directory other users can write";

int refuse(ReportFile& report, const char* why) {
    report.refusal = why;
    return fail(EPERM);
}

// The components still to walk; a link's target goes in front of what
// remained after the link. A trailing "/" leaves an empty last component.
class PathWalk {
public:
    explicit PathWalk(const std::string& path) { push(path); }

    bool done() const { return m_parts.empty(); }
    bool atLast() const { return m_parts.size() == 1; }
    std::string next() {
        std::string part = m_parts.back();
        m_parts.pop_back();
        return part;
    }
    void push(const std::string& path) {
        std::vector<std::string> parts;
        std::string::size_type start = 0;
        for (;;) {
            std::string::size_type slash = path.find('/', start);
            std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (slash == std::string::npos) {
                // A trailing "/" counts only at the very end of the path.
                bool trailing = (!parts.empty() || start > 0) && m_parts.empty();
                if (!part.empty() || trailing) {
                    parts.push_back(part);
                }
                break;
            }
            if (!part.empty()) {
                parts.push_back(part);
            }
            start = slash + 1;
        }
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
            m_parts.push_back(*it);
        }
    }

private:
    std::vector<std::string> m_parts;  // the next component last
};

bool readLink(int dir, const std::string& name, std::string& target) {
    std::vector<char> buffer(PATH_MAX);
    ssize_t n = ::readlinkat(dir, name.c_str(), buffer.data(), buffer.size());
    if (n < 0) {
        return false;
    }
    if (n == 0 || static_cast<std::size_t>(n) >= buffer.size()) {
        errno = n == 0 ? ENOENT : ENAMETOOLONG;
        return false;
    }
    target.assign(buffer.data(), static_cast<std::size_t>(n));
    return true;
}

// The report file in `dir`: created exclusively when missing; otherwise
// opened without following a link and checked again on the descriptor, so
// that a file swapped in meanwhile is never written. The open does not
// wait: a FIFO without a reader fails at once (ENXIO); one with a reader
// is then written as any pipe.
int openInDirectory(int dir, const std::string& name, bool guarded, uid_t user, ReportFile& report) {
    UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, REPORT_MODE));
    if (fd.get() >= 0) {
        report.created = true;
        if (::fchmod(fd.get(), REPORT_MODE) != 0) {
            int error = errno;
            ::unlinkat(dir, name.c_str(), 0);
            return fail(error);
        }
        return fd.release();
    }
    if (errno != EEXIST) {
        return -1;
    }
    struct stat before {};
    if (::fstatat(dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        return -1;
    }
    if (guarded && !trustedEntry(before, user)) {
        return refuse(report, ENTRY_REFUSED);
    }
    fd.reset(::openat(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat after {};
    if (fd.get() < 0 || ::fstat(fd.get(), &after) != 0) {
        return -1;
    }
    if (guarded && (!sameFile(before, after) || !trustedEntry(after, user))) {
        return refuse(report, ENTRY_REFUSED);
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return -1;
    }
    if (S_ISREG(after.st_mode) && ::ftruncate(fd.get(), 0) != 0) {
        return -1;
    }
    return fd.release();
}

// Walks the path as openReportFile says; the descriptor or -1.
int openWalked(const std::string& path, ReportFile& report) {
    if (path.empty()) {
        return fail(ENOENT);
    }
    const uid_t user = ::geteuid();
    UniqueFd dir(::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    PathWalk walk(path);
    int links = 0;
    while (dir.get() >= 0 && !walk.done()) {
        bool last = walk.atLast();
        std::string name = walk.next();
        if (name.empty()) {
            return fail(EISDIR);  // the path ends in "/"
        }
        struct stat here {};
        if (::fstat(dir.get(), &here) != 0) {
            return -1;
        }
        bool guarded = othersMayWrite(here, user);
        struct stat entry {};
        if (::fstatat(dir.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode)) {
            // The rule of the kernel's protected_symlinks, for every directory
            // others may write and whatever the kernel is set to.
            if (guarded) {
                return refuse(report, LINK_REFUSED);
            }
            std::string target;
            if (++links > MAX_LINKS) {
                return fail(ELOOP);
            }
            if (!readLink(dir.get(), name, target)) {
                return -1;
            }
            if (target[0] == '/') {
                dir.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            }
            walk.push(target);
            continue;
        }
        if (last) {
            int fd = openInDirectory(dir.get(), name, guarded, user, report);
            if (fd >= 0) {
                report.directory.reset(dir.release());
                report.name = name;
            }
            return fd;
        }
        dir.reset(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return dir.get() < 0 ? -1 : fail(EISDIR);
}

}  // namespace

bool openReportFile(const std::string& path, ReportFile& report) {
    report.file.reset(openWalked(path, report));
    return report.file.get() >= 0;
}

void removeCreatedReport(const ReportFile& report) {
    struct stat opened {};
    struct stat named {};
    if (report.created && ::fstat(report.file.get(), &opened) == 0 &&
        ::fstatat(report.directory.get(), report.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(opened, named)) {
        ::unlinkat(report.directory.get(), report.name.c_str(), 0);
    }
}

}  // namespace vexo
