// Whole sets of settings files ("kset." files): copies between directories,
// snapshots taken in memory and written back, and the zone key-set check.
// None of this touches the settings cache.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

namespace vexo {

// One settings file as read: its bytes and its whole st_mode.
struct KSetData {
    std::string content;
    int mode = 0;
};

class SettingsSnapshot {
public:
    // `defaultDirectory` stands in for an empty directory argument.
    explicit SettingsSnapshot(std::string defaultDirectory = std::string());

    // Names beginning "kset." / "kset.dc.", case ignored.
    static bool isSettingFile(const std::string& name);
    static bool isDcSettingFile(const std::string& name);

    // Copies every settings file (every "kset.dc." file) of the source
    // directory. A source that cannot be read raises IOException and nothing
    // is written for it; each target is replaced through a temporary file,
    // with the source's mode.
    void copyAll(const std::string& destination, const std::string& source);
    void copyDcSettings(const std::string& destination, const std::string& source);
    // Copies "kset." + name when the source has it; nothing otherwise.
    void copyOne(const std::string& destination, const std::string& source, const std::string& name);

    // Adds the directory's settings files to the entries.
    void load(const std::string& directory);
    // Makes the directory hold exactly the entries' settings files (other
    // files stay), then empties the entries.
    void save(const std::string& directory);

    const std::map<std::string, std::shared_ptr<KSetData>>& entries() const { return m_entries; }

private:
    std::string directoryOr(const std::string& directory) const;
    void copyMatching(const std::string& destination, const std::string& source, bool (*matches)(const std::string&));

    std::map<std::string, std::shared_ptr<KSetData>> m_entries;
    std::string m_defaultDirectory;
};

// Raises IOException (code 1) when the settings "host", "schema", "zonename"
// and "zone" do not describe a zone consistently.
void checkZoneKeySets();

// The fixed zone GUID of the auto zone.
extern const char AUTO_ZONE_GUID[];

}  // namespace vexo
