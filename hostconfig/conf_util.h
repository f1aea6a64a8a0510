// The editing protocol shared by every editor of a system file: the new
// content and a line copy of the old one go to two temporary files beside
// the file, with its permission bits and owner; when the edit changed
// something the copy becomes the saved configuration (".pre_kiv") and the
// new file replaces the old one by rename. Records go to channel
// "util.conf"; failed system calls raise SystemException.
#pragma once

#include <fstream>
#include <string>

#include "hostconfig/file_guards.h"

namespace vexo {

// Edit status: what an editor computed and what it returns.
constexpr int EDIT_FAILED = 0;     // reading or writing failed; nothing replaced
constexpr int EDIT_CHANGED = 1;    // replaced, the old content saved
constexpr int EDIT_UNCHANGED = 2;  // already as wanted; nothing replaced
constexpr int EDIT_IGNORED = 3;    // not touched by decision

// Suffixes appended to a full path.
inline constexpr char SAVED_CONFIG_SUFFIX[] = ".pre_kiv";     // content before the last change
inline constexpr char TEMP_FILE_SUFFIX[] = ".temp.XXXXXX";    // mkstemp template
inline constexpr char EDITED_TARGET_SUFFIX[] = ".kiv";        // edited copy behind a PAM link
inline constexpr char LINKED_FILE_SUFFIX[] = "-ac";           // plain PAM file turned into a link

// Creates path + ".temp.XXXXXX" with the permission bits, uid and gid of
// path and opens `stream` on it; `tempName` receives its name. A missing
// path gives false unless createIfMissing, which first creates it empty
// with mode 0644. A failed open of the stream only shows in its state.
bool createTempStream(const std::string& path, std::string& tempName, std::ofstream& stream, bool createIfMissing);
// createTempStream twice for path, the copy only when the first succeeded;
// true when both did. When the second raises, the first is removed.
bool createTempStreamPair(const std::string& path, std::string& newName, std::ofstream& newStream,
                          std::string& copyName, std::ofstream& copyStream, bool createIfMissing);

// Acts on an editor's status (EDIT_CHANGED replaces path) and returns it.
int postProcessConfig(int status, const std::string& path, const std::string& newName, AutoFileDelete& newGuard,
                      const std::string& copyName, AutoFileDelete& copyGuard);
// The copy becomes path + ".pre_kiv", then the new file replaces path; each
// guard is cleared once its file is in place. Raises SystemException.
void renameTempFiles(const std::string& path, const std::string& newName, AutoFileDelete& newGuard,
                     const std::string& copyName, AutoFileDelete& copyGuard);

// Puts a saved configuration back over its live file. 0 done or nothing to
// do, 1 the live file is not a regular file, else renameFile's failure.
// Without a saved file and with removeWhenNoSaved, the live file goes.
int restoreBackupFile(const std::string& savedName, bool removeWhenNoSaved);
// The name holds ".pre_kiv" and is an existing regular file.
bool isBackupFile(const std::string& name);

}  // namespace vexo
