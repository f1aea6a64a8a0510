// Stream steps the editors share (here and the local account rewriters): the
// input is the whole file read at once through the runtime's bounded
// reader, and every temporary file is closed durably before it is renamed
// into place, so that a crash never leaves a replaced file without its
// content.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "hostconfig/file_guards.h"

namespace vexo::confedit {

// What tells one version of a file from the next: a file replaced, written
// or given another mode or owner differs in one of these.
struct FileVersion {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileVersion& other) const;
};

// Loads path into `in` (and the version read into `version`, when given); a
// file that cannot be read (missing, not a regular file, too large) leaves
// `in` in a bad state, so the edit counts as failed.
void openEditInput(std::istringstream& in, const std::string& path, FileVersion* version = nullptr);
// path is no longer the version that was read.
bool changedSince(const std::string& path, const FileVersion& version);
// After the last line: an input that reached its end is clear again.
void finishInput(std::istringstream& in);
// Closes the stream and fsyncs its file; a failed close or fsync puts the
// stream into its fail state.
void closeDurably(std::ofstream& stream, const std::string& name);
// fsync of the directory holding path, after a rename into it. A failure
// is only logged: the rename has happened.
void syncDirectoryOf(const std::string& path);
// Renames a durably closed temporary file over path (renameFile) and syncs
// the directory when that worked; renameFile's result.
int renameIntoPlace(const std::string& tempName, const std::string& path);

// The files of one edit under the editing protocol: the two temporary
// files beside the file with their guards, and the file's content.
struct EditFiles {
    std::string newName;
    std::string copyName;
    std::ofstream newStream;
    std::ofstream copyStream;
    AutoFileDelete newGuard;
    AutoFileDelete copyGuard;
    std::istringstream in;
    FileVersion readVersion;
    // postProcess found the file changed since it was read and replaced
    // nothing.
    bool changedMeanwhile = false;

    // createTempStreamPair and the input; false for a missing file that
    // may not be created.
    bool open(const std::string& path, bool createIfMissing);
    // Back to the first line for a second pass.
    void rewind();
    // Ends the input and closes both files durably; false when any of the
    // three failed.
    bool close();
    // postProcessConfig for path with these files. A replacement of a file
    // that changed since it was read would lose that change: the edit then
    // fails instead (changedMeanwhile) and both temporary files go.
    int postProcess(int status, const std::string& path);
};

// How often an edit is redone from the file's new content when the file
// changed between its read and its replacement.
constexpr int EDIT_ATTEMPTS = 3;

// Logs that path changed during its edit (once more to go, or given up).
void reportChangedMeanwhile(const std::string& path, int attempt);

// Runs editOnce(files) on fresh files until the file stays still from its
// read to its replacement, at most EDIT_ATTEMPTS times; then the edit fails
// with an ERROR and the file is left as the other writer made it.
template <typename EditOnce>
int editUntilSettled(const std::string& path, EditOnce editOnce)
{
    for (int attempt = 1;; ++attempt) {
        EditFiles files;
        const int status = editOnce(files);
        if (!files.changedMeanwhile) {
            return status;
        }
        reportChangedMeanwhile(path, attempt);
        if (attempt == EDIT_ATTEMPTS) {
            return status;
        }
    }
}

// The end of a restore routine that wrote `out` (guarded by `guard`) from
// `in`, read as `version`: -2 when the file could not be read or the
// restored content not written (the file is kept), -3 when the file changed
// since it was read (nothing replaced), 0 when nothing changed, else the
// result of renaming the restored content over the file.
constexpr int RESTORE_CHANGED_MEANWHILE = -3;
int finishRestore(std::istringstream& in, std::ofstream& out, const std::string& tempName, AutoFileDelete& guard,
                  const std::string& file, const FileVersion& version, bool changed);

// Runs restoreOnce() until it does not answer RESTORE_CHANGED_MEANWHILE, at
// most EDIT_ATTEMPTS times.
template <typename RestoreOnce>
int restoreUntilSettled(const std::string& path, RestoreOnce restoreOnce)
{
    for (int attempt = 1;; ++attempt) {
        const int result = restoreOnce();
        if (result != RESTORE_CHANGED_MEANWHILE) {
            return result;
        }
        reportChangedMeanwhile(path, attempt);
        if (attempt == EDIT_ATTEMPTS) {
            return result;
        }
    }
}

}  // namespace vexo::confedit
