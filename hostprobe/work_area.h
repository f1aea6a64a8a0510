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

// Ends the process with status 1 when the path is empty, "/" or relative.
void checkTempPath(const std::string& path);
// Prints the temporary-path message and ends the process with status 1.
[[noreturn]] void exitBadTempPath(const std::string& path);
// True when every directory along the path is a real directory owned by
// root, group-writable only with group 0 and never writable by others.
bool isSecurePath(const std::string& path);
// The first directory along the path that makes it unsafe and why
// ("/tmp: writable by others"), or "" when the path is safe.
std::string unsafePathFault(const std::string& path);
// The default temporary root, chosen when --tmp_path was not given. Ends the
// process with status 4 (after the clean-up) when there is none, naming the
// folder and the reason on the line after "Error in getting the temporary
// directory". The tree's folders it creates are planned for removal.
void chooseDefaultTempRoot();
// Root's runs of one temporary root share its data directory: each holds
// the lock file "<root>/hostprobe.lock" shared for the whole run, and the
// last one out removes what they shared (hostprobe/cleanup_plan.h). A
// default root that such a last one removed meanwhile is made again.
// Returns the descriptor (planned, and held until the process ends), or -1
// after printing why (status 4).
int holdSharedLock(const std::string& root);
// Accepts the work directory as this run's (created, or an existing private
// one of this user's) and plans its removal.
void ownWorkDir(const std::string& dir);
// The root without one trailing "/".
std::string trimmedRoot(const std::string& root);
// True when the path is a real directory (not a link) owned by the effective
// user and writable neither by its group nor by others.
bool isPrivateDirectory(const std::string& path);
// Why the path is no such directory ("a symbolic link", "owned by uid 0",
// the system's text...), or "" when it is one.
std::string privateDirectoryFault(const std::string& path);
// Writes the eight payload scripts into `dir` (ending in "/") with mode
// 0755. Raises std::runtime_error "Cannot create file <path>: <reason>".
void createPayloadFile(const std::string& dir);
// End-of-run clean-up of what the run made (hostprobe/cleanup_plan.h);
// keeps everything under --verbose. Raises IOException "Cannot remove file
// <path>: <reason>" (or "directory") for the first removal that failed.
void cleanupWorkDir();

}  // namespace vexo
