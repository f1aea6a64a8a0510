// Opening the report file. The path comes from the command line and may
// lead through directories that other users can change, so the file is
// reached one directory at a time and never through what they could have
// planted; for root and for every other user alike.
#pragma once

#include <string>

#include "runtime/unique_fd.h"

namespace vexo {

// The opened report: the file, the directory it stands in (an O_PATH
// descriptor) and its name there, and whether this run created it.
struct ReportFile {
    UniqueFd file;
    UniqueFd directory;
    std::string name;
    bool created = false;
    // Why the opener refused the path itself (errno EPERM), else null.
    const char* refusal = nullptr;
};

// Opens the path for writing as the effective user: every directory is
// opened relative to the one before it without following a link. A
// symbolic link is followed only where it stands in a directory that
// nobody but root and the user can change (owned by one of them, not
// writable by others, group-writable only with group 0); in any other
// directory a link, and an existing file that is not the user's own or has
// a second name, are refused (EPERM, and `refusal` says which). A missing file is created
// exclusively with mode 0644; an existing regular file is truncated; a FIFO
// that nobody reads is refused at once (ENXIO). False with errno set when
// the path cannot be opened.
bool openReportFile(const std::string& path, ReportFile& report);

// Removes a report this run created (and only while its name still stands
// for the same file), after its write failed.
void removeCreatedReport(const ReportFile& report);

}  // namespace vexo
