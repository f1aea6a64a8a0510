// hostprobe's private work area: the temporary root and its checks, the work
// directory and data directory names, the payload scripts and the clean-up
// at the end of a run.
#pragma once

#include <string>

namespace vexo {

// Temporary root as the option parser chose it (a trailing "/" stays).
extern std::string tempRoot;
// Work directory, always ending in "/"; empty until its name is built.
extern std::string workDir;
// Where the script runner sends each script's standard error.
extern std::string stderrPath;
// Redirected data directory of the core library; set only once it exists
// and was accepted.
extern std::string dataDir;
// True when the superuser's run creates "/var/vorantis" itself.
extern bool createdVarTree;
// True once this run created the work directory or accepted an existing one
// as its own; the clean-up never removes a directory it refused.
extern bool workDirOwned;

// Ends the process with status 1 when the path is empty, "/" or relative.
void checkTempPath(const std::string& path);
// Prints the temporary-path message and ends the process with status 1.
[[noreturn]] void exitBadTempPath(const std::string& path);
// True when every directory along the path is a real directory owned by
// root, group-writable only with group 0 and never writable by others.
bool isSecurePath(const std::string& path);
// The default temporary root, chosen when --tmp_path was not given. Ends the
// process with status 4 (after the clean-up) when there is none.
void chooseDefaultTempRoot();
// The root without one trailing "/".
std::string trimmedRoot(const std::string& root);
// True when the path is a real directory (not a link) owned by the effective
// user and writable neither by its group nor by others.
bool isPrivateDirectory(const std::string& path);
// Writes the eight payload scripts into `dir` (ending in "/") with mode
// 0755. Raises std::runtime_error "Cannot create file <path>: <reason>".
void createPayloadFile(const std::string& dir);
// Removes a file or a whole tree without entering symbolic links; a missing
// path is no error. Raises IOException when an entry cannot be removed.
void removeTree(const std::string& path);
// End-of-run clean-up; keeps everything under --verbose.
void cleanupWorkDir();

}  // namespace vexo
