// Opening root's report file. The path comes from the command line and may
// lead through directories that other users can change, so root walks it
// one directory at a time and never follows what they could have planted.
#pragma once

#include <string>

namespace vexo {

// Opens the path for writing as the superuser: every directory is opened
// relative to the one before it without following a link. A symbolic link
// is followed only where it stands in a directory that nobody but root can
// change (owned by root, not writable by others, group-writable only with
// group 0); in any other directory a link, and an existing file that is
// not root's own or has a second name, are refused (EPERM). A missing file
// is created exclusively with mode 0644; an existing regular file is
// truncated. Returns the descriptor, or -1 with errno set.
int openReportFileAsRoot(const std::string& path);

}  // namespace vexo
