// Link changes of PAM service files that never leave the service name
// missing or dangling (not for use outside hostconfig/): every new name is
// made under a unique temporary name in the same directory and renamed over
// the final one (the directory then flushed to disk), and a failure removes
// the temporary name again.
#pragma once

#include <string>

namespace vexo::confedit {

// Makes `name` a symbolic link holding `target`. On failure `name` is as it
// was, errno tells why, and `created` says whether the link itself could be
// made (false) or only the rename over `name` failed (true).
bool replaceWithSymlink(const std::string& name, const std::string& target, bool& created);
// Gives the file `existing` the further name `alias` (a hard link, replacing
// whatever `alias` was). On failure nothing is left behind; errno tells why.
bool addName(const std::string& existing, const std::string& alias);

}  // namespace vexo::confedit
