// The uid and gid ignore lists (channel "daemon.nss_utils"): the names of
// "nss.user.ignore" and "nss.group.ignore", resolved against the local
// passwd and group files only, are written as ids to the generated files
// "/etc/tolvenor/uid.ignore" and "/etc/tolvenor/gid.ignore" for readers that
// see only numeric ids. Ranges ("a - b") already in a generated file are
// kept across generations.
#pragma once

#include <string>
#include <vector>

namespace vexo {

// Brings both generated files in step with their name lists, in the order
// users, groups. With force every list is generated; otherwise a list is
// generated when it is given inline, when its generated file is missing,
// or when its list file is newer (whole seconds). 0 when every generation
// worked, 1 when one failed (WARN "Failed to generate id ignore list -
// %s"). One call at a time (a module mutex).
int UpdateIgnoreList(bool force);

// Builds one list: the ranges of the current generated file, the ids of
// the names of nameKey (default defaultNames), sorted as text without
// repeats. An empty list leaves the file as it is, unless the name list is
// empty too and no range is kept: then an existing file is replaced by one
// that holds only its header (so a name taken off the list stops being
// ignored). When idKey names the generated file ("file:" + path), its
// in-memory value becomes the entries joined by blanks. Raises VEXOException
// kinds (see writeIdListToFile).
void generateIgnoreIdList(const std::string& nameKey, const std::string& idKey, const std::string& defaultNames,
                          const std::string& path);

// Writes the header and the entries to path + ".XXXXXX" (mode 0644),
// flushed, closed and fsynced, then renames it over path. A failed write,
// close, fsync or rename raises SystemException "OS call failed: <text>"
// and removes the temporary file; the old file stays.
void writeIdListToFile(const std::string& path, const std::vector<std::string>& entries);

}  // namespace vexo
