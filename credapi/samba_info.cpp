// The Samba probe: one helper run per kind of information, parsed line by
// line.
#include "credapi/samba_info.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/osport.h"
#include "runtime/osutil.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

LoggerPtr probeLogger() { return Logger::GetThreadPrivateLogger("samba.libtdbso"); }

constexpr std::size_t NETBIOS_NAME_LIMIT = 15;

// The rest of line from offset, or empty when the line ends before it.
std::string valueFrom(const std::string& line, std::size_t offset)
{
    return offset < line.size() ? line.substr(offset) : std::string();
}

// Runs the helper with option and collects its lines; false when it could
// not be started or did not end in time (errno then tells why).
bool runHelper(SambaInfo& info, const char* option, std::vector<std::string>& lines)
{
    if (sambaOpen(info, SAMBA_INFO_SCRIPT, info.basePath, option) < 0)
        return false;
    while (readLine(info))
        lines.push_back(info.line);
    const bool timedOut = info.timedOut;
    closeCommand(info);
    if (timedOut) {
        VEXO_LOG(probeLogger(), Logger::DEBUG, "sambaOpen: spawnfv failed: (errno=%d)", ETIMEDOUT);
        lines.clear();
        errno = ETIMEDOUT;
        return false;
    }
    return true;
}

// Up to three dot-separated decimal numbers from the start of the version
// text into the version fields; the count read.
int readVersionNumbers(SambaInfo& info)
{
    std::int32_t* fields[] = {&info.majorVersion, &info.minorVersion, &info.revision};
    const char* at = info.version.c_str();
    int got = 0;
    for (; got < 3; ++got) {
        if (got > 0) {
            if (*at != '.')
                break;
            ++at;
        }
        char* end = nullptr;
        const long value = std::strtol(at, &end, 10);
        if (end == at)
            break;
        *fields[got] = static_cast<std::int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
        at = end;
    }
    return got;
}

}  // namespace

SambaInfo::~SambaInfo() { closeCommand(*this); }

int sambaOpen(SambaInfo& info, const std::string& program, const std::string& first, const std::string& second)
{
    int ends[2];
    if (pipe(ends) != 0) {
        VEXO_LOG(probeLogger(), Logger::DEBUG, "sambaOpen: fork failed: (errno=%d)", errno);
        return -1;
    }
    std::string argv0 = program;
    std::string argv1 = first;
    std::string argv2 = second;
    char* const argv[] = {argv0.data(), argv1.data(), argv2.data(), nullptr};
    // Standard input and output of the child; everything else is closed.
    const int fds[] = {ends[0], ends[1]};
    const pid_t pid = spawnfv_time(1, 2, fds, program.c_str(), argv, -1, 0, 1);
    const int spawnErrno = errno;
    close(ends[1]);
    if (pid <= 0) {
        VEXO_LOG(probeLogger(), Logger::DEBUG, "sambaOpen: spawnfv failed: (errno=%d)", spawnErrno);
        close(ends[0]);
        errno = spawnErrno;
        return -1;
    }
    info.childPid = pid;
    info.stream = ends[0];
    info.pending.clear();
    info.timedOut = false;
    info.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(HELPER_TIME_LIMIT);
    return info.stream;
}

void closeCommand(SambaInfo& info)
{
    if (info.stream >= 0) {
        close(info.stream);
        info.stream = -1;
    }
    info.pending.clear();
    if (info.childPid > 0) {
        if (info.timedOut)
            kill(info.childPid, SIGKILL);
        int status = 0;
        while (waitpid(info.childPid, &status, 0) < 0 && errno == EINTR) {
        }
        info.childPid = 0;
    }
}

