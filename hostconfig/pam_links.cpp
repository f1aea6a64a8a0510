// The link layouts of PAM service files: a plain file turned into a link to
// its "-ac" name, a link target edited and moved to its ".kiv" name, and
// the way back. Each change adds the new name first, swaps the service
// name over by rename, and only then drops the old name, so a login never
// finds the service missing or its link dangling.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "hostconfig/conf_util.h"
#include "hostconfig/editor_log.h"
#include "hostconfig/file_modifier.h"
#include "hostconfig/link_swap.h"
#include "runtime/log.h"

namespace vexo {

namespace {

using confedit::confLogger;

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

// What the link holds, "" when it cannot be read.
std::string linkText(const std::string& link)
{
    char value[4096];
    const ssize_t n = ::readlink(link.c_str(), value, sizeof(value) - 1);
    return n > 0 ? std::string(value, static_cast<size_t>(n)) : std::string();
}

// The text for a link from `link` to `path + suffix` when it held `text`
// leading to `path` in one step: the old text with the suffix, so that a
// relative link stays relative; else `path + suffix`.
std::string followingText(const std::string& link, const std::string& text, const std::string& path,
                          const std::string& suffix)
{
    const size_t slash = link.rfind('/');
    const std::string resolved =
        text.empty() || text[0] == '/' || slash == std::string::npos ? text : link.substr(0, slash + 1) + text;
    return resolved == path ? text + suffix : path + suffix;
}

// The link text back without the edited suffix (cut before the first
// ".kiv" of its last part), or `target` when the link holds none.
std::string restoredText(const std::string& text, const std::string& target)
{
    const size_t slash = text.rfind('/');
    const size_t at = text.find(EDITED_TARGET_SUFFIX, slash == std::string::npos ? 0 : slash + 1);
    return at == std::string::npos || at == 0 ? target : text.substr(0, at);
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

int FileModifier::processSymlinkFile(PAMEditor editor, int type)
{
    const std::string text = linkText(fileName);
    const int result = editor(realPath, type);
    // A target left alone or not edited keeps its name: it holds no lines
    // of ours, and the next run tries it again under the same name.
    if (result == EDIT_FAILED || result == EDIT_IGNORED) {
        return result;
    }
    const std::string edited = realPath + EDITED_TARGET_SUFFIX;
    if (!confedit::addName(realPath, edited)) {
        logRenameFailure(realPath, edited, errno);
        return result;
    }
    bool created = false;
    if (!confedit::replaceWithSymlink(fileName, followingText(fileName, text, realPath, EDITED_TARGET_SUFFIX),
                                      created)) {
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
        return result;
    }
    if (::unlink(realPath.c_str()) != 0) {
        logRenameFailure(realPath, edited, errno);
    }
    return result;
}

PAMModifier::PAMModifier(const char* path, int type, bool symlinkFirst)
    : FileModifier(path, nullptr, false), pamType(type), makeSymlink(symlinkFirst)
{
}

int PAMModifier::process(PAMEditor editor)
{
    if (fileName.empty()) {
        return EDIT_FAILED;
    }
    if (makeSymlink) {
        createSymlink();
    }
    // Already edited through its link.
    if (realPath.find(EDITED_TARGET_SUFFIX) != std::string::npos && hasBackup()) {
        return EDIT_UNCHANGED;
    }
    if (fileName != realPath) {
        return processSymlinkFile(editor, pamType);
    }
    return editor(fileName, pamType);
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
    if (!confedit::replaceWithSymlink(fileName, restoredText(linkText(fileName), target), created)) {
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
