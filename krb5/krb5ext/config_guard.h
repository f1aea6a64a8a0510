// The Kerberos configuration files are checked before the stock profile
// reader opens them: it opens them blocking and reads them to their end, so
// a FIFO in place of krb5.conf (or of a file it includes) would hold the
// process for ever, and a link to /dev/zero would keep it reading. Each
// named file is opened here without blocking and must be a regular file of
// at most MAX_CONFIG_FILE_SIZE bytes; the files it includes are found the
// way the stock reader finds them ("include" and "includedir" at the start
// of a line) and checked the same way. The stock reader then gets the paths
// and stays the parser. (It is not handed the checked descriptors by their
// /proc names: it writes a changed profile back next to the name it was
// given. Whoever could swap a checked file for a FIFO afterwards could
// write the configuration anyway.)
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vexo::krb5ext {

// Checks the files and what they include. A file that cannot be opened is
// left to the stock reader, which skips or reports it as it always has.
// Returns 0, or KRB5_CONFIG_CANTOPEN when a named file is not a regular
// file or too large, PROF_FAIL_INCLUDE_FILE when an included one is (or the
// includes nest too deep or in a loop). A refusal is logged at WARN on
// "base.kerberos.wrap" with the path and the reason.
long guardConfigFiles(const std::vector<std::string>& files);

// What the last guardConfigFiles of this thread refused ("<path>: <reason>"),
// or empty when it refused nothing: the context's failure names it.
std::string lastConfigRefusal();

// The paths that a configuration text includes, in the order the stock
// reader meets them: (path, true) for "includedir", (path, false) for
// "include". Exposed for the fuzz target.
std::vector<std::pair<std::string, bool>> includedPaths(const std::string& text);

}  // namespace vexo::krb5ext