bool readLine(SambaInfo& info)
{
    info.line.clear();
    if (info.stream < 0 || info.timedOut)
        return false;
    bool readAny = false;
    for (;;) {
        while (!info.pending.empty()) {
            const char c = info.pending.front();
            info.pending.erase(0, 1);
            readAny = true;
            if (c == '\n')
                return true;
            if (c != '\r' && info.line.size() < HELPER_LINE_LIMIT)
                info.line.push_back(c);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            info.deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            info.timedOut = true;
            return false;
        }
        pollfd watch{info.stream, POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            info.timedOut = true;
            return false;
        }
        char buffer[4096];
        const ssize_t got = ready < 0 ? -1 : read(info.stream, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return readAny;
        info.pending.assign(buffer, static_cast<std::size_t>(got));
    }
}

void parseVersionLines(SambaInfo& info, std::vector<std::string>& lines)
{
    info.version = "Samba smbstatus: -V not supported (probably a Samba 2.xx version)";
    for (std::string& line : lines) {
        VEXO_LOG(probeLogger(), Logger::TRACE, "Samba smbstatus output: %s", line.c_str());
        line = toUpper(line);
        const std::size_t at = line.find("VERSION");
        if (at == std::string::npos)
            continue;
        std::size_t digit = at + 7;
        while (digit < line.size() && !std::isdigit(static_cast<unsigned char>(line[digit])))
            ++digit;
        if (digit < line.size()) {
            info.version = line.substr(digit);
            if (readVersionNumbers(info) < 3) {
                VEXO_LOG(probeLogger(), Logger::INFO, "Unable to get Samba Version Information correctly(%d.%d.%d).",
                         info.majorVersion, info.minorVersion, info.revision);
            }
        }
        break;
    }
}

void execVersion(SambaInfo& info)
{
    std::vector<std::string> lines;
    if (!runHelper(info, "-v", lines))
        VEXO_LOG(probeLogger(), Logger::INFO, "Unable to get Samba Version Information. Samba not installed?");
    else
        parseVersionLines(info, lines);
    VEXO_LOG(probeLogger(), Logger::DEBUG, "execSambaVersion: Returns %s", info.version.c_str());
}

void execBuildInfo(SambaInfo& info)
{
    std::vector<std::string> lines;
    if (!runHelper(info, "-b", lines)) {
        const int err = errno;
        throw NotFoundException(__FILE__, __LINE__,
                                std::string("Unable to get Samba Build Information. Samba not installed?") + ": " +
                                    std::strerror(err),
                                -1);
    }
    parseBuildLines(info, lines);
}

void parseBuildLines(SambaInfo& info, const std::vector<std::string>& lines)
{
    struct Key {
        const char* key;
        std::string SambaInfo::*field;
        const char* suffix;
    };
    static const Key keys[] = {
        {"SBINDIR:", &SambaInfo::sbinDir, ""},
        {"BINDIR:", &SambaInfo::binDir, ""},
        {"LIBDIR:", &SambaInfo::libDir, ""},
        {"SHLIBEXT:", &SambaInfo::shlibExt, ""},
        {"CONFIGFILE:", &SambaInfo::configFile, ""},
        {"LOCKDIR:", &SambaInfo::lockDir, ""},
        {"PRIVATE_DIR:", &SambaInfo::secretsPath, "/secrets.tdb"},
    };
    for (const std::string& line : lines) {
        VEXO_LOG(probeLogger(), Logger::TRACE, "smbd -b output: %s", line.c_str());
        bool matched = false;
        for (const Key& key : keys) {
            const std::size_t at = line.find(key.key);
            if (at == std::string::npos)
                continue;
            info.*key.field = valueFrom(line, at + std::strlen(key.key) + 1) + key.suffix;
            matched = true;
            break;
        }
        if (matched)
            continue;
        if (line.find("HAVE_KRB5") != std::string::npos)
            info.haveKrb5 = true;
        else if (line.find("HAVE_LDAP") != std::string::npos)
            info.haveLdap = true;
        else if (line.find("WITH_ADS") != std::string::npos)
            info.withAds = true;
    }
}

void execConfigInfo(SambaInfo& info)
{
    std::vector<std::string> lines;
    if (!runHelper(info, "-c", lines)) {
        VEXO_LOG(probeLogger(), Logger::INFO, "Unable to get Samba Configuration Information. Samba not installed?");
        return;
    }
    parseConfigLines(info, lines);
}

void parseConfigLines(SambaInfo& info, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        VEXO_LOG(probeLogger(), Logger::TRACE, "testparm output: %s", line.c_str());
        std::size_t at = 0;
        if ((at = line.find("netbios name =")) != std::string::npos) {
            info.netbiosName = valueFrom(line, at + std::strlen("netbios name =") + 1);
            if (info.netbiosName.empty()) {
                info.netbiosName = prew2kHostName();
                VEXO_LOG(probeLogger(), Logger::DEBUG,
                         "NETBIOS Name is not defined in smb.conf,use hostname(%s) instead. ",
                         info.netbiosName.c_str());
            }
            if (info.netbiosName.size() > NETBIOS_NAME_LIMIT) {
                info.netbiosName.resize(NETBIOS_NAME_LIMIT);
                VEXO_LOG(probeLogger(), Logger::DEBUG,
                         "NETBIOS name is longer than %d chars.Trim down the name to '%s'",
                         static_cast<int>(NETBIOS_NAME_LIMIT), info.netbiosName.c_str());
            }
        } else if ((at = line.find("workgroup = ")) != std::string::npos) {
            info.workgroup = toUpper(valueFrom(line, at + std::strlen("workgroup = ")));
        } else if ((at = line.find("realm = ")) != std::string::npos) {
            info.realm = valueFrom(line, at + std::strlen("realm = "));
        } else if ((at = line.find("private dir = ")) != std::string::npos) {
            info.secretsPath = valueFrom(line, at + std::strlen("private dir = ")) + "/secrets.tdb";
        } else if (line.find("security = ADS") != std::string::npos) {
            info.securityAds = true;
        } else if ((at = line.find("template homedir = ")) != std::string::npos) {
            info.homeDirTemplate = valueFrom(line, at + std::strlen("template homedir = "));
        } else if ((at = line.find("template shell = ")) != std::string::npos) {
            info.shellTemplate = valueFrom(line, at + std::strlen("template shell = "));
        }
    }
}

bool populate(SambaInfo& info, const std::string& basePath)
{
    if (!basePath.empty())
        info.basePath = basePath;
    if (info.basePath.empty())
        info.basePath = Props().get("samba.base.path", SAMBA_DEFAULT_BASE_PATH);
    try {
        execBuildInfo(info);
        execVersion(info);
        execConfigInfo(info);
    } catch (const NotFoundException&) {
        VEXO_LOG(probeLogger(), Logger::DEBUG, "Failed to populate information for samba installed on %s",
                 info.basePath.c_str());
        return false;
    }
    return true;
}

}  // namespace vexo
