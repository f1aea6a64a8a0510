// Whether an installed Samba shares the machine account, and the new
// machine password written into its secrets.
#include "credapi/samba_interop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "credapi/libtdbso.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/osport.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/unique_fd.h"

namespace vexo {

namespace {

LoggerPtr interopLogger() { return Logger::GetThreadPrivateLogger("samba.interop"); }

const char* trueFalse(bool value) { return value ? "True" : "False"; }

constexpr std::uint32_t WORKSTATION_CHANNEL = 2;
constexpr std::uint32_t PASSWORD_CAPACITY = 64;

std::string withErrno(const char* text)
{
    const int err = errno;
    return std::string(text) + ": " + std::strerror(err);
}

// Standard error of `net`, one DEBUG record a line.
void logErrorOutput(const std::string& text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start) {
            const std::string line = text.substr(start, end - start);
            VEXO_LOG(interopLogger(), Logger::DEBUG, "net: %s", line.c_str());
        }
        start = end + 1;
    }
}

}  // namespace

SambaInterop::SambaInterop(const std::string& adDomainIn, const std::string& hostIn, const std::string& basePath)
    : sambaInfo(basePath)
{
    init(adDomainIn, hostIn, basePath);
}

void SambaInterop::init(const std::string& adDomainIn, const std::string& hostIn, const std::string& basePath)
{
    VEXO_LOG(interopLogger(), Logger::DEBUG, "I:SambaInterop adDomain=%s host=%s basepath=%s", adDomainIn.c_str(),
             hostIn.c_str(), basePath.c_str());
    adDomain = adDomainIn;
    host = hostIn;
    versionTested = false;
    sameRealm = false;
    shareMachineAccount = false;
    syncEnabled = Props().getBool("agentrix.samba.sync", true);
    useLibTdb = Props().getBool("samba.interop.uselibtdb", true);
    if (!syncEnabled) {
        joinStatus = SAMBA_INTEROP_DISABLED;
        return;
    }
    joinStatus = SAMBA_NOT_DETECTED;
    verifyVersion();
    if (versionTested)
        updateJoinStatus();
    const LoggerPtr logger = interopLogger();
    if (logger && logger->isLevelEnabled(Logger::DEBUG)) {
        const SambaInfo& s = sambaInfo;
        VEXO_LOG(logger, Logger::DEBUG, "SambaInterop:");
        VEXO_LOG(logger, Logger::DEBUG, "Vorantis adDomain name = %s", adDomain.c_str());
        VEXO_LOG(logger, Logger::DEBUG, "Vorantis host name = %s", host.c_str());
        VEXO_LOG(logger, Logger::DEBUG, "Samba Version = %s", s.version.c_str());
        VEXO_LOG(logger, Logger::DEBUG, "Samba Realm = %s", s.realm.c_str());
        VEXO_LOG(logger, Logger::DEBUG, "Samba Workgroup Name = %s", s.workgroup.c_str());
        VEXO_LOG(logger, Logger::DEBUG, "Samba NetBIOS Name = %s", s.netbiosName.c_str());
        VEXO_LOG(logger, Logger::DEBUG, "Machine Acct Database = %s", s.secretsPath.c_str());
        VEXO_LOG(logger, Logger::DEBUG, "Home Dir Template = %s", s.homeDirTemplate.c_str());
        VEXO_LOG(logger, Logger::DEBUG, "Shell Template = %s", s.shellTemplate.c_str());
        VEXO_LOG(logger, Logger::DEBUG, "Samba Major Version = %d", s.majorVersion);
        VEXO_LOG(logger, Logger::DEBUG, "Samba Minor Version = %d", s.minorVersion);
        VEXO_LOG(logger, Logger::DEBUG, "Samba Revision = %d", s.revision);
        VEXO_LOG(logger, Logger::DEBUG, "Samba Is Joined? = %s", trueFalse(s.securityAds));
        VEXO_LOG(logger, Logger::DEBUG, "Tested Samba Version? = %s", trueFalse(versionTested));
        VEXO_LOG(logger, Logger::DEBUG, "Samba and Vorantis in same Realm? = %s", trueFalse(sameRealm));
        VEXO_LOG(logger, Logger::DEBUG, "Samba and Vorantis Share Machine account? = %s",
                 trueFalse(shareMachineAccount));
    }
    if (versionTested)
        VEXO_LOG(logger, Logger::INFO, "Samba Join Status = %s", joinStatusText());
}

