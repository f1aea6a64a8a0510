// Stream steps the editors share (here and the local account rewriters): the
// input is the whole file read at once through the runtime's bounded
// reader, and every temporary file is closed durably before it is renamed
// into place, so that a crash never leaves a replaced file without its
// content.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "hostconfig/file_guards.h"

namespace vexo::confedit {

// Loads path into `in`; a file that cannot be read (missing, not a regular
// file, too large) leaves `in` in a bad state, so the edit counts as failed.
void openEditInput(std::istringstream& in, const std::string& path);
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

    // createTempStreamPair and the input; false for a missing file that
    // may not be created.
    bool open(const std::string& path, bool createIfMissing);
    // Back to the first line for a second pass.
    void rewind();
    // Ends the input and closes both files durably; false when any of the
    // three failed.
    bool close();
    // postProcessConfig for path with these files.
    int postProcess(int status, const std::string& path);
};

// The end of a restore routine that wrote `out` (guarded by `guard`) from
// `in`: -2 when the file could not be read or the restored content not
// written (the file is kept), 0 when nothing changed, else the result of
// renaming the restored content over the file.
int finishRestore(std::istringstream& in, std::ofstream& out, const std::string& tempName, AutoFileDelete& guard,
                  const std::string& file, bool changed);

}  // namespace vexo::confedit
