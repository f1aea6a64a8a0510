// Settings snapshots and copies. A setting that cannot be read is never
// turned into an empty file, and a target is replaced whole or not at all.
#include "runtime/setting_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "runtime/config_file.h"
#include "runtime/errno_text.h"
#include "runtime/error_util.h"
#include "runtime/path.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/unique_fd.h"
#include "runtime/handle_closers.h"

namespace vexo {

const char AUTO_ZONE_GUID[] = "00112233445566778899aabbccddeeff";

namespace {

const char SOURCE_FILE[] = "util/setting";

// The names of a directory's entries that `matches` accepts.
std::vector<std::string> listNames(const std::string& directory, bool (*matches)(const std::string&))
{
    std::unique_ptr<DIR, detail::DirCloser> dir(openDirectory(directory));
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir.get())) {
        if (matches(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
    }
    return names;
}

[[noreturn]] void raiseIo(const std::string& what, const std::string& path, int err)
{
    throw IOException(__FILE__, __LINE__, what + " " + path + ": " + errnoText(err), err);
}

// The file's bytes and mode; IOException when it cannot be read (a dangling
// link included).
std::shared_ptr<KSetData> readKSet(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        raiseIo("Cannot read", path, errno);
    }
    auto data = std::make_shared<KSetData>();
    data->mode = static_cast<int>(st.st_mode);
    ConfigFileText file = readConfigFd(fd.get());
    if (file.status == ConfigFileStatus::FAILED) {
        raiseIo("Cannot read", path, file.error);
    }
    if (!file.ok()) {
        throw IOException(__FILE__, __LINE__, "Cannot read " + path + ": " + file.reason(), -1);
    }
    data->content = std::move(file.content);
    return data;
}

// Writes a temporary file beside the target, with the mode, synced, then
// renames it over the target.
void writeKSet(const std::string& directory, const std::string& name, const KSetData& data)
{
    const std::string target = directory + "/" + name;
    std::string temp = directory + "/.ksetcopy.XXXXXX";
    UniqueFd fd(::mkstemp(temp.data()));
    if (fd.get() < 0) {
        raiseIo("Cannot write", target, errno);
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < data.content.size()) {
        const ssize_t n = ::write(fd.get(), data.content.data() + done, data.content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    ok = ok && ::fchmod(fd.get(), static_cast<mode_t>(data.mode) & 07777) == 0 && ::fsync(fd.get()) == 0;
    const int err = errno;
    ok = fd.close() == 0 && ok;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        const int failure = ok ? errno : err;
        ::unlink(temp.c_str());
        raiseIo("Cannot write", target, failure);
    }
}

bool prefixIgnoringCase(const std::string& name, const char* prefix)
{
    return startsWith(name, prefix, false, false);
}

}  // namespace

SettingsSnapshot::SettingsSnapshot(std::string defaultDirectory) : m_defaultDirectory(std::move(defaultDirectory))
{
    if (m_defaultDirectory.empty()) {
        m_defaultDirectory = getDataDir();
    }
}

bool SettingsSnapshot::isSettingFile(const std::string& name) { return prefixIgnoringCase(name, "kset."); }
bool SettingsSnapshot::isDcSettingFile(const std::string& name) { return prefixIgnoringCase(name, "kset.dc."); }

std::string SettingsSnapshot::directoryOr(const std::string& directory) const
{
    return directory.empty() ? m_defaultDirectory : directory;
}

void SettingsSnapshot::copyMatching(const std::string& destination, const std::string& source,
                                    bool (*matches)(const std::string&))
{
    const std::string from = directoryOr(source);
    const std::string to = directoryOr(destination);
    for (const auto& name : listNames(from, matches)) {
        writeKSet(to, name, *readKSet(from + "/" + name));
    }
}

void SettingsSnapshot::copyAll(const std::string& destination, const std::string& source)
{
    copyMatching(destination, source, isSettingFile);
}

void SettingsSnapshot::copyDcSettings(const std::string& destination, const std::string& source)
{
    copyMatching(destination, source, isDcSettingFile);
}

void SettingsSnapshot::copyOne(const std::string& destination, const std::string& source, const std::string& name)
{
    const std::string from = directoryOr(source) + "/kset." + name;
    // A dangling link is a setting that cannot be read, not a missing one.
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0 && errno == ENOENT) {
        return;
    }
    writeKSet(directoryOr(destination), "kset." + name, *readKSet(from));
}

void SettingsSnapshot::load(const std::string& directory)
{
    const std::string dir = directoryOr(directory);
    for (const auto& name : listNames(dir, isSettingFile)) {
        m_entries[name] = readKSet(dir + "/" + name);
    }
}

void SettingsSnapshot::save(const std::string& directory)
{
    const std::string dir = directoryOr(directory);
    for (const auto& name : listNames(dir, isSettingFile)) {
        if (m_entries.count(name) == 0 && ::unlink((dir + "/" + name).c_str()) != 0 && errno != ENOENT) {
            raiseIo("Cannot remove", dir + "/" + name, errno);
        }
    }
    for (const auto& [name, data] : m_entries) {
        writeKSet(dir, name, *data);
    }
    m_entries.clear();
}

void checkZoneKeySets()
{
    const std::string zoneName = loadSettingOrDefault("zonename", "");
    const std::string schema = loadSettingOrDefault("schema", "");
    const std::string zone = loadSettingOrDefault("zone", "");
    const std::string host = loadSettingOrDefault("host", "");
    if (host.empty()) {
        throw IOException(SOURCE_FILE, __LINE__, "Cannot find key sets of host.", 1);
    }
    if (schema.empty()) {
        throw IOException(SOURCE_FILE, __LINE__, "Cannot find key sets of zone schema.", 1);
    }
    if (schema != "NULL_AUTO" && schema != "NULL" && (zoneName.empty() || zone.empty())) {
        throw IOException(SOURCE_FILE, __LINE__, "Cannot find key sets of zone name or zone guid.", 1);
    }
    if (schema == "NULL_AUTO" && zone != AUTO_ZONE_GUID) {
        throw IOException(SOURCE_FILE, __LINE__, "Incorrect key sets of zone guid for auto zone.", 1);
    }
}

}  // namespace vexo
