// nscd: the caching of passwd and group switched off in "/etc/nscd.conf",
// nscd restarted or flushed through the product's restart script, and
// whether nscd runs. Channel "util.configfiles".
#pragma once

#include <string>

namespace vexo {

class FileModifier;

inline constexpr char NSCD_CONF[] = "/etc/nscd.conf";

// One line for one table: 0 not its "enable-cache" line, 1 already "no",
// 2 changed to "no".
int ProcessNSCDLine(std::string& line, const char* table);
// Edits the modifier's file: an edit status (EDIT_IGNORED when no temporary
// copies could be made).
int DoNSCDConfig(FileModifier& modifier);
// Runs the nscd restart script with the one argument ("restart", "flush"):
// RunConfigScript's value.
int ReConfigSystemServices(const std::string& argument, bool wait);
// The pid of a running process with that command name, from "/bin/ps -e";
// 0 when there is none or on any failure.
int GetProcessPid(const char* name);
// One line of "ps -e": the pid when it has exactly four fields and the
// fourth is `name`, else 0.
int ParsePsLine(const std::string& line, const char* name);
// The first match of ParsePsLine in the output, read in pieces of at most
// 255 characters, each ending at a newline or at that length; else 0.
int PidFromPsOutput(const std::string& output, const char* name);
// Restarts nscd through the restart script when it runs.
void RestartNscdIfRunning();

}  // namespace vexo
