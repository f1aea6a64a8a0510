// The start both PAM editors share (not for use outside hostconfig/).
#pragma once

#include <string>

#include "hostconfig/edit_stream.h"

namespace vexo::confedit {

// Logs the call and opens the edit's files; false (after the warning) for a
// file that is missing.
bool openPamFiles(EditFiles& files, const std::string& file, int type);

}  // namespace vexo::confedit
