#include "runtime/setting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/config_file.h"
#include "runtime/error_util.h"
#include "runtime/file_util.h"
#include "runtime/no_destructor.h"
#include "runtime/path.h"
#include "runtime/properties.h"
#include "runtime/setting_state.h"
#include "runtime/string_util.h"
#include "runtime/unique_fd.h"

namespace vexo {

namespace settings {

State& state()
{
    static NoDestructor<State> theState;
    return theState.get();
}

LoggerPtr logger() { return Logger::GetThreadPrivateLogger("util.settings"); }

}  // namespace settings

namespace {

using settings::kSource;
using settings::kSystemDataDir;
using settings::kUserDataDir;
using settings::logger;
using settings::state;

constexpr size_t kMaxSettingSize = 1024;
const char kTempMarker[] = ".KSET.TEMP";

std::string settingError(const std::string& text, int err) { return text + ": " + strerror(err); }

// Names carry outside text (domain names in "dc." names): never let one
// leave the data directory.
void checkName(const std::string& name)
{
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
        throw BadDataException(kSource, __LINE__, "Invalid setting name " + name, -1);
    }
}

bool isDcName(const std::string& name) { return startsWith(name, "dc.", false, false); }

std::string join(const std::string& dir, const std::string& name)
{
    std::string path = dir;
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path + "kset." + name;
}

// The flat "/tmp" that every user shares.
bool isSharedTmp(const std::string& dir) { return dir == "/tmp" || dir == "/tmp/"; }

bool filesDisabled()
{
    const std::string v = toLower(Props().get("kset.files.disabled", ""));
    return v == "true" || v == "yes" || v == "1";
}


// Removes the temporary file on every way out unless it was renamed.
class TempFile {
public:
    explicit TempFile(std::string path) : m_path(std::move(path)) {}
    ~TempFile()
    {
        if (!m_renamed) {
            unlink(m_path.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    void renamed() { m_renamed = true; }

private:
    std::string m_path;
    bool m_renamed = false;
};

void changeToUserDir()
{
    auto& s = state();
    s.dataDir = kUserDataDir;
    VEXO_LOG(logger(), Logger::DEBUG, "user data dir changed to %s", s.dataDir.c_str());
}

std::string readFrom(const std::string& name, const std::string& directory)
{
    return readSettingFile(name, directory);
}

}  // namespace

void checkKsetSize(const std::string& op, const std::string& name, size_t size)
{
    const std::string lower = toLower(name);
    if (lower == "trusts" || lower == "cloud.connectors" || lower == "altupn" || isDcName(name)) {
        return;
    }
    if (size > kMaxSettingSize) {
        throw IOException(kSource, __LINE__,
                          stringPrintf("%s kset.%s: size(%d) exceeds maximum (%d)", op.c_str(), name.c_str(),
                                       static_cast<int>(size), static_cast<int>(kMaxSettingSize)),
                          -1);
    }
}

std::string readSettingFile(const std::string& name, const std::string& directory)
{
    checkName(name);
    Lock guard(state().lock);
    const std::string dir = directory.empty() ? state().dataDir : directory;
    const std::string path = join(dir, name);
    const bool shared = isSharedTmp(dir);
    // In the shared "/tmp" only this user's own regular files count; a link
    // is not followed.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (shared ? O_NOFOLLOW : 0)));
    if (fd.get() < 0) {
        const int err = (shared && errno == ELOOP) ? EACCES : errno;
        throw IOException(kSource, __LINE__, settingError("Cannot open file " + path, err), err);
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        const int err = errno;
        throw IOException(kSource, __LINE__, settingError("Cannot stat file to " + path, err), err);
    }
    if (shared && (!S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
        throw IOException(kSource, __LINE__, settingError("Cannot open file " + path, EACCES), EACCES);
    }
    checkKsetSize("Read", name, static_cast<size_t>(st.st_size));
    // Also the names without a size limit are read only from a regular file
    // and only up to the limit of every configuration file.
    const ConfigFileText file = readConfigFd(fd.get());
    if (file.status == ConfigFileStatus::NOT_REGULAR) {
        throw IOException(kSource, __LINE__, "Cannot open file " + path + ": " + file.reason(), -1);
    }
    if (file.status == ConfigFileStatus::FAILED) {
        throw IOException(kSource, __LINE__, settingError("Cannot read file " + path, file.error), file.error);
    }
    if (!file.ok()) {
        throw IOException(kSource, __LINE__, "Cannot read file " + path + ": " + file.reason(), -1);
    }
    const std::string& content = file.content;
    checkKsetSize("Read", name, content.size());
    return settingFileValue(content, path);
}

std::string settingFileValue(const std::string& content, const std::string& path)
{
    for (const char ch : content) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\n') || c == 0x7F) {
            throw BadDataException(kSource, __LINE__, "Control character is disallowed in " + path + " file.", -1);
        }
    }
    return trim(content);
}

std::string loadSetting(const std::string& name, bool skipConfiguration, bool preferSystemDirectory)
{
    checkName(name);
    // The configuration is consulted before the settings lock is taken.
    if (!skipConfiguration) {
        const std::string configured = Props().get("kset." + name, "");
        if (!configured.empty()) {
            return configured;
        }
        if (filesDisabled()) {
            throw IOException(kSource, __LINE__,
                              "No property found for " + name + " and file I/O disabled in properties file", -1);
        }
    }
    auto& s = state();
    Lock guard(s.lock);
    const bool root = geteuid() == 0;
    if (s.dataDir == kSystemDataDir && !root) {
        changeToUserDir();
    }
    const auto cached = s.cache.find(name);
    if (cached != s.cache.end()) {
        return cached->second.value;
    }
    std::string value;
    if (isDcName(name)) {
        const std::string first = preferSystemDirectory ? std::string(kSystemDataDir) : s.dataDir;
        try {
            value = readFrom(name, first);
        } catch (...) {
            std::string second;
            if (!root && !preferSystemDirectory) {
                second = kSystemDataDir;
            } else if (s.dataDir == kSystemDataDir) {
                second = "/tmp";
            } else if (!preferSystemDirectory) {
                second = kSystemDataDir;
            } else {
                second = s.dataDir;
            }
            value = readFrom(name, second);
        }
    } else {
        value = readFrom(name, s.dataDir == kUserDataDir ? std::string(kSystemDataDir) : s.dataDir);
    }
    s.cache[name] = settings::CacheEntry{value, 0};
    return value;
}

std::string loadStoredSetting(const std::string& name) { return loadSetting(name, true, false); }

std::string loadSettingOrDefault(const std::string& name, const std::string& def, bool preferSystemDirectory)
{
    try {
        return loadSetting(name, false, preferSystemDirectory);
    } catch (const VEXOException&) {
        return def;
    }
}

void writeSettingFile(const std::string& name, const std::string& value, int worldReadable,
                      const std::string& directory)
{
    checkName(name);
    auto& s = state();
    Lock guard(s.lock);
    const std::string trimmed = trim(value);
    const std::string dir = directory.empty() ? s.dataDir : directory;
    const std::string path = join(dir, name);
    createDataDir();
    if (!trimmed.empty()) {
        VEXO_LOG(logger(), Logger::DEBUG, "begin: write %s", path.c_str());
        checkKsetSize("Write", name, trimmed.size());
        std::string temp = path + kTempMarker + ".XXXXXX";
        UniqueFd fd(makeTempFile(temp));
        if (fd.get() < 0) {
            const int err = errno;
            throw IOException(kSource, __LINE__, settingError("Cannot open file " + temp, err), err);
        }
        TempFile cleanup(temp);
        const ssize_t n = write(fd.get(), trimmed.data(), trimmed.size());
        if (n < 0) {
            const int err = errno;
            throw IOException(kSource, __LINE__, settingError("Cannot write file " + temp, err), err);
        }
        if (static_cast<size_t>(n) < trimmed.size()) {
            throw IOException(kSource, __LINE__, "Cannot write all data to file " + temp, -1);
        }
        // The final mode is set on the descriptor and the data reaches the
        // disk before the rename, so the path never shows a partial file.
        const mode_t mode = worldReadable == 1 ? 0644 : 0600;
        if (fchmod(fd.get(), mode) != 0) {
            const int err = errno;
            throw IOException(kSource, __LINE__, settingError("Cannot chmod file " + path, err), err);
        }
        if (fsync(fd.get()) != 0) {
            const int err = errno;
            throw IOException(kSource, __LINE__, settingError("Cannot write file " + temp, err), err);
        }
        if (rename(temp.c_str(), path.c_str()) != 0) {
            const int err = errno;
            throw IOException(kSource, __LINE__, settingError("Cannot rename file to " + path, err), err);
        }
        cleanup.renamed();
        VEXO_LOG(logger(), Logger::DEBUG, "done: finish writing %s successfully", path.c_str());
    } else {
        unlink(path.c_str());
    }
    if (geteuid() == 0 && directory == kSystemDataDir && isDcName(name)) {
        const std::string shadow = std::string("/tmp") + "/kset." + name;
        VEXO_LOG(logger(), Logger::DEBUG, "post: unlink %s if exists", shadow.c_str());
        unlink(shadow.c_str());
    }
}

void saveSetting(const std::string& name, const std::string& value, int worldReadable, int queueOnFailure, int force)
{
    checkName(name);
    // The configuration is updated before the settings lock is taken.
    const bool disabled = filesDisabled();
    if (disabled) {
        Props().put("kset." + name, value);
    }
    auto& s = state();
    Lock guard(s.lock);
    if (force == 0 && !value.empty()) {
        std::string stored;
        try {
            stored = loadStoredSetting(name);
        } catch (const VEXOException&) {
            stored.clear();
        }
        if (trim(stored) == trim(value)) {
            return;
        }
    }
    s.cache[name] = settings::CacheEntry{value, worldReadable};
    VEXO_LOG(logger(), Logger::DEBUG, "Setting %s to %s\n", name.c_str(), value.c_str());
    if (disabled) {
        return;
    }
    try {
        if (geteuid() != 0) {
            if (!isDcName(name)) {
                VEXO_LOG(logger(), Logger::DEBUG, "reject writting %s/kset.%s as normal user", s.dataDir.c_str(),
                         name.c_str());
                return;
            }
            if (s.dataDir == kSystemDataDir) {
                changeToUserDir();
            }
        }
        writeSettingFile(name, value, worldReadable, s.dataDir);
        flushPendingSettings();
    } catch (const IOException&) {
        if (queueOnFailure == 0 || s.dataDir != kSystemDataDir) {
            throw;
        }
        if (std::find(s.pending.begin(), s.pending.end(), name) == s.pending.end()) {
            s.pending.push_back(name);
        }
    }
}

int flushPendingSettings()
{
    auto& s = state();
    Lock guard(s.lock);
    const std::string dir = s.dataDir;
    // A directory that cannot be listed has no stale files to remove.
    auto sweep = [&dir] {
        try {
            removeStaleSettingTemps(dir);
        } catch (const NotFoundException&) {
        }
    };
    if (s.firstFlush) {
        s.firstFlush = false;
        sweep();
    }
    if (s.pending.empty()) {
        return 0;
    }
    if (dir != kSystemDataDir) {
        return static_cast<int>(s.pending.size());
    }
    auto it = s.pending.begin();
    for (; it != s.pending.end(); ++it) {
        const auto cached = s.cache.find(*it);
        if (cached == s.cache.end()) {
            continue;
        }
        try {
            writeSettingFile(*it, cached->second.value, cached->second.worldReadable, dir);
        } catch (...) {
            break;
        }
    }
    s.pending.erase(s.pending.begin(), it);
    sweep();
    return static_cast<int>(s.pending.size());
}

void removeStaleSettingTemps(const std::string& directory)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(openDirectory(directory), closedir);
    std::vector<std::string> stale;
    while (const struct dirent* entry = readdir(dir.get())) {
        const std::string path = directory + entry->d_name;
        try {
            if (!Path(path).stat() && containsIgnoreCase(path, kTempMarker)) {
                stale.push_back(path);
            }
        } catch (const NotFoundException&) {
        }
    }
    for (const auto& path : stale) {
        unlink(path.c_str());
    }
}

void clearSettingsCache()
{
    Lock guard(state().lock);
    state().cache.clear();
}

bool settingExists(const std::string& name) { return Path(state().dataDir + "kset." + name).exists(); }

time_t settingModifiedTime(const std::string& name)
{
    struct stat st;
    const std::string path = state().dataDir + "kset." + name;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

}  // namespace vexo
