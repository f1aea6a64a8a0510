// Where the system file editors report: "util.configfiles" is the channel
// of the editors of particular files, "util.conf" that of the editing
// protocol they share (temporary files, saved copies, replacement), whose
// failed system calls name kConfUtilSource.
#pragma once

#include "runtime/log.h"

namespace vexo::confedit {

inline LoggerPtr configLogger() { return Logger::GetThreadPrivateLogger("util.configfiles"); }

inline LoggerPtr confLogger() { return Logger::GetThreadPrivateLogger("util.conf"); }

inline constexpr char kConfUtilSource[] = "util/conf_util";

}  // namespace vexo::confedit
