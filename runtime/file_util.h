// Whole-file work on local paths: temporary files, rename and move, reading
// and writing whole files, copies, modes and sizes, free space, link
// resolution and a reversible escaping of any text into one file name.
// Diagnostics go to channel "util.file".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace vexo {

// mkstemp: the template's last six characters must be "XXXXXX"; on success
// it holds the created name and the open descriptor (mode 0600) comes back.
// -1 with errno on failure, the template unchanged.
int makeTempFile(std::string& templ);
// makeTempFile, then fchmod and fchown. Their failure removes the file and
// gives -1 (the exception record is written, nothing escapes).
int makeSecureTempFile(std::string& templ, mode_t mode, uid_t uid, gid_t gid);
// Creates the file from the template (modified in place), sets its mode and
// opens `stream` on it for writing. Raises "OS call failed" when the file
// cannot be created or its mode or owner set (the file then stays).
void openTempStream(char* templ, mode_t mode, std::ofstream& stream);
void openTempStreamOwned(char* templ, mode_t mode, uid_t uid, gid_t gid, std::ofstream& stream);

// 0 when the names are equal or the rename worked; otherwise the rename's
// result, after an INFO record and the same text on standard error.
int renameFile(const std::string& from, const std::string& to);
// renameFile made to survive a power cut: the file's data reach the disk
// before the rename, the directory's entry after it. 0 once renamed (a
// directory that cannot be synced then gives a WARN record), else -1 with
// errno set (a failed fsync of the file leaves both names as they were).
int renameFileDurably(const std::string& from, const std::string& to);
// Raises IOException "Move <from> to <to> failed: <error>".
int moveFile(const std::string& from, const std::string& to);

// Permission bits (0777) and size of a path, links followed. Raise "OS call
// failed".
int fileMode(const char* path);
int fileMode(const std::string& path);
int64_t fileSize(const char* path);
int64_t fileSize(const std::string& path);
// free = (f_bfree / 1024) * f_frsize, in KiB. 0, or the statvfs result
// after a WARN record (the output is then unchanged).
int GetFreeSpaceSize(const char* path, uint64_t& freeSpace);
int GetFreeSpaceSize(const std::string& path, uint64_t& freeSpace);
// Follows the chain of links of the last component (at most 100).
bool GetSymLinkPath(const char* path, std::string& realPath, int depth = 0);

// Raises IOException "Cannot write file <path>: <error>" when the file
// cannot be opened, written or closed; then sets `mode` when given.
void writeStringToFile(const std::string& path, const std::string& contents, const int* mode = nullptr);
// "" for a file that does not exist; IOException for any other failure to
// open or read. With `mode`, stores the whole st_mode of the path.
std::string readFileToString(const std::string& path, int* mode = nullptr);
// Copies content and permission bits. The source is opened before the
// target is touched; a link at the target is replaced, never written
// through. Raises IOException when the source cannot be read or the target
// written.
void CopyFile(const std::string& from, const std::string& to);
// Copies the entries of a directory whose names match an extended regular
// expression anywhere in the name.
void CopyFiles(const std::string& fromDir, const std::string& toDir, const std::string& pattern);

std::string withTrailingSlash(const std::string& path);
std::string baseName(const std::string& path);
// Bytes outside 0x1F-0x7E and the ten characters " * / : < > ? \ | % become
// "%XX" (upper-case hex).
std::string escapeFileName(const std::string& text);
// Raises BadDataException "Malformed escape sequence"; decoded zero bytes
// are dropped.
std::string unescapeFileName(const std::string& text);

}  // namespace vexo