void SambaInterop::verifyVersion()
{
    populate(sambaInfo, "");
    if (sambaInfo.majorVersion > 2) {
        versionTested = true;
        shareMachineAccount = toUpper(sambaInfo.netbiosName) == toUpper(host);
        sameRealm = toUpper(sambaInfo.realm) == toUpper(adDomain);
        VEXO_LOG(interopLogger(), Logger::INFO, "Attempting interoperability with Samba version %s.",
                 sambaInfo.version.c_str());
    } else {
        VEXO_LOG(interopLogger(), Logger::INFO, "Skipping interoperability with old Samba version %s.",
                 sambaInfo.version.c_str());
    }
}

void SambaInterop::updateJoinStatus()
{
    if (sambaInfo.version.empty())
        joinStatus = SAMBA_NOT_DETECTED;
    else if (!sambaInfo.securityAds)
        joinStatus = SAMBA_NOT_JOINED;
    else if (!sameRealm)
        joinStatus = SAMBA_OTHER_DOMAIN;
    else if (!shareMachineAccount)
        joinStatus = SAMBA_OTHER_ACCOUNT;
    else
        joinStatus = SAMBA_SHARES_ACCOUNT;
}

const char* SambaInterop::joinStatusText() const
{
    switch (joinStatus) {
    case SAMBA_INTEROP_DISABLED:
        return "Samba interoperability is disabled in tolvenor.conf";
    case SAMBA_NOT_DETECTED:
        return "Samba is not detected or not installed";
    case SAMBA_NOT_JOINED:
        return "Samba is not joined to an AD domain";
    case SAMBA_OTHER_DOMAIN:
        return "Samba is joined to a different AD domain";
    case SAMBA_OTHER_ACCOUNT:
        return "Samba is joined to our AD domain using a different MACHINE account";
    case SAMBA_SHARES_ACCOUNT:
        return "Samba is joined to our AD domain and we share its MACHINE account";
    default:
        return "<No Samba Join Status String Available>";
    }
}

void SambaInterop::syncPassword(const std::string& password)
{
    if (!syncEnabled) {
        VEXO_LOG(interopLogger(), Logger::DEBUG,
                 "The agentrix.samba.sync is set to false in tolvenor.conf, skipped password synchronization with "
                 "samba.");
        return;
    }
    if (joinStatus == SAMBA_SHARES_ACCOUNT)
        setPassword(password);
}

void SambaInterop::setPassword(const std::string& password)
{
    VEXO_LOG(interopLogger(), Logger::DEBUG, "SambaInterop::setPassword: Entry");
    if (useLibTdb)
        setPasswordByLibTdb(password);
    else
        setPasswordByCommand(password);
    VEXO_LOG(interopLogger(), Logger::INFO, "SambaInterop::setPassword: Success");
}

void SambaInterop::setPasswordByLibTdb(const std::string& password)
{
    VEXO_LOG(interopLogger(), Logger::DEBUG, "SambaInterop change password by libtdb: <%zu bytes>", password.size());
    LibTdb library("");
    const int code = library.setMachineInfo(sambaInfo.secretsPath.c_str(), sambaInfo.workgroup.c_str(),
                                            password.c_str(), WORKSTATION_CHANNEL);
    if (code != LibTdb::TDB_OK)
        throw IOException(__FILE__, __LINE__, withErrno("SambaInterop::setPassword failed"), code);
}

