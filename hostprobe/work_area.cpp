/*
 * Provides the directory tree a run keeps its temporary files in, from choosing the root to
 * removing what was made. chooseDefaultTempRoot fills tempRoot, holdSharedLock keeps other runs
 * from taking the root away, and createPayloadFile writes the scripts. Folders, lock and work
 * directory are registered with the cleanup plan as they are made or taken over, and
 * cleanupWorkDir carries that plan out. The path checks return a reason as text, empty when there
 * is no objection. Other failures end the process, return -1 or throw, depending on the function.
 */
#include "hostprobe/work_area.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "hostprobe/check_options.h"
#include "hostprobe/console_text.h"
#include "hostprobe/fd_util.h"
#include "hostprobe/payload.h"
#include "hostprobe/cleanup_plan.h"
#include "runtime/error_util.h"
#include "runtime/tempdir.h"
#include "runtime/unique_fd.h"

namespace vexo {

std::string tempRoot;
std::string workDir;
std::string stderrPath;
std::string dataDir;

namespace {

const char VAR_TREE[] = "/var/vorantis";
// The folders of root's default root, outermost first.
const char* const TREE_DIRS[] = {VAR_TREE, "/var/vorantis/tmp"};
const std::size_t TEMP_DIR_BUFFER = 256;
const char LOCK_NAME[] = "/hostprobe.lock";
const auto LOCK_PATIENCE = std::chrono::seconds(10);
const auto LOCK_RETRY = std::chrono::milliseconds(10);

// True when the root is the default one, which the run may make again.
bool defaultRoot = false;

void printNoTempDir(const std::string& path, int error) {
    std::cerr << "Error in getting the temporary directory" << std::endl;
    std::cerr << path << ": " << std::strerror(error) << std::endl;
}

// The message goes out before the cleanup, which can itself throw. Exit status 4 tells this case
// from a malformed path, which exits with 1.
[[noreturn]] void exitNoTempDir(const std::string& path, int error) {
    printNoTempDir(path, error);
    cleanupWorkDir();
    std::exit(4);
}

// The first folder of the tree that is not what getTempDir makes of it,
// for the message of a failed getTempDir.
const char* failedTreeDir() {
    // Going from the outside in names the folder that caused the failure, not one below it. When
    // both look right, the inner one is named.
    for (const char* dir : TREE_DIRS) {
        struct stat st;
        if (::lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 0777) != 0755 || st.st_uid != 0 ||
            st.st_gid != 0) {
            return dir;
        }
    }
    return TREE_DIRS[1];
}

// Root's default root: the tree's missing folders are made (and planned
// for removal, innermost first). False with the failing folder and errno.
bool makeRootTree(std::string& failedPath, int& error) {
    // An administrator's link or file at the tree's place is left alone:
    // the run would otherwise replace it.
    struct stat st;
    if (::lstat(VAR_TREE, &st) == 0 && !S_ISDIR(st.st_mode)) {
        // This open is expected to fail and only supplies the errno for the message. ENOTDIR
        // stands in when a directory has appeared there since the lstat.
        int fd = ::open(VAR_TREE, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        error = fd < 0 ? errno : ENOTDIR;
        if (fd >= 0) {
            ::close(fd);
        }
        failedPath = VAR_TREE;
        return false;
    }
    bool missing[2] = {};
    // Must be noted before getTempDir makes the folders, since afterwards new and old ones look
    // alike. Folders that already existed are never planned for removal.
    for (std::size_t i = 0; i < 2; ++i) {
        missing[i] = ::lstat(TREE_DIRS[i], &st) != 0 && errno == ENOENT;
    }
    char buffer[TEMP_DIR_BUFFER] = {};
    if (getTempDir(buffer, sizeof buffer) < 0) {
        // Taken before failedTreeDir, whose lstat calls can overwrite errno.
        error = errno;
        failedPath = failedTreeDir();
        return false;
    }
    // Counts down without the unsigned index wrapping: the body sees 1, then 0, so the inner
    // folder is planned before its parent, which can only be removed once empty.
    for (std::size_t i = 2; i-- > 0;) {
        if (missing[i]) {
            planMadeTreeDir(TREE_DIRS[i]);
        }
    }
    tempRoot = buffer;
    return true;
}

// Compares device and inode to tell whether the path still names the opened file. lstat keeps a
// link under that name from passing as its target.
bool sameFile(int fd, const std::string& path) {
    struct stat opened;
    struct stat named;
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

std::string cannotCreate(const std::string& path, int error) {
    return "Cannot create file " + path + ": " + std::strerror(error);
}


// One script: whatever stands under the name goes, then an exclusive create,
// so a planted link is never written through. A partial file is removed.
void writePayload(const std::string& path, const char* content) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        ::unlink(path.c_str());
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
    if (fd < 0) {
        throw std::runtime_error(cannotCreate(path, errno));
    }
    // The content is measured with strlen, so it has to be NUL-terminated text. errno is saved at
    // once because close can change it.
    bool written = writeFully(fd, content, std::strlen(content));
    int error = errno;
    // A failed close counts as a failed write, but only when the write succeeded; otherwise the
    // first error is the one reported.
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(path.c_str());
        throw std::runtime_error(cannotCreate(path, error));
    }
}

}  // namespace

