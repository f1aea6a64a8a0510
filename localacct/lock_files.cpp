#include "localacct/lock_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "localacct/account_lines.h"
#include "localacct/handler.h"
#include "localacct/lah_logger.h"
#include "runtime/config_file.h"
#include "runtime/log.h"
#include "runtime/osport.h"
#include "runtime/properties.h"
#include "runtime/unique_fd.h"

namespace vexo {

namespace {

using localacct::lahLogger;

const char kPwdLock[] = "/etc/.pwd.lock";
constexpr long kDefaultInterval = 5;

void cannotCreate(const char* path, int err)
{
    VEXO_LOG(lahLogger(), Logger::INFO,
             "Failed to create lock file '%s' (errno:%d), unable to continue to acquire locks!", path, err);
}

// The process whose id a lock file holds ("1234", as the shadow tools
// write it, with or without a closing NUL), or 0.
long lockHolder(const char* path)
{
    ConfigFileText text = readConfigFile(path, O_NOFOLLOW, 32);
    if (!text.ok())
        return 0;
    std::string& digits = text.content;
    while (!digits.empty() && digits.back() == '\0')
        digits.pop_back();
    unsigned long long pid = 0;
    if (!localacct::parseAccountId(digits, pid) || pid == 0 || pid > static_cast<unsigned long long>(INT_MAX))
        return 0;
    return static_cast<long>(pid);
}

// A lock file whose process no longer runs: left by a crash.
bool staleLock(const char* path, long& holder)
{
    holder = lockHolder(path);
    return holder > 0 && ::kill(static_cast<pid_t>(holder), 0) != 0 && errno == ESRCH;
}

// A lock file made as the shadow tools make theirs: a file "<path>.<pid>"
// holding this process's id is linked to path, so the lock file never
// exists without its PID. A lock file of a process that no longer runs is
// removed and the link tried once more. The descriptor of the lock file,
// or -1 (INFO with the reason).
int linkLockFile(const char* path)
{
    const pid_t self = ::getpid();
    const std::string pidFile = std::string(path) + "." + std::to_string(self);
    (void)::unlink(pidFile.c_str());
    UniqueFd fd(::open(pidFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        cannotCreate(path, errno);
        return -1;
    }
    AutoFileDelete pidFileGuard(pidFile);
    const std::string pid = std::to_string(self);
    if (::write(fd.get(), pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
        cannotCreate(path, errno);
        return -1;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::link(pidFile.c_str(), path) == 0) {
            struct stat st {};
            // Two names for one file, or the link went astray (a file
            // system that fakes links): not a lock.
            if (::fstat(fd.get(), &st) != 0 || st.st_nlink != 2) {
                (void)::unlink(path);
                cannotCreate(path, EINVAL);
                return -1;
            }
            return fd.release();
        }
        if (errno != EEXIST) {
            cannotCreate(path, errno);
            return -1;
        }
        long holder = 0;
        if (attempt == 0 && staleLock(path, holder)) {
            VEXO_LOG(lahLogger(), Logger::INFO, "Removing lock file '%s' of process %ld, which no longer runs", path,
                     holder);
            if (::unlink(path) == 0 || errno == ENOENT)
                continue;
        }
        break;
    }
    VEXO_LOG(lahLogger(), Logger::INFO, "Lock file '%s' already exist, unable to continue to acquire locks!", path);
    return -1;
}

// "/etc/.pwd.lock": shared with lckpwdf, created when absent (and then
// kept), held by its record lock alone.
int openSharedLockFile(const char* path)
{
    struct stat st {};
    if (::lstat(path, &st) != 0) {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            cannotCreate(path, errno);
        return fd;
    }
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        VEXO_LOG(lahLogger(), Logger::INFO,
                 "Failed to open lock file '%s' (errno:%d), unable to continue to acquire locks!", path, errno);
    }
    return fd;
}

}  // namespace

int doLock(const char* path, bool mustBeAbsent)
{
    const LoggerPtr logger = lahLogger();
    if (path == nullptr) {
        VEXO_LOG(logger, Logger::DEBUG, "Invalid file name which is NULL.");
        return -1;
    }
    const int fd = mustBeAbsent ? linkLockFile(path) : openSharedLockFile(path);
    if (fd < 0)
        return -1;
    if (KivLockFd(fd) == 0)
        return fd;
    ::close(fd);
    // A must-be-absent file was made by this call.
    if (mustBeAbsent)
        (void)::unlink(path);
    VEXO_LOG(logger, Logger::INFO, "Failed to acquire lock for lockfile '%s', unable to continue to acquire locks!",
             path);
    return -1;
}

LocalAcctLockFiles::LocalAcctLockFiles()
    : paths{"/etc/ptmp",        kPwdLock,           "/etc/passwd.lock", "/etc/shadow.lock",
            "/etc/gtmp",        "/etc/group.lock",  "/etc/gshadow.lock"}
{
}

LocalAcctLockFiles::~LocalAcctLockFiles() { release(); }

bool LocalAcctLockFiles::acquire()
{
    for (const std::string& path : paths) {
        const bool pwdLock = path == kPwdLock;
        const int fd = doLock(path.c_str(), !pwdLock);
        if (fd < 0) {
            acquired = 0;
            return false;
        }
        Held held;
        held.descriptor = std::make_shared<FileDescriptor>(fd);
        if (!pwdLock)
            held.file = std::make_shared<AutoFileDelete>(path);
        m_held.push(std::move(held));
    }
    acquired = 1;
    return true;
}

void LocalAcctLockFiles::release()
{
    while (!m_held.empty()) {
        Held& top = m_held.top();
        top.file.reset();        // the lock file goes first,
        top.descriptor.reset();  // then its lock with the descriptor
        m_held.pop();
    }
    acquired = 0;
}

LocalAcctUpdate::LocalAcctUpdate()
    : id("LocalAcctsUpdate2Files"),
      dueTime(static_cast<long>(::time(nullptr)) +
              Props().getTime("agentrix.local.account.update.interval", 's', kDefaultInterval))
{
}

void LocalAcctUpdate::run() { LocalAccountHandler::instance().reload(false); }

bool LocalAcctUpdate::isDeDupable() { return true; }

std::string LocalAcctUpdate::getID() { return id; }

time_t LocalAcctUpdate::getTimeout() { return static_cast<time_t>(dueTime); }

}  // namespace vexo
