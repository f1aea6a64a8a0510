#include "localacct/lock_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "localacct/handler.h"
#include "runtime/log.h"
#include "runtime/osport.h"
#include "runtime/properties.h"

namespace vexo {

namespace {

LoggerPtr lahLogger() { return getLogger("base.lah"); }

const char kPwdLock[] = "/etc/.pwd.lock";
constexpr long kDefaultInterval = 5;

}  // namespace

int doLock(const char* path, bool mustBeAbsent)
{
    const LoggerPtr logger = lahLogger();
    if (path == nullptr) {
        VEXO_LOG(logger, Logger::DEBUG, "Invalid file name which is NULL.");
        return -1;
    }
    struct stat st {};
    bool created = false;
    int fd = -1;
    if (::lstat(path, &st) != 0) {
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            VEXO_LOG(logger, Logger::INFO,
                     "Failed to create lock file '%s' (errno:%d), unable to continue to acquire locks!", path, errno);
            return -1;
        }
        created = true;
    } else if (mustBeAbsent) {
        VEXO_LOG(logger, Logger::INFO, "Lock file '%s' already exist, unable to continue to acquire locks!", path);
        return -1;
    } else {
        fd = ::open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            VEXO_LOG(logger, Logger::INFO,
                     "Failed to open lock file '%s' (errno:%d), unable to continue to acquire locks!", path, errno);
            return -1;
        }
    }
    if (KivLockFd(fd) == 0)
        return fd;
    ::close(fd);
    // Only a file this call made goes again: a must-be-absent file that
    // existed was refused above.
    if (mustBeAbsent && created)
        (void)::unlink(path);
    VEXO_LOG(logger, Logger::INFO, "Failed to acquire lock for lockfile '%s', unable to continue to acquire locks!",
             path);
    return -1;
}

LocalAcctLockFiles::LocalAcctLockFiles() : paths{"/etc/ptmp", kPwdLock, "/etc/gtmp", "/etc/group.lock"} {}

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
