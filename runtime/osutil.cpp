// Host names, logged-in users and the TCP probe.
#include "runtime/osutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/mutex.h"
#include "runtime/names_keys.h"
#include "runtime/errno_text.h"
#include "runtime/osport.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/unique_fd.h"
#include "runtime/handle_closers.h"

namespace vexo {

namespace {

const char HOST_SETTING[] = "host";
const char PREW2K_SETTING[] = "prew2k.host";
const size_t MAX_USER_NAME = 32;

// Guards the user-accounting position and the converted record.
Mutex g_moduleMutex;

int g_utmpMode = 0;  // 0 not yet chosen, 1 utmp, 2 utmpx
struct utmpx g_converted;

const LoggerPtr& osLogger()
{
    static thread_local LoggerPtr logger = getLogger("base.osutil");
    return logger;
}

// The local host name, read into a zeroed buffer of `size` bytes with a
// length one less; false when gethostname fails.
bool localHostName(std::string& name, size_t size)
{
    std::unique_ptr<char[]> buf(new char[size]());
    if (::gethostname(buf.get(), size - 1) != 0) {
        return false;
    }
    name = buf.get();
    return true;
}

// A log-in record's process still runs. EPERM proves it exists; a pid of 0
// or below would address a process group, not the session's process.
bool processAlive(pid_t pid)
{
    if (pid <= 0) {
        return false;
    }
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

using DirHandle = std::unique_ptr<DIR, detail::DirCloser>;

// Calls `visit(path, st)` for every /proc entry that stats, logging the
// others with `skipFormat`; stops when visit returns true.
template <typename Visit>
void walkProc(DIR* dir, const char* skipFormat, Visit visit)
{
    while (struct dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        const std::string path = std::string("/proc/") + entry->d_name;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            const int err = errno;
            VEXO_LOG(osLogger(), Logger::DEBUG, skipFormat, path.c_str(), err, errnoText(err).c_str());
            continue;
        }
        if (visit(st)) {
            return;
        }
    }
}

}  // namespace

namespace {

std::atomic<HostNameLookup> installedHostNameLookup{nullptr};

}  // namespace

std::string shortHostName()
{
    std::string name;
    if (!localHostName(name, 65)) {
        return std::string();
    }
    return toLower(name.substr(0, name.find('.')));
}

std::string fullHostName()
{
    std::string name;
    if (!localHostName(name, 264)) {
        return std::string();
    }
    const HostNameLookup lookup = installedHostNameLookup.load(std::memory_order_acquire);
    if (lookup != nullptr) {
        static Mutex lookupMutex;
        Lock lock(lookupMutex);
        std::string official;
        if (lookup(name, official)) {
            return toLower(official);
        }
    }
    return toLower(name);
}

void setHostNameLookup(HostNameLookup lookup) { installedHostNameLookup.store(lookup, std::memory_order_release); }

std::string joinedHostName() { return toLower(loadSetting(HOST_SETTING, false, false)); }

std::string shortJoinedHostName()
{
    const std::string joined = loadSetting(HOST_SETTING, false, false);
    const size_t dot = joined.find('.');
    if (dot == std::string::npos) {
        VEXO_LOG(osLogger(), Logger::ERROR, "No dots found in the joinname %s.", joined.c_str());
        return std::string();
    }
    return toLower(joined.substr(0, dot));
}

std::string prew2kHostName()
{
    const std::string stored = loadSettingOrDefault(PREW2K_SETTING, "", false);
    if (!stored.empty()) {
        return stored;
    }
    const std::string derived = shortJoinedHostName();
    if (::getuid() == 0) {
        try {
            saveSetting(PREW2K_SETTING, derived, 1, 1, 1);
        } catch (const VEXOException&) {
            // The name is still right for this call; the next one retries.
        }
    }
    return derived;
}

std::string machineAccountName() { return toLower(prew2kHostName() + "$"); }

void utmpBegin()
{
    if (g_utmpMode == 0) {
        g_utmpMode = ::access("/var/run/utmp", F_OK) == 0 ? 2 : 1;
    }
    if (g_utmpMode == 2) {
        ::setutxent();
    } else {
        ::setutent();
    }
}

struct utmpx* utmpNext()
{
    if (g_utmpMode == 2) {
        return ::getutxent();
    }
    struct utmp* record = nullptr;
    while ((record = ::getutent()) != nullptr && record->ut_user[0] == '\0') {
    }
    if (record == nullptr) {
        return nullptr;
    }
    std::memset(&g_converted, 0, sizeof(g_converted));
    g_converted.ut_type = USER_PROCESS;
    std::strncpy(g_converted.ut_user, record->ut_user, std::min<size_t>(31, sizeof(record->ut_user)));
    std::strncpy(g_converted.ut_line, record->ut_line, std::min<size_t>(31, sizeof(record->ut_line)));
    std::strncpy(g_converted.ut_host, record->ut_host, std::min<size_t>(255, sizeof(record->ut_host)));
    g_converted.ut_tv.tv_sec = record->ut_tv.tv_sec;
    g_converted.ut_pid = record->ut_pid;
    return &g_converted;
}

void utmpEnd()
{
    if (g_utmpMode == 2) {
        ::endutxent();
    } else {
        ::endutent();
    }
}

std::set<std::string> CurrentUsers_UTMP()
{
    std::set<std::string> users;
    Lock lock(g_moduleMutex);
    utmpBegin();
    while (struct utmpx* record = utmpNext()) {
        if (record->ut_type != USER_PROCESS || record->ut_user[0] == '\0') {
            continue;
        }
        const std::string name(record->ut_user, ::strnlen(record->ut_user, std::min(MAX_USER_NAME,
                                                                                       sizeof(record->ut_user))));
        if (users.count(name) == 0 && processAlive(record->ut_pid)) {
            users.insert(name);
        }
    }
    utmpEnd();
    if (osLogger() && osLogger()->isLevelEnabled(Logger::TRACE)) {
        VEXO_LOG(osLogger(), Logger::TRACE, "%d users currently logged in:", static_cast<int>(users.size()));
        for (const auto& user : users) {
            VEXO_LOG(osLogger(), Logger::TRACE, "user %s", user.c_str());
        }
    }
    return users;
}

bool IsActiveUsername(const std::string& /*name*/, uid_t uid)
{
    DirHandle dir(::opendir("/proc"));
    if (!dir) {
        VEXO_LOG(osLogger(), Logger::DEBUG, "can't find /proc directory.");
        return false;
    }
    bool found = false;
    walkProc(dir.get(), "IsActiveUsername: Skipping %s: stat failed: (%d) %s", [&](const struct stat& st) {
        found = st.st_uid == uid;
        return found;
    });
    return found;
}

std::set<uint32_t> CurrentUsers()
{
    std::set<uint32_t> uids;
    DirHandle dir(::opendir("/proc"));
    if (!dir) {
        const int err = errno;
        VEXO_LOG(osLogger(), Logger::DEBUG, "CurrentUsers: can't read /proc directory: (%d) %s", err,
                 errnoText(err).c_str());
        return uids;
    }
    walkProc(dir.get(), "CurrentUsers: Skipping %s: stat failed: (%d) %s", [&](const struct stat& st) {
        uids.insert(st.st_uid);
        return false;
    });
    dir.reset();
    if (osLogger() && osLogger()->isLevelEnabled(Logger::TRACE)) {
        VEXO_LOG(osLogger(), Logger::TRACE, "%d users currently logged in:", static_cast<int>(uids.size()));
        for (uint32_t uid : uids) {
            VEXO_LOG(osLogger(), Logger::TRACE, "currently logged in uid %d", static_cast<int>(uid));
        }
    }
    return uids;
}

int probeTcpConnect(const struct sockaddr_in& address)
{
    const long timeout = Props().getTime(PN::AGENTRIX_TCP_CONNECT_TIMEOUT, 's', 10);
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) {
        return 1;
    }
    const int flags = ::fcntl(sock.get(), F_GETFL);
    if (flags < 0 || ::fcntl(sock.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
        return 1;
    }
    if (::connect(sock.get(), reinterpret_cast<const struct sockaddr*>(&address), sizeof(address)) == 0) {
        return 0;
    }
    if (errno != EINPROGRESS) {
        return 1;
    }
    // poll, not select: the descriptor may lie above FD_SETSIZE.
    struct pollfd pfd = {sock.get(), POLLOUT, 0};
    const long millis = timeout > 0 ? timeout * 1000 : 0;
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long>(millis, 0x7fffffff)));
    if (ready < 0) {
        return errno == EINTR ? -1 : 1;
    }
    if (ready == 0) {
        return -1;
    }
    int pending = 0;
    socklen_t length = sizeof(pending);
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
        return 1;
    }
    return pending == 0 ? 0 : 1;
}

time_t currentTime() { return ::time(nullptr); }

}  // namespace vexo
