// Name-service switch editing: this system's source "tolvenor" (with an
// optional reaction after it) put into the lines of "/etc/nsswitch.conf"
// that need it and taken out again, and the test whether the passwd line
// names the auditing product's source. Channel "util.configfiles".
#pragma once

#include <string>

namespace vexo {

class FileModifier;

inline constexpr char NSSWITCH_CONF[] = "/etc/nsswitch.conf";

// Modes of ProcessNSSLine.
constexpr int ADD_SOURCE = 0;          // add " tolvenor " and the reaction
constexpr int CHECK_AUDIT_SOURCE = 1;  // only test for "skaldrin"
constexpr int COMMENT_OUT = 2;         // comment the line out

// Adds the source to the lines that need it and appends passwd and group
// lines when missing; 0 failed, 1 replaced, 2 nothing to change.
int DoNSSConfig(FileModifier& modifier);
// label is a database with its colon ("passwd:"). 0 not a line of that
// database, 1 the tested source is there, 2 changed, commented out, (mode
// 1) no "skaldrin", or a mode above 2.
int ProcessNSSLine(std::string& line, const char* label, int mode);
// The configured reaction of a database, "" for passwd, group and shadow;
// `reaction` must come in empty.
void GetNSSReaction(const std::string& label, std::string& reaction);
// Whether the passwd line names "skaldrin"; cached by the file's identity
// unless forced.
bool IsZQConfigured(bool force);
bool IsZQConfiguredInConfigLine(const std::string& configLine);
// Takes the source and its reaction out of the file: -1 the file cannot be
// read for restoring, -2 the restored content could not be written (the
// file is kept), 0 nothing removed or replaced, else renameFile's failure.
int restoreNSSFile(const std::string& file);
// One line that holds "tolvenor": the first source and its reaction out;
// `changed` becomes true when the line is rewritten.
void RestoreNSSLine(std::string& line, bool& changed);

}  // namespace vexo
