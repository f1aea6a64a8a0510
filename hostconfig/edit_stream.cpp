#include "hostconfig/edit_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "hostconfig/conf_util.h"
#include "hostconfig/editor_log.h"
#include "runtime/config_file.h"
#include "runtime/file_util.h"
#include "runtime/log.h"
#include "runtime/unique_fd.h"

namespace vexo::confedit {

namespace {

FileVersion versionOf(const struct stat& st)
{
    return FileVersion{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

bool FileVersion::operator==(const FileVersion& other) const
{
    return device == other.device && inode == other.inode && size == other.size &&
           sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

bool changedSince(const std::string& path, const FileVersion& version)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 || !(versionOf(st) == version);
}

void reportChangedMeanwhile(const std::string& path, int attempt)
{
    if (attempt < EDIT_ATTEMPTS) {
        VEXO_LOG(confLogger(), Logger::INFO, "%s changed while it was edited; editing it again", path.c_str());
    } else {
        VEXO_LOG(confLogger(), Logger::ERROR,
                 "%s changed while it was edited, %d times; it is left as it is, without this edit", path.c_str(),
                 attempt);
    }
}

void openEditInput(std::istringstream& in, const std::string& path, FileVersion* version)
{
    ConfigFileText text;
    UniqueFd fd;
    struct stat st {};
    text.status = openConfigFile(path, fd, text.error);
    if (text.ok() && ::fstat(fd.get(), &st) != 0) {
        text.status = ConfigFileStatus::FAILED;
        text.error = errno;
    }
    if (text.ok()) {
        text = readConfigFd(fd.get());
    }
    if (!text.ok()) {
        VEXO_LOG(confLogger(), Logger::DEBUG, "Cannot read %s: %s", path.c_str(), text.reason().c_str());
        in.str(std::string());
        in.setstate(std::ios::badbit);
        return;
    }
    in.str(std::move(text.content));
    in.clear();
    if (version != nullptr) {
        *version = versionOf(st);
    }
}

void finishInput(std::istringstream& in)
{
    if (in.eof()) {
        in.clear();
    }
}

void closeDurably(std::ofstream& stream, const std::string& name)
{
    if (!stream.is_open()) {
        stream.setstate(std::ios::failbit);
        return;
    }
    stream.close();
    if (stream.fail()) {
        return;
    }
    UniqueFd fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
        const int err = errno;
        VEXO_LOG(confLogger(), Logger::DEBUG, "Cannot flush %s to disk (error: %d)", name.c_str(), err);
        stream.setstate(std::ios::failbit);
    }
}

void syncDirectoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
        const int err = errno;
        VEXO_LOG(confLogger(), Logger::DEBUG, "Cannot flush directory %s to disk (error: %d)", dir.c_str(), err);
    }
}

int renameIntoPlace(const std::string& tempName, const std::string& path)
{
    const int rc = renameFile(tempName, path);
    if (rc == 0) {
        syncDirectoryOf(path);
    }
    return rc;
}

bool EditFiles::open(const std::string& path, bool createIfMissing)
{
    if (!createTempStreamPair(path, newName, newStream, copyName, copyStream, createIfMissing)) {
        return false;
    }
    newGuard.setPath(newName);
    copyGuard.setPath(copyName);
    openEditInput(in, path, &readVersion);
    return true;
}

void EditFiles::rewind()
{
    if (!in.bad()) {
        in.clear();
        in.seekg(0);
    }
}

bool EditFiles::close()
{
    finishInput(in);
    closeDurably(newStream, newName);
    closeDurably(copyStream, copyName);
    return !in.fail() && !newStream.fail() && !copyStream.fail();
}

int EditFiles::postProcess(int status, const std::string& path)
{
    if (status == EDIT_CHANGED && changedSince(path, readVersion)) {
        changedMeanwhile = true;
        return EDIT_FAILED;
    }
    return postProcessConfig(status, path, newName, newGuard, copyName, copyGuard);
}

int finishRestore(std::istringstream& in, std::ofstream& out, const std::string& tempName, AutoFileDelete& guard,
                  const std::string& file, const FileVersion& version, bool changed)
{
    finishInput(in);
    if (in.fail()) {
        return -2;
    }
    if (!changed) {
        return 0;
    }
    closeDurably(out, tempName);
    if (out.fail()) {
        return -2;
    }
    if (changedSince(file, version)) {
        return RESTORE_CHANGED_MEANWHILE;
    }
    const int rc = renameIntoPlace(tempName, file);
    if (rc == 0) {
        guard.clear();
    }
    return rc;
}

}  // namespace vexo::confedit
