// AppArmor: the abstractions that confined PAM and name-service programs
// use get an include of this system's own abstraction, and lose it again
// on restore. Channel "util.configfiles".
#pragma once

#include <string>

namespace vexo {

class FileModifier;

inline constexpr char APPARMOR_PROFILE_DIR[] = "/etc/apparmor.d/abstractions/";
inline constexpr char APPARMOR_INCLUDE[] = "<abstractions/tolvenor>";

// Whether AppArmor is present; then the profile directory and either the
// init script or the systemctl path (the other empty).
bool GetAppArmorInfo(std::string& profileDir, std::string& initScript, std::string& systemctl);
// The trimmed line starts with "#include " (any case) and names this
// system's abstraction.
bool HasAppArmorInclude(const std::string& line);
// Editing callback for one abstraction file: an edit status.
int ProcessAppArmorProfiles(FileModifier& modifier);
// Restore callback for one abstraction file: 0 nothing to remove or the
// cleaned file in place, renameFile's failure, -1 without a temporary copy.
int restoreAppArmorProfFiles(const std::string& path);
// Script mode: 0 (AppArmor absent, nothing to edit) or the script's result.
int DoAppArmorProfilesConfig(bool revert);
// Built-in mode; AppArmor is restarted when a file changed.
void DoAppArmorProfilesConfig2();
// Built-in restore; AppArmor is restarted in every case.
void RestoreAppArmorProfilesConfig2();
void RestartAppArmor(const std::string& initScript, const std::string& systemctl);

}  // namespace vexo
