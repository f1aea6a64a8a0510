// One system file to edit or restore. FileModifier follows symbolic links
// to the file that is really edited and remembers how an edit is undone;
// PAMModifier also keeps the link layouts of PAM files consistent: a PAM
// file behind a link is edited through a copy of its target moved to the
// target's name + ".kiv", and a plain PAM file may first become a link to
// its own name + "-ac". Every link change replaces the service name in one
// rename, so the name never goes missing or dangles. Channel "util.conf".
#pragma once

#include <string>

namespace vexo {

class FileModifier;

// Undoes the edit of one file in place; 0 on success.
using RestoreRoutine = int (*)(const std::string& file);
// Edits the modifier's file (FileModifier::apply); an edit status.
using ModifierEditor = int (*)(FileModifier& modifier);
// Edits one PAM file of the given type (PAMModifier::process).
using PAMEditor = int (*)(const std::string& file, int pamType);

class FileModifier {
public:
    // Empty (nothing to work on) for a name holding ".pre_kiv" or ".kiv",
    // a dangling link, or a missing file that may not be created.
    FileModifier(const char* path, RestoreRoutine restoreCallback, bool createWhenMissing);
    virtual ~FileModifier();
    FileModifier(const FileModifier&) = delete;
    FileModifier& operator=(const FileModifier&) = delete;

    std::string getRealPath() const { return realPath; }
    const std::string& getFileName() const noexcept { return fileName; }
    bool getCreateWhenMissing() const noexcept { return createWhenMissing; }

    // 0 for an empty modifier, else the editor's result.
    int apply(ModifierEditor editor);
    // The restore routine's result for file, else the saved configuration
    // of file put back.
    int restoreFile(const std::string& file);
    virtual int restoreSymlinkFile();
    // The saved configuration of this file ("" for an empty modifier).
    std::string backupName() const;
    bool hasBackup() const;
    // Undoes the edit (the stored routine, else `callback`); 0 on success,
    // 1 when a VEXOException stopped it, else the failing step's result.
    int restoreConfig(RestoreRoutine callback);
    // A plain file becomes a link to its "-ac" name.
    void createSymlink();
    // Edits the link target and moves it to its ".kiv" name, the link
    // following it (a link that named its target directly keeps its own
    // text, with ".kiv" added, so a relative link stays relative); the
    // editor's result.
    int processSymlinkFile(PAMEditor editor, int pamType);

protected:
    std::string fileName;
    std::string realPath;
    RestoreRoutine restoreCallback = nullptr;
    bool createWhenMissing = false;
};

class PAMModifier : public FileModifier {
public:
    PAMModifier(const char* path, int pamType, bool makeSymlink);

    // The editor's result: EDIT_FAILED for an empty modifier,
    // EDIT_UNCHANGED for a file already edited through its link.
    int process(PAMEditor editor);
    int restoreSymlinkFile() override;

private:
    int pamType;
    bool makeSymlink;
};

}  // namespace vexo
