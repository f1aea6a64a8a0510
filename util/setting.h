// Small persistent settings ("kset." files in the data directory).
//
// Stand-in until the settings files land: no setting can be read yet, so
// every read fails as a missing settings file does.
#pragma once

#include <string>

namespace vexo {

// The stored value of a setting, without consulting the configuration.
// Raises IOException when the setting cannot be read.
std::string loadStoredSetting(const std::string& name);

}  // namespace vexo