void exitBadTempPath(const std::string& path) {
    std::cerr << "The temporary file path '" << consoleName(path) << "' must start with '/' and not be the root directory."
              << std::endl;
    std::exit(1);
}

// Returns only for an absolute path other than "/": "/tmp" passes, while "tmp/x" and "" end the
// process.
void checkTempPath(const std::string& path) {
    if (path.empty() || path == "/" || path[0] != '/') {
        exitBadTempPath(path);
    }
}

bool isSecurePath(const std::string& path) {
    return unsafePathFault(path).empty();
}

std::string unsafePathFault(const std::string& path) {
    std::string copy = path;
    if (copy.empty() || copy.back() != '/') {
        copy += '/';
    }
    // Checks each parent from the outside in, because whoever can write to a parent can replace
    // what lies below. "/a/b" becomes "/a/b/" and yields the prefixes "/a" and "/a/b"; the first
    // fault ends the walk.
    for (std::size_t slash = copy.find('/', 1); slash != std::string::npos; slash = copy.find('/', slash + 1)) {
        std::string prefix = copy.substr(0, slash);
        std::string fault;
        struct stat st;
        if (::lstat(prefix.c_str(), &st) != 0) {
            fault = std::strerror(errno);
        } else if (S_ISLNK(st.st_mode)) {
            fault = "a symbolic link";
        } else if (!S_ISDIR(st.st_mode)) {
            fault = "not a directory";
        } else if (st.st_uid != 0) {
            fault = "owned by uid " + std::to_string(st.st_uid) + ", not by root";
        } else if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0) {
            fault = "writable by its group (gid " + std::to_string(st.st_gid) + ")";
        } else if ((st.st_mode & S_IWOTH) != 0) {
            // The sticky bit makes no difference: a directory with mode 1777 is refused.
            fault = "writable by others";
        }
        if (!fault.empty()) {
            return consoleName(prefix) + ": " + fault;
        }
    }
    return "";
}

void chooseDefaultTempRoot() {
    if (geteuid() != 0) {
        char buffer[TEMP_DIR_BUFFER] = {};
        if (getTempDir(buffer, sizeof buffer) < 0) {
            exitNoTempDir(tempDirNameFor(geteuid()), errno);
        }
        tempRoot = buffer;
        return;
    }
    // Set for root's default only. It lets holdSharedLock make the tree again, so this choice has
    // to come before the locking.
    defaultRoot = true;
    std::string failedPath;
    int error = 0;
    if (!makeRootTree(failedPath, error)) {
        exitNoTempDir(failedPath, error);
    }
}

