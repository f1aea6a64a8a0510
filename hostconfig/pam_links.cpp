// The link layouts of PAM service files: a plain file turned into a link to
// its "-ac" name, a link target edited and moved to its ".kiv" name, and
// the way back. Each change adds the new name first, swaps the service
// name over by rename, and only then drops the old name, so a login never
// finds the service missing or its link dangling.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "hostconfig/conf_util.h"
#include "hostconfig/file_modifier.h"
#include "hostconfig/link_swap.h"
#include "runtime/log.h"

namespace vexo {

namespace {

LoggerPtr confLogger() { return Logger::GetThreadPrivateLogger("util.conf"); }

void removeQuietly(const std::string& path)
{
    const int err = errno;
    (void)::unlink(path.c_str());
    errno = err;
}

void logRenameFailure(const std::string& from, const std::string& to, int err)
{
    VEXO_LOG(confLogger(), Logger::ERROR,
             "Cannot rename %s -> %s (error: %d).Please fix the cause of the rename failure then restart agentrix.",
             from.c_str(), to.c_str(), err);
}

void logLinkFailure(const std::string& target, const std::string& link, int err)
{
    VEXO_LOG(confLogger(), Logger::ERROR,
             "Cannot create symbolic link to %s for %s (error: %d)Please run 'ln -sf %s %s' to create the symbolic "
             "link manually.",
             target.c_str(), link.c_str(), err, target.c_str(), link.c_str());
}

}  // namespace

void FileModifier::createSymlink()
{
    if (fileName.empty() || fileName != realPath) {
        return;
    }
    const std::string moved = fileName + LINKED_FILE_SUFFIX;
    if (!confedit::addName(fileName, moved)) {
        logRenameFailure(fileName, moved, errno);
        return;
    }
    bool created = false;
    if (!confedit::replaceWithSymlink(fileName, moved, created)) {
        const int err = errno;
        // The plain file stays what it was; the name added for it goes.
        removeQuietly(moved);
        logLinkFailure(moved, fileName, err);
        return;
    }
    realPath = moved;
}

void FileModifier::processSymlinkFile(PAMEditor editor, int type)
{
    editor(realPath, type);
    const std::string edited = realPath + EDITED_TARGET_SUFFIX;
    if (!confedit::addName(realPath, edited)) {
        logRenameFailure(realPath, edited, errno);
        return;
    }
    bool created = false;
    if (!confedit::replaceWithSymlink(fileName, edited, created)) {
        const int err = errno;
        // The link still points to the target, which keeps the edit.
        removeQuietly(edited);
        if (created) {
            VEXO_LOG(confLogger(), Logger::ERROR,
                     "Cannot remove %s (error: %d).  Please run 'ln -sf %s %s' to create the symbolic link manually.",
                     fileName.c_str(), err, edited.c_str(), fileName.c_str());
        } else {
            logLinkFailure(edited, fileName, err);
        }
        return;
    }
    if (::unlink(realPath.c_str()) != 0) {
        logRenameFailure(realPath, edited, errno);
    }
}

PAMModifier::PAMModifier(const char* path, int type, bool symlinkFirst)
    : FileModifier(path, nullptr, false), pamType(type), makeSymlink(symlinkFirst)
{
}

void PAMModifier::process(PAMEditor editor)
{
    if (fileName.empty()) {
        return;
    }
    if (makeSymlink) {
        createSymlink();
    }
    // Already edited through its link.
    if (realPath.find(EDITED_TARGET_SUFFIX) != std::string::npos && hasBackup()) {
        return;
    }
    if (fileName != realPath) {
        processSymlinkFile(editor, pamType);
    } else {
        editor(fileName, pamType);
    }
}

int PAMModifier::restoreSymlinkFile()
{
    const int result = restoreFile(realPath);
    const size_t at = realPath.find(EDITED_TARGET_SUFFIX);
    if (at == std::string::npos) {
        return result;
    }
    const std::string target = realPath.substr(0, at);
    if (!confedit::addName(realPath, target)) {
        // The link keeps pointing to the edited copy, which still exists.
        VEXO_LOG(confLogger(), Logger::INFO, "Please fix the cause of the rename failure.");
        std::fprintf(stderr, "Please fix the cause of the rename failure.\n");
        return result;
    }
    bool created = false;
    if (!confedit::replaceWithSymlink(fileName, target, created)) {
        const int err = errno;
        removeQuietly(target);
        if (created) {
            VEXO_LOG(confLogger(), Logger::INFO,
                     "Cannot remove %s(error: %d). Please run 'ln -sf %s %s'to create the symbolic link manually.",
                     fileName.c_str(), err, target.c_str(), fileName.c_str());
            std::fprintf(stderr,
                         "Cannot remove %s(error: %d). Please run 'ln -sf %s %s'to create the symbolic link "
                         "manually.\n",
                         fileName.c_str(), err, target.c_str(), fileName.c_str());
        } else {
            VEXO_LOG(confLogger(), Logger::INFO, "Cannot create symbolic link to %s for %s (error: %d)", target.c_str(),
                     fileName.c_str(), err);
            std::fprintf(stderr, "Cannot create symbolic link to %s for %s (error: %d)\n", target.c_str(),
                         fileName.c_str(), err);
        }
        return result;
    }
    if (::unlink(realPath.c_str()) != 0) {
        VEXO_LOG(confLogger(), Logger::DEBUG, "Cannot remove %s", realPath.c_str());
    }
    return result;
}

}  // namespace vexo
