#include "hostprobe/cleanup_plan.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hostprobe/payload.h"

namespace vexo {

namespace {

const std::size_t PATH_SIZE = sizeof(RemovalFailure::path);
const std::size_t MAX_TREE_DIRS = 2;
const std::size_t MAX_SCRIPT_GROUPS = 16;
// The files of the work directory besides the scripts.
const char* const WORK_FILES[] = {"stderr", "log"};
const char SETTINGS_PREFIX[] = "kset.";

// Everything is plain data: the signal handler reads it as it stands.
struct Plan {
    bool keepEverything = false;
    char workDir[PATH_SIZE] = {};
    char treeDirs[MAX_TREE_DIRS][PATH_SIZE] = {};
    std::size_t treeDirCount = 0;
    char dataDir[PATH_SIZE] = {};
    char lockPath[PATH_SIZE] = {};
    int lockFd = -1;
    int reportDirFd = -1;
    int reportFd = -1;
    char reportName[PATH_SIZE] = {};
    pid_t scriptGroups[MAX_SCRIPT_GROUPS] = {};
};

Plan plan;

void copyPath(char* target, const std::string& path) {
    std::size_t n = path.size() < PATH_SIZE - 1 ? path.size() : PATH_SIZE - 1;
    std::memcpy(target, path.data(), n);
    target[n] = '\0';
}

void noteFailure(RemovalFailure& failure, bool& ok, bool directory, const char* dir, const char* name, int error) {
    if (!ok) {
        return;
    }
    ok = false;
    failure.directory = directory;
    failure.error = error;
    std::size_t used = 0;
    for (const char* part : {dir, name}) {
        for (; part != nullptr && *part != '\0' && used < PATH_SIZE - 1; ++part) {
            failure.path[used++] = *part;
        }
    }
    failure.path[used] = '\0';
}

// A folder goes only when empty; one already gone is no failure either.
void removeFolder(const char* path, RemovalFailure& failure, bool& ok) {
    if (path[0] == '\0' || ::rmdir(path) == 0) {
        return;
    }
    if (errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST) {
        noteFailure(failure, ok, true, path, nullptr, errno);
    }
}

void removeEntry(int dir, const char* dirPath, const char* name, RemovalFailure& failure, bool& ok) {
    if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) {
        noteFailure(failure, ok, false, dirPath, name, errno);
    }
}

void removeWorkDir(RemovalFailure& failure, bool& ok) {
    if (plan.workDir[0] == '\0') {
        return;
    }
    int dir = ::open(plan.workDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        return;  // never made, or not a directory of ours
    }
    for (const char* name : payloadNames) {
        removeEntry(dir, plan.workDir, name, failure, ok);
    }
    for (const char* name : WORK_FILES) {
        removeEntry(dir, plan.workDir, name, failure, ok);
    }
    ::close(dir);
    removeFolder(plan.workDir, failure, ok);
}

struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// The settings files of the data directory, read with getdents64 (no
// allocation, safe in a signal handler).
void removeSettingsFiles(RemovalFailure& failure, bool& ok) {
    int dir = ::open(plan.dataDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        return;
    }
    alignas(LinuxDirent64) char buffer[4096];
    // Removing entries while reading moves none of the rest; one more pass
    // reads what a first one may have skipped.
    for (int pass = 0; pass < 2; ++pass) {
        ::lseek(dir, 0, SEEK_SET);
        long got;
        while ((got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
            for (long at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
                at += entry->d_reclen;
                struct stat st;
                if (std::strncmp(entry->d_name, SETTINGS_PREFIX, sizeof SETTINGS_PREFIX - 1) != 0 ||
                    ::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
                    continue;
                }
                removeEntry(dir, plan.dataDir, entry->d_name, failure, ok);
            }
        }
    }
    ::close(dir);
}

bool sameFile(int fd, const char* path) {
    struct stat opened;
    struct stat named;
    return ::fstat(fd, &opened) == 0 && ::lstat(path, &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// The last run out (the one that gets the lock exclusively) removes what
// the runs shared; the others leave it to that one.
void removeSharedDataDir(RemovalFailure& failure, bool& ok) {
    if (plan.lockFd < 0) {
        return;
    }
    if (::flock(plan.lockFd, LOCK_EX | LOCK_NB) == 0) {
        if (plan.dataDir[0] != '\0') {
            removeSettingsFiles(failure, ok);
            removeFolder(plan.dataDir, failure, ok);
        }
        if (sameFile(plan.lockFd, plan.lockPath) && ::unlink(plan.lockPath) != 0 && errno != ENOENT) {
            noteFailure(failure, ok, false, plan.lockPath, nullptr, errno);
        }
    }
    ::close(plan.lockFd);
    plan.lockFd = -1;
}

}  // namespace

EndSignalsHeld::EndSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &held, &m_saved);
}

EndSignalsHeld::~EndSignalsHeld() {
    pthread_sigmask(SIG_SETMASK, &m_saved, nullptr);
}

void planWorkDir(const std::string& dir) {
    EndSignalsHeld held;
    copyPath(plan.workDir, dir);
}

void planMadeTreeDir(const std::string& dir) {
    EndSignalsHeld held;
    for (std::size_t i = 0; i < plan.treeDirCount; ++i) {
        if (dir == plan.treeDirs[i]) {
            return;
        }
    }
    if (plan.treeDirCount < MAX_TREE_DIRS) {
        copyPath(plan.treeDirs[plan.treeDirCount++], dir);
    }
}

void planSharedLock(int lockFd, const std::string& lockPath) {
    EndSignalsHeld held;
    copyPath(plan.lockPath, lockPath);
    plan.lockFd = lockFd;
}

void planDataDir(const std::string& dataDir) {
    EndSignalsHeld held;
    copyPath(plan.dataDir, dataDir);
}

void planKeepEverything() {
    EndSignalsHeld held;
    plan.keepEverything = true;
}

void planNewReport(int dirFd, const std::string& name, int fileFd) {
    EndSignalsHeld held;
    copyPath(plan.reportName, name);
    plan.reportDirFd = dirFd;
    plan.reportFd = fileFd;
}

void planReportDone() {
    EndSignalsHeld held;
    plan.reportDirFd = -1;
    plan.reportFd = -1;
}

void removePlannedReport() {
    if (plan.reportFd < 0) {
        return;
    }
    struct stat opened;
    struct stat named;
    if (::fstat(plan.reportFd, &opened) == 0 &&
        ::fstatat(plan.reportDirFd, plan.reportName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
        ::unlinkat(plan.reportDirFd, plan.reportName, 0);
    }
    plan.reportFd = -1;
    plan.reportDirFd = -1;
}

void planScriptGroup(pid_t group) {
    EndSignalsHeld held;
    for (pid_t& slot : plan.scriptGroups) {
        if (slot == 0) {
            slot = group;
            return;
        }
    }
}

void planScriptGroupEnded(pid_t group) {
    EndSignalsHeld held;
    for (pid_t& slot : plan.scriptGroups) {
        if (slot == group) {
            slot = 0;
        }
    }
}

void endScriptGroups() {
    for (pid_t& group : plan.scriptGroups) {
        if (group == 0) {
            continue;
        }
        ::kill(-group, SIGKILL);
        while (::waitpid(group, nullptr, 0) < 0 && errno == EINTR) {
        }
        group = 0;
    }
}

bool removePlanned(RemovalFailure& failure) {
    EndSignalsHeld held;
    bool ok = true;
    if (!plan.keepEverything) {
        removeWorkDir(failure, ok);
        removeSharedDataDir(failure, ok);
        for (std::size_t i = 0; i < plan.treeDirCount; ++i) {
            removeFolder(plan.treeDirs[i], failure, ok);
        }
    }
    plan = Plan();
    return ok;
}

}  // namespace vexo