// Returns the locked descriptor, or -1 with the message already printed. The lock is shared, so
// several runs can hold it together.
int holdSharedLock(const std::string& root) {
    const std::string path = root + LOCK_NAME;
    const auto deadline = std::chrono::steady_clock::now() + LOCK_PATIENCE;
    for (;;) {
        std::string failedPath;
        int error = 0;
        struct stat st;
        // The last run out of another removed the tree meanwhile.
        if (defaultRoot && ::lstat(root.c_str(), &st) != 0 && !makeRootTree(failedPath, error)) {
            printNoTempDir(failedPath, error);
            return -1;
        }
        // Gone meanwhile (ENOENT), held by a last one out (EWOULDBLOCK) or
        // removed by it once got: another try.
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        bool again = false;
        if (fd.get() < 0) {
            error = errno;
            // With O_CREAT a missing file is no error, so ENOENT means the directory is gone. The
            // next try makes it again if it is the default root.
            again = error == ENOENT;
        } else if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
            error = errno;
            again = error == EWOULDBLOCK;
        } else if (sameFile(fd.get(), path)) {
            // Reached only when the locked file is still the one under the name; a lock on a
            // removed file would not be seen by runs that create a new one. release keeps the
            // descriptor open, since closing it would drop the lock.
            planSharedLock(fd.get(), path);
            return fd.release();
        } else {
            error = ESTALE;
            again = true;
        }
        // The deadline is looked at after a try, so at least one is made. With 10 ms between
        // tries, a busy lock is given up after about 10 seconds.
        if (!again || std::chrono::steady_clock::now() > deadline) {
            std::cerr << "Cannot lock " << consoleName(path) << ": " << std::strerror(error) << std::endl;
            return -1;
        }
        // Closed before the sleep, so no lock on a removed file is held while waiting.
        fd.reset();
        std::this_thread::sleep_for(LOCK_RETRY);
    }
}

void ownWorkDir(const std::string& dir) {
    planWorkDir(dir);
}

// Takes off one slash, so that appending a name such as LOCK_NAME, which starts with "/", does not
// double it: "/tmp/" becomes "/tmp".
std::string trimmedRoot(const std::string& root) {
    if (!root.empty() && root.back() == '/') {
        return root.substr(0, root.size() - 1);
    }
    return root;
}

bool isPrivateDirectory(const std::string& path) {
    return privateDirectoryFault(path).empty();
}

// Looks at the directory itself, not at its parents, and expects the effective user as owner.
// Unlike unsafePathFault it refuses group write for any group: 0755 passes, 0775 does not.
std::string privateDirectoryFault(const std::string& path) {
    // A trailing "/" would make lstat follow a link at the last component.
    std::string entry = path;
    while (entry.size() > 1 && entry.back() == '/') {
        entry.pop_back();
    }
    struct stat st;
    if (::lstat(entry.c_str(), &st) != 0) {
        return std::strerror(errno);
    }
    if (S_ISLNK(st.st_mode)) {
        return "a symbolic link";
    }
    if (!S_ISDIR(st.st_mode)) {
        return "not a directory";
    }
    if (st.st_uid != geteuid()) {
        return "owned by uid " + std::to_string(st.st_uid) + ", not by this user";
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "writable by other users";
    }
    return "";
}

// Directory and name are joined as they are, so one of them has to supply the slash. The first
// script that cannot be written ends the loop by exception; those before it stay in place.
void createPayloadFile(const std::string& dir) {
    for (std::size_t i = 0; i < PAYLOAD_COUNT; ++i) {
        writePayload(dir + payloadNames[i], payloadContents[i]);
    }
}

void cleanupWorkDir() {
    // settings can still be null when an early failure leads here. Keeping everything has to be
    // planned before removePlanned runs.
    if (settings != nullptr && settings->verbose) {
        planKeepEverything();
    }
    RemovalFailure failure;
    if (!removePlanned(failure)) {
        throw IOException(__FILE__, __LINE__,
                          std::string(failure.directory ? "Cannot remove directory " : "Cannot remove file ") +
                              failure.path + ": " + std::strerror(failure.error),
                          -1);
    }
}

}  // namespace vexo
