// Small persistent settings: one text value per file, named "kset." plus the
// setting's name, in the current data directory ("/var/tolvenor/" unless a
// program moves it). Values read or written are kept in a process-wide cache;
// a non-empty configuration key "kset." + name overrides the file. Ordinary
// users read ordinary settings from "/var/tolvenor/" and write only "dc."
// settings, into "/tmp/". Diagnostics go to channel "util.settings".
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

namespace vexo {

// The setting's value: the configuration override, the cache, or the file.
// Raises IOException when the file cannot be read (a missing file
// included), BadDataException for a file holding control characters or a
// name holding "/" or a NUL byte.
std::string loadSetting(const std::string& name, bool skipConfiguration = false,
                        bool preferSystemDirectory = false);
// loadSetting without consulting the configuration.
std::string loadStoredSetting(const std::string& name);
// loadSetting; any VEXOException gives def instead.
std::string loadSettingOrDefault(const std::string& name, const std::string& def,
                                 bool preferSystemDirectory = false);
// Caches the value and writes its file. Unchanged values (after trimming)
// are skipped unless force is set. A failed write into the system data
// directory with queueOnFailure set is remembered and retried by the next
// successful save; it does not raise.
void saveSetting(const std::string& name, const std::string& value, int worldReadable = 1,
                 int queueOnFailure = 1, int force = 1);
// Writes one file through a temporary file, flushed and renamed into place;
// an empty (trimmed) value removes the file. "" means the current data
// directory.
void writeSettingFile(const std::string& name, const std::string& value, int worldReadable,
                      const std::string& directory = std::string());
std::string readSettingFile(const std::string& name, const std::string& directory = std::string());
// The value that a setting file's content gives: trimmed; BadDataException
// for a control character other than a line feed (path names the file).
std::string settingFileValue(const std::string& content, const std::string& path);
// Raises the size error for a limited name above 1024 bytes. op is "Read"
// or "Write".
void checkKsetSize(const std::string& op, const std::string& name, size_t size);
// Writes the pending settings from the cache; the number still pending.
int flushPendingSettings();
// Unlinks the leftover ".KSET.TEMP" files of a directory (ending in "/").
void removeStaleSettingTemps(const std::string& directory);
void clearSettingsCache();
bool settingExists(const std::string& name);
// Modification time of the setting's file, 0 when it cannot be read.
time_t settingModifiedTime(const std::string& name);

// Moves the data directory; raises AlreadyException "change data dir" once
// a setting is in the cache. The directory should end with "/".
void chgDataDir(const std::string& directory);
std::string getDataDir();
// Makes sure the data directory exists. Inside the precreate area of the
// private temporary directory it is a throw-away directory, re-created
// empty the first time in a process. Elsewhere an existing directory is used
// only when it is a real directory owned by this user or root and not
// writable by others (unless sticky).
void createDataDir();
// Removes the data directory with everything in it.
void removeDataDir();
// Joined to a domain: no join in progress and "domain" and "host" set.
// Never raises a VEXOException.
bool joined();

}  // namespace vexo