void SambaInterop::setPasswordByCommand(const std::string& password)
{
    const std::string program = sambaInfo.binDir + "/net";
    VEXO_LOG(interopLogger(), Logger::DEBUG, "SambaInterop change password by command line: <%zu bytes> -> %s",
             password.size(), (program + " changesecretpw -f -i").c_str());
    // The directory comes from Samba's own output: run only a root-owned
    // program that nobody else may change.
    struct stat st {};
    if (program.empty() || program[0] != '/' || stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw SystemException(__FILE__, __LINE__, "SambaInterop::setPassword: unsafe program " + program, 1);
    }
    int input[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
        throw IOException(__FILE__, __LINE__, withErrno("SambaInterop::setPassword: open pipe failed"), -1);
    UniqueFd ourInput(input[0]);
    UniqueFd theirInput(input[1]);
    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0)
        throw IOException(__FILE__, __LINE__, withErrno("SambaInterop::setPassword: open pipe failed"), -1);
    UniqueFd ourErrors(errors[0]);
    UniqueFd theirErrors(errors[1]);
    UniqueFd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    std::string argv0 = program;
    std::string argv1 = "changesecretpw";
    std::string argv2 = "-f";
    std::string argv3 = "-i";
    char* const argv[] = {argv0.data(), argv1.data(), argv2.data(), argv3.data(), nullptr};
    const int fds[] = {theirInput.get(), devNull.get(), theirErrors.get()};
    const pid_t pid = spawnfv_time(1, 3, fds, program.c_str(), argv, -1, 0, 0);
    if (pid <= 0)
        throw IOException(__FILE__, __LINE__, withErrno("SambaInterop::setPassword: open pipe failed"), -1);
    theirInput.reset();
    theirErrors.reset();
    {
        std::string line = password + "\n";
        const char* at = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const ssize_t sent = send(ourInput.get(), at, left, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                break;  // the program went away; its status tells
            at += sent;
            left -= static_cast<std::size_t>(sent);
        }
        explicit_bzero(line.data(), line.size());
    }
    ourInput.reset();
    std::string errorText;
    char buffer[1024];
    for (;;) {
        const ssize_t got = ::read(ourErrors.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (errorText.size() < 16384)
            errorText.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    logErrorOutput(errorText);
    if (waited < 0)
        throw IOException(__FILE__, __LINE__, withErrno("SambaInterop::setPassword: failed"), -1);
    if (WIFSIGNALED(status))
        throw SystemException(__FILE__, __LINE__, "SambaInterop::setPassword: command terminated unexpectedly", 1);
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        char text[128];
        std::snprintf(text, sizeof text, "SambaInterop::setPassword: command failed with exit code %u",
                      static_cast<unsigned int>(WEXITSTATUS(status)));
        throw SystemException(__FILE__, __LINE__, text, 1);
    }
}

std::string SambaInterop::getPassword()
{
    LibTdb library("");
    char buffer[PASSWORD_CAPACITY] = {};
    std::uint32_t length = 0;
    std::uint64_t changeTime = 0;
    std::uint32_t channelType = 0;
    const int code = library.getMachineInfo(sambaInfo.secretsPath.c_str(), sambaInfo.workgroup.c_str(), buffer,
                                            PASSWORD_CAPACITY, &length, &changeTime, &channelType);
    if (code != LibTdb::TDB_OK) {
        explicit_bzero(buffer, sizeof buffer);
        throw IOException(__FILE__, __LINE__, withErrno("SambaInterop::getPassword  failed"), code);
    }
    // Exactly the record, without its terminating NUL.
    std::size_t size = length <= PASSWORD_CAPACITY ? length : PASSWORD_CAPACITY;
    if (size > 0 && buffer[size - 1] == '\0')
        --size;
    std::string password(buffer, size);
    explicit_bzero(buffer, sizeof buffer);
    VEXO_LOG(interopLogger(), Logger::DEBUG, "SambaInterop::getPassword Returns: <%zu bytes>", password.size());
    return password;
}

int SambaInterop::findSmbD(const std::string& basePath)
{
    std::string candidate;
    if (!basePath.empty()) {
        candidate = basePath + "/sbin/smbd";
    } else {
        SambaInfo info("");
        populate(info, "");
        candidate = info.sbinDir + "/smbd";
    }
    struct stat st {};
    if (lstat(candidate.c_str(), &st) != 0) {
        VEXO_LOG(interopLogger(), Logger::DEBUG, "SambaInterop::findSmbD - not found %s", candidate.c_str());
        return 0;
    }
    if (S_ISLNK(st.st_mode)) {
        VEXO_LOG(interopLogger(), Logger::DEBUG, "SambaInterop::findSmbD - found symbolic link %s",
                 candidate.c_str());
        return 1;
    }
    VEXO_LOG(interopLogger(), Logger::DEBUG, "SambaInterop::findSmbD - found %s", candidate.c_str());
    return 2;
}

}  // namespace vexo
