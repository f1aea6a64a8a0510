// Whether the passwd line of the name-service switch names the auditing
// product's source "skaldrin", with the answer cached per version of the
// file. The file is replaced by rename, often within one second, so a
// version is told by its modification time to the nanosecond, its inode and
// its size, taken from the descriptor that is then read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "hostconfig/editor_log.h"
#include "hostconfig/line_tests.h"
#include "hostconfig/nss_edit.h"
#include "runtime/config_file.h"
#include "runtime/log.h"
#include "runtime/mutex.h"
#include "runtime/unique_fd.h"

namespace vexo {

namespace {

using confedit::configLogger;

struct FileVersion {
    long seconds = 0;
    long nanoseconds = 0;
    ino_t inode = 0;
    off_t size = 0;

    explicit FileVersion(const struct stat& st)
        : seconds(st.st_mtim.tv_sec), nanoseconds(st.st_mtim.tv_nsec), inode(st.st_ino), size(st.st_size)
    {
    }
    FileVersion() = default;
    bool operator==(const FileVersion&) const = default;
};

int passwdLineResult(const std::string& content)
{
    std::istringstream in(content);
    int result = 0;
    for (std::string line; result == 0 && std::getline(in, line);) {
        if (!isCommentLine(line)) {
            result = ProcessNSSLine(line, "passwd:", CHECK_AUDIT_SOURCE);
        }
    }
    return result;
}

}  // namespace

bool IsZQConfigured(bool force)
{
    static Mutex mutex;
    static int cachedResult = 0;
    static FileVersion cachedVersion;
    Lock lock(mutex);

    // The version and the content come from one open file, so a replacement
    // between the two cannot pair one version with another's answer.
    UniqueFd fd(::open(NSSWITCH_CONF, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() >= 0 ? ::fstat(fd.get(), &st) != 0 : ::stat(NSSWITCH_CONF, &st) != 0) {
        return false;
    }
    const FileVersion version(st);
    if (!force && version == cachedVersion) {
        VEXO_LOG(configLogger(), Logger::DEBUG, "Using cached result %d for %s", cachedResult, NSSWITCH_CONF);
        return cachedResult == 1;
    }
    VEXO_LOG(configLogger(), Logger::DEBUG, "Reading %s", NSSWITCH_CONF);
    int result = 0;
    if (fd.get() >= 0) {
        const ConfigFileText text = readConfigFd(fd.get());
        if (text.ok()) {
            result = passwdLineResult(text.content);
        }
    }
    VEXO_LOG(configLogger(), Logger::DEBUG, "Cache result %d for %s", result, NSSWITCH_CONF);
    cachedResult = result;
    cachedVersion = version;
    return result == 1;
}

bool IsZQConfiguredInConfigLine(const std::string& configLine)
{
    VEXO_LOG(configLogger(), Logger::DEBUG, "The configLine is '%s'", configLine.c_str());
    if (isCommentLine(configLine)) {
        return false;
    }
    std::string line = configLine;
    return ProcessNSSLine(line, "passwd:", CHECK_AUDIT_SOURCE) == 1;
}

}  // namespace vexo
