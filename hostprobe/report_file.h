// Opening the report file. The path comes from the command line and may
// lead through directories that other users can change, so the file is
// reached one directory at a time and never through what they could have
// planted; for root and for every other user alike.
#pragma once

#include <string>

namespace vexo {

// Opens the path for writing as the effective user: every directory is
// opened relative to the one before it without following a link. A
// symbolic link is followed only where it stands in a directory that
// nobody but root and the user can change (owned by one of them, not
// writable by others, group-writable only with group 0); in any other
// directory a link, and an existing file that is not the user's own or has
// a second name, are refused (EPERM). A missing file is created
// exclusively with mode 0644; an existing regular file is truncated.
// Returns the descriptor, or -1 with errno set.
int openReportFile(const std::string& path);

}  // namespace vexo
