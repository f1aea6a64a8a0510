// The users whose lines a rewrite removed from "/etc/passwd" while their
// names may still stand in the member and administrator lists of
// "/etc/group" and "/etc/gshadow" (not for use outside localacct/): kept on
// disk until a group rewrite has taken them out, so that a later reload,
// also in a new process, completes a removal whose group rewrite failed.
#pragma once

#include <set>
#include <string>

namespace vexo::localacct {

// One name a line; a missing file is an empty set, a file that cannot be
// read too (ERROR naming it).
std::set<std::string> readPendingRemovals(const std::string& path);
// Replaces the file (mode 0600, complete on disk before the rename) with
// the names; no names removes it. False, with an ERROR, when that failed.
bool writePendingRemovals(const std::string& path, const std::set<std::string>& names);

}  // namespace vexo::localacct
