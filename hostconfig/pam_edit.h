// PAM configuration editing: this system's module lines put into a PAM file
// of the directory layout ("/etc/pam.d/<service>") or the single-file layout
// ("/etc/pam.conf"), and taken out again. Channel "util.configfiles".
#pragma once

#include <string>

namespace vexo {

// This system's PAM module, for writing and for every test of a line.
inline constexpr char PAM_MODULE[] = "pam_tolvenor.so";

// The comment line put above every block of inserted lines.
extern const char* const PAM_HEADER_LINE;
// The comment line put above a line whose jumps the edit raised to count the
// inserted lines; the restore lowers them again.
extern const char* const PAM_JUMPS_COUNTED_LINE;

// Edits one file of the directory layout; an edit status (0 failed or not
// processed, 1 replaced, 2 the module is there already, 3 left alone with a
// WARN: its auth lines would have no place where they run for the users the
// file has not decided on yet). Jumps of the file that pass the place of the
// inserted auth lines are raised by their number; in a file that
// pam-auth-update manages, the auth module line jumps on success past the
// Primary block's fallback.
int ProcessPAM_D_File(const std::string& file, int type);
// Edits "/etc/pam.conf": a header, and this system's lines of three remote
// services commented out; 0, 1 or 2 as above.
int ProcessPAMFile(const std::string& file, int type);
// One line of the single-file layout for one service: 0 not a line of the
// service, 2 changed, 1 otherwise.
int ProcessPAMLine(std::string& line, const char* service, const std::string& suffix);
// Takes this system's lines out of either layout: -1 the file cannot be
// read for restoring, -2 the restored content could not be written (the file
// is kept), 0 nothing to remove or replaced, else renameFile's failure.
int restorePAMFile(const std::string& file);

}  // namespace vexo
