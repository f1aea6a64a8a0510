#include "hostprobe/work_area.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "hostprobe/check_options.h"
#include "hostprobe/console_text.h"
#include "hostprobe/fd_util.h"
#include "hostprobe/payload.h"
#include "runtime/path.h"
#include "runtime/tempdir.h"

namespace vexo {

std::string tempRoot;
std::string workDir;
std::string stderrPath;
std::string dataDir;
bool createdVarTree = false;
bool workDirOwned = false;

namespace {

const char VAR_TREE[] = "/var/vorantis";
const std::size_t TEMP_DIR_BUFFER = 256;

[[noreturn]] void exitNoTempDir() {
    std::cerr << "Error in getting the temporary directory" << std::endl;
    cleanupWorkDir();
    std::exit(4);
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
    bool written = writeFully(fd, content, std::strlen(content));
    int error = errno;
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

void checkTempPath(const std::string& path) {
    if (path.empty() || path == "/" || path[0] != '/') {
        exitBadTempPath(path);
    }
}

bool isSecurePath(const std::string& path) {
    std::string copy = path;
    if (copy.empty() || copy.back() != '/') {
        copy += '/';
    }
    for (std::size_t slash = copy.find('/', 1); slash != std::string::npos; slash = copy.find('/', slash + 1)) {
        std::string prefix = copy.substr(0, slash);
        struct stat st;
        if (::lstat(prefix.c_str(), &st) != 0) {
            return false;
        }
        bool groupWritableByOthers = (st.st_mode & S_IWGRP) != 0 && st.st_gid != 0;
        if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || groupWritableByOthers || (st.st_mode & S_IWOTH) != 0) {
            return false;
        }
    }
    return true;
}

void chooseDefaultTempRoot() {
    if (geteuid() == 0) {
        // An administrator's link or file at the tree's place is left alone:
        // the run would otherwise replace it and later remove the tree.
        struct stat st;
        if (::lstat(VAR_TREE, &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                exitNoTempDir();
            }
        } else if (errno == ENOENT) {
            createdVarTree = true;
        } else {
            exitNoTempDir();
        }
    }
    char buffer[TEMP_DIR_BUFFER] = {};
    if (getTempDir(buffer, sizeof buffer) < 0) {
        exitNoTempDir();
    }
    tempRoot = buffer;
}

std::string trimmedRoot(const std::string& root) {
    if (!root.empty() && root.back() == '/') {
        return root.substr(0, root.size() - 1);
    }
    return root;
}

bool isPrivateDirectory(const std::string& path) {
    // A trailing "/" would make lstat follow a link at the last component.
    std::string entry = path;
    while (entry.size() > 1 && entry.back() == '/') {
        entry.pop_back();
    }
    struct stat st;
    return ::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void createPayloadFile(const std::string& dir) {
    for (std::size_t i = 0; i < PAYLOAD_COUNT; ++i) {
        writePayload(dir + payloadNames[i], payloadContents[i]);
    }
}

void removeTree(const std::string& path) {
    Path(path).remove(true);
}

void cleanupWorkDir() {
    if (settings != nullptr && settings->verbose) {
        return;
    }
    if (createdVarTree) {
        removeTree(VAR_TREE);
        return;
    }
    if (geteuid() == 0 && !dataDir.empty()) {
        removeTree(dataDir);
    }
    if (!workDir.empty() && workDirOwned) {
        removeTree(workDir);
    }
}

}  // namespace vexo
