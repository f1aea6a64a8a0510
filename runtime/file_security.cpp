// The trust checks for configured command files. Every reason is a DEBUG
// record; the caller words its own refusal.
#include "runtime/file_security.h"

#include <sys/stat.h>

#include <cerrno>

#include "runtime/file_util.h"
#include "runtime/log.h"
#include "runtime/errno_text.h"
#include "runtime/path.h"

namespace vexo {

namespace {

const LoggerPtr& fileCheckLogger()
{
    static thread_local LoggerPtr logger = getLogger("util.file");
    return logger;
}

bool groupOrOtherWritable(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

// "DoFileSecChk: Cannot check <path>: <error>" after a failed (l)stat.
std::string cannotCheck(const std::string& path)
{
    const int err = errno;
    VEXO_LOG(fileCheckLogger(), Logger::DEBUG, "DoFileSecChk: Cannot check %s: %s", path.c_str(),
             errnoText(err).c_str());
    return std::string();
}

// The directory holding the last part of an absolute path ("/" for a name
// directly under the root).
std::string containingDirectory(const std::string& path)
{
    Path p(path);
    std::string text = p.isAbsolute() ? "/" : "";
    const auto& components = p.components();
    size_t keep = components.size();
    if (p.name().empty() && keep > 0) {
        --keep;
    }
    for (size_t i = 0; i < keep; ++i) {
        text += components[i];
        if (i + 1 < keep) {
            text += "/";
        }
    }
    return text;
}

// Every directory from "/" down to the one holding the file must be owned by
// a safe system account and writable by nobody else, so that no ordinary
// user can swap the file between the check and its use.
bool directoriesTrusted(const std::string& checkedPath)
{
    Path p(checkedPath);
    std::string accumulated = "/";
    std::vector<std::string> directories{accumulated};
    for (const auto& component : p.components()) {
        if (accumulated.size() > 1) {
            accumulated += "/";
        }
        accumulated += component;
        directories.push_back(accumulated);
    }
    for (const auto& dir : directories) {
        struct stat st;
        if (::stat(dir.c_str(), &st) != 0 || !isSafeSystemAccount(st.st_uid) || groupOrOtherWritable(st.st_mode)) {
            VEXO_LOG(fileCheckLogger(), Logger::DEBUG,
                     "DoFileSecChk %s: The directory %s must be owned by root and not writable by group or other "
                     "users.",
                     checkedPath.c_str(), dir.c_str());
            return false;
        }
    }
    return true;
}

struct LinkOutcome {
    bool accepted = false;
    std::string checkedPath;
    std::string result;
    struct stat st {};
};

// Judges a symbolic link: which path the caller gets back, and the status of
// the real file that the remaining checks look at.
LinkOutcome followLink(const std::string& path, bool requireTrustedOwner)
{
    LinkOutcome out;
    std::string realPath;
    if (!GetSymLinkPath(path.c_str(), realPath, 0)) {
        VEXO_LOG(fileCheckLogger(), Logger::DEBUG,
                 "DoFileSecChk: the file[%s] is SymLink, but failed to get its real path.", path.c_str());
        return out;
    }
    VEXO_LOG(fileCheckLogger(), Logger::DEBUG, "DoFileSecChk: the file[%s] is SymLink,  its real path:%s", path.c_str(),
             realPath.c_str());

    const std::string linkDir = containingDirectory(path);
    const int writable = DoWorldWritableCheck(linkDir);
    VEXO_LOG(fileCheckLogger(), Logger::DEBUG, "DoFileSecChk: the parent dir[%s]  worldwritablecheck:%d",
             linkDir.c_str(), writable);
    if (writable < 0) {
        return out;
    }
    if (writable == 0) {
        VEXO_LOG(fileCheckLogger(), Logger::DEBUG,
                 "DoFileSecChk: the symlink directory is under world writable directory, return the realpath");
        out.result = realPath;
    } else {
        struct stat dirSt;
        if (::stat(linkDir.c_str(), &dirSt) != 0) {
            cannotCheck(linkDir);
            return out;
        }
        // A directory its group may write is no safer than one a user owns.
        if (isSafeSystemAccount(dirSt.st_uid) && (dirSt.st_mode & S_IWGRP) == 0) {
            out.result = path;
        } else {
            VEXO_LOG(fileCheckLogger(), Logger::DEBUG,
                     "DoFileSecChk: the symlink directory is not owned by safe system account, return the realpath");
            out.result = realPath;
        }
    }
    if (::lstat(realPath.c_str(), &out.st) != 0) {
        cannotCheck(realPath);
        return out;
    }
    if (requireTrustedOwner && !isSafeSystemAccount(out.st.st_uid)) {
        VEXO_LOG(fileCheckLogger(), Logger::DEBUG, "DoFileSecChk %s: Owner must be root.", realPath.c_str());
        return out;
    }
    out.checkedPath = realPath;
    out.accepted = true;
    return out;
}

}  // namespace

int DoWorldWritableCheck(const std::string& path)
{
    std::string realPath;
    if (path.empty() || path[0] != '/' || !GetSymLinkPath(path.c_str(), realPath, 0)) {
        VEXO_LOG(fileCheckLogger(), Logger::DEBUG, "DoWorldWritableCheck: Error, Can't get the real path for %s",
                 path.c_str());
        return -1;
    }
    Path resolved(realPath);
    if (resolved.stat()) {
        resolved.append(Path("./"));
    }
    std::string accumulated = "/";
    for (const auto& component : resolved.components()) {
        accumulated += component;
        struct stat st;
        if (::stat(accumulated.c_str(), &st) != 0) {
            const int err = errno;
            VEXO_LOG(fileCheckLogger(), Logger::DEBUG, "Error, Can't stats the directory [%s]", accumulated.c_str());
            VEXO_LOG(fileCheckLogger(), Logger::DEBUG, "stat() error:%d", err);
            return -1;
        }
        if ((st.st_mode & S_IWOTH) != 0) {
            VEXO_LOG(fileCheckLogger(), Logger::DEBUG, "The check path[%s] is world writable", accumulated.c_str());
            return 0;
        }
        VEXO_LOG(fileCheckLogger(), Logger::DEBUG, "The  path[%s] is not world writable", accumulated.c_str());
        accumulated += "/";
    }
    return 1;
}

std::string DoFileSecChk(const std::string& path, bool requireExecutable, bool requireTrustedOwner,
                         bool followSymlink)
{
    if (path.empty() || path[0] != '/') {
        VEXO_LOG(fileCheckLogger(), Logger::DEBUG, "DoFileSecChk %s: The path specified must be an absolute path",
                 path.c_str());
        return std::string();
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        return cannotCheck(path);
    }
    if (requireTrustedOwner && !isSafeSystemAccount(st.st_uid)) {
        VEXO_LOG(fileCheckLogger(), Logger::DEBUG, "DoFileSecChk %s: Owner must be root.", path.c_str());
        return std::string();
    }
    std::string checkedPath = path;
    std::string result = path;
    if (followSymlink && S_ISLNK(st.st_mode)) {
        LinkOutcome link = followLink(path, requireTrustedOwner);
        if (!link.accepted) {
            return std::string();
        }
        checkedPath = link.checkedPath;
        result = link.result;
        st = link.st;
    }
    if (requireTrustedOwner && groupOrOtherWritable(st.st_mode)) {
        VEXO_LOG(fileCheckLogger(), Logger::DEBUG, "DoFileSecChk %s: Must not be writable by group or other users.",
                 checkedPath.c_str());
        return std::string();
    }
    if (!S_ISREG(st.st_mode)) {
        VEXO_LOG(fileCheckLogger(), Logger::DEBUG, "DoFileSecChk %s: Not a regular file.", checkedPath.c_str());
        return std::string();
    }
    if (requireExecutable && (st.st_mode & S_IXUSR) == 0) {
        VEXO_LOG(fileCheckLogger(), Logger::DEBUG, "DoFileSecChk %s: Not a executable file.", checkedPath.c_str());
        return std::string();
    }
    const int writable = DoWorldWritableCheck(checkedPath);
    if (writable < 0) {
        return std::string();
    }
    if (writable == 0) {
        VEXO_LOG(fileCheckLogger(), Logger::DEBUG,
                 "DoFileSecChk %s: The directory of the file must not be world writable.", checkedPath.c_str());
        return std::string();
    }
    if (requireTrustedOwner && !directoriesTrusted(checkedPath)) {
        return std::string();
    }
    return result;
}

}  // namespace vexo
