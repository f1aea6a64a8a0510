// Whether the built-in editor edits an area ("pam", "nss", ...): property
// "agentrix.autoedit.<area>", `def` when unset.
#pragma once

#include <string>

#include "runtime/properties.h"

namespace vexo::confedit {

inline bool autoEdit(const char* area, bool def) { return Props().getBool(std::string("agentrix.autoedit.") + area, def); }

}  // namespace vexo::confedit
