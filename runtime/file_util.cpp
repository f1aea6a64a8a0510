#include "runtime/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "runtime/unique_fd.h"

namespace vexo {

namespace {

const char kSource[] = "util/file_util";
const char kDirSource[] = "util/include/file_util";
constexpr int kMaxLinkDepth = 100;
constexpr size_t kMaxMessage = 511;

LoggerPtr fileLogger() { return Logger::GetThreadPrivateLogger("util.file"); }

std::string fileError(const std::string& text, int err)
{
    std::string message = text + ": " + strerror(err);
    if (message.size() > kMaxMessage) {
        message.resize(kMaxMessage);
    }
    return message;
}

[[noreturn]] void osCallFailed(int line) { throwOsCallFailed(kSource, line, errno, -1); }


bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool keptInFileName(unsigned char c)
{
    return c >= 0x1F && c <= 0x7E && strchr("\"*/:<>?\\|%", c) == nullptr;
}

// mkstemp into the caller's buffer, then fchmod (and fchown when asked).
void createTempStream(char* templ, mode_t mode, bool owned, uid_t uid, gid_t gid, std::ofstream& stream)
{
    const int fd = mkostemp(templ, O_CLOEXEC);
    if (fd < 0) {
        osCallFailed(__LINE__);
    }
    UniqueFd guard(fd);
    if (fchmod(fd, mode) != 0) {
        osCallFailed(__LINE__);
    }
    if (owned && fchown(fd, uid, gid) != 0) {
        osCallFailed(__LINE__);
    }
    stream.open(templ, std::ios::out | std::ios::trunc);
}

}  // namespace

int makeTempFile(std::string& templ)
{
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    const int fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    templ.assign(buf.data());
    return fd;
}

int makeSecureTempFile(std::string& templ, mode_t mode, uid_t uid, gid_t gid)
{
    const int fd = makeTempFile(templ);
    if (fd < 0) {
        return -1;
    }
    try {
        if (fchmod(fd, mode) != 0 || fchown(fd, uid, gid) != 0) {
            osCallFailed(__LINE__);
        }
    } catch (const SystemException&) {
        close(fd);
        unlink(templ.c_str());
        return -1;
    }
    return fd;
}

void openTempStream(char* templ, mode_t mode, std::ofstream& stream)
{
    createTempStream(templ, mode, false, 0, 0, stream);
}

void openTempStreamOwned(char* templ, mode_t mode, uid_t uid, gid_t gid, std::ofstream& stream)
{
    createTempStream(templ, mode, true, uid, gid, stream);
}

int renameFile(const std::string& from, const std::string& to)
{
    if (from == to) {
        return 0;
    }
    const int rc = ::rename(from.c_str(), to.c_str());
    if (rc != 0) {
        const int err = errno;
        VEXO_LOG(fileLogger(), Logger::INFO, "Unable to rename \"%s\" to \"%s\".", from.c_str(), to.c_str());
        fprintf(stderr, "Unable to rename \"%s\" to \"%s\".\n", from.c_str(), to.c_str());
        errno = err;
    }
    return rc;
}

namespace {

int syncPath(const std::string& path, int flags)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags));
    return fd.get() < 0 ? -1 : ::fsync(fd.get());
}

std::string directoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace

int renameFileDurably(const std::string& from, const std::string& to)
{
    if (syncPath(from, O_NOFOLLOW) != 0)
        return -1;
    const int rc = renameFile(from, to);
    if (rc != 0)
        return rc;
    // The file is in place: a directory that cannot be synced is said, not
    // reported as a rename that did not happen.
    if (syncPath(directoryOf(to), O_DIRECTORY) != 0) {
        const int err = errno;
        VEXO_LOG(fileLogger(), Logger::WARN, "Cannot flush directory of %s to disk: %s", to.c_str(),
                 std::strerror(err));
    }
    return 0;
}

int moveFile(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int err = errno;
        throw IOException(kSource, __LINE__, fileError("Move " + from + " to " + to + " failed", err), err);
    }
    return 0;
}

int fileMode(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        osCallFailed(__LINE__);
    }
    return static_cast<int>(st.st_mode & 0777);
}

int fileMode(const std::string& path) { return fileMode(path.c_str()); }

int64_t fileSize(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        osCallFailed(__LINE__);
    }
    return static_cast<int64_t>(st.st_size);
}

int64_t fileSize(const std::string& path) { return fileSize(path.c_str()); }

int GetFreeSpaceSize(const char* path, uint64_t& freeSpace)
{
    struct statvfs vfs;
    const int rc = statvfs(path, &vfs);
    if (rc != 0) {
        const int err = errno;
        LoggerPtr logger = fileLogger();
        if (logger && logger->isLevelEnabled(Logger::WARN)) {
            logger->logErrno(Logger::WARN, err, __FILE__, __LINE__, __func__,
                             "statfs return (%d). Cannot detect free disk space.", rc);
        }
        return rc;
    }
    freeSpace = static_cast<uint64_t>(vfs.f_bfree / 1024) * vfs.f_frsize;
    return 0;
}

int GetFreeSpaceSize(const std::string& path, uint64_t& freeSpace)
{
    return GetFreeSpaceSize(path.c_str(), freeSpace);
}

bool GetSymLinkPath(const char* path, std::string& realPath, int depth)
{
    if (depth > kMaxLinkDepth) {
        VEXO_LOG(fileLogger(), Logger::WARN, "Detected a potential circular sym link in %s!", path);
        return false;
    }
    struct stat st;
    if (lstat(path, &st) != 0) {
        VEXO_LOG(fileLogger(), Logger::INFO, "Path '%s' does not exist!", path);
        return false;
    }
    if (!S_ISLNK(st.st_mode)) {
        realPath = path;
        return true;
    }
    char value[4096];
    const ssize_t n = readlink(path, value, sizeof(value) - 1);
    if (n <= 0) {
        const int err = errno;
        VEXO_LOG(fileLogger(), Logger::DEBUG, "Failed to read the symlink path '%s' (errno=%d)\n", path, err);
        realPath.clear();
        return false;
    }
    value[n] = '\0';
    VEXO_LOG(fileLogger(), Logger::TRACE, "Value for symlink '%s' is '%s'", path, value);
    std::string next;
    if (value[0] == '/') {
        next = value;
    } else {
        const std::string p(path);
        const size_t slash = p.rfind('/');
        next = slash == std::string::npos ? std::string(value) : p.substr(0, slash + 1) + value;
    }
    return GetSymLinkPath(next.c_str(), realPath, depth + 1);
}

void writeStringToFile(const std::string& path, const std::string& contents, const int* mode)
{
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0 || !writeAll(fd.get(), contents.data(), contents.size()) || fd.close() != 0) {
        const int err = errno;
        throw IOException(kSource, __LINE__, fileError("Cannot write file " + path, err), err);
    }
    if (mode != nullptr && chmod(path.c_str(), static_cast<mode_t>(*mode) & 0777) != 0) {
        osCallFailed(__LINE__);
    }
}

std::string readFileToString(const std::string& path, int* mode)
{
    std::string contents;
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno != ENOENT) {
            const int err = errno;
            throw IOException(kSource, __LINE__, fileError("Cannot read file " + path, err), err);
        }
    } else {
        char buf[8192];
        for (;;) {
            const ssize_t n = read(fd.get(), buf, sizeof(buf));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                const int err = errno;
                throw IOException(kSource, __LINE__, fileError("Cannot read file " + path, err), err);
            }
            if (n == 0) {
                break;
            }
            contents.append(buf, static_cast<size_t>(n));
        }
    }
    if (mode != nullptr) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            osCallFailed(__LINE__);
        }
        *mode = static_cast<int>(st.st_mode);
    }
    return contents;
}

void CopyFile(const std::string& from, const std::string& to)
{
    struct stat st;
    if (lstat(to.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        VEXO_LOG(fileLogger(), Logger::DEBUG, "Symlink file:'%s' is pre-existence, should delete it first\n",
                 to.c_str());
        if (unlink(to.c_str()) != 0) {
            const int err = errno;
            throw IOException(kSource, __LINE__, fileError("Failed to delete symlink file:'" + to + "'\n", err),
                              err);
        }
    }
    std::string real;
    if (!GetSymLinkPath(from.c_str(), real, 0)) {
        const int err = errno;
        throw IOException(kSource, __LINE__, fileError("Failed to get real path for file:'" + from + "'\n", err),
                          err);
    }
    if (lstat(real.c_str(), &st) != 0) {
        osCallFailed(__LINE__);
    }
    const mode_t mode = st.st_mode & 07777;

    // The source first: an unreadable source must leave the target as it was.
    UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat source;
    if (in.get() >= 0 && fstat(in.get(), &source) == 0 && S_ISDIR(source.st_mode)) {
        errno = EISDIR;
        in.close();
    }
    if (in.get() < 0) {
        const int err = errno;
        throw IOException(kSource, __LINE__, fileError("Cannot read file " + from, err), err);
    }
    // O_NOFOLLOW: a link planted again after the removal above is refused.
    UniqueFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0) {
        const int err = errno;
        throw IOException(kSource, __LINE__, fileError("Cannot write file " + to, err), err);
    }
    char buf[16384];
    for (;;) {
        const ssize_t n = read(in.get(), buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int err = errno;
            throw IOException(kSource, __LINE__, fileError("Cannot read file " + from, err), err);
        }
        if (n == 0) {
            break;
        }
        if (!writeAll(out.get(), buf, static_cast<size_t>(n))) {
            const int err = errno;
            throw IOException(kSource, __LINE__, fileError("Cannot write file " + to, err), err);
        }
    }
    if (out.close() != 0) {
        const int err = errno;
        throw IOException(kSource, __LINE__, fileError("Cannot write file " + to, err), err);
    }
    if (chmod(to.c_str(), mode) != 0) {
        osCallFailed(__LINE__);
    }
}

void CopyFiles(const std::string& fromDir, const std::string& toDir, const std::string& pattern)
{
    regex_t re;
    const int rc = regcomp(&re, pattern.c_str(), REG_EXTENDED);
    if (rc != 0) {
        char text[256];
        regerror(rc, &re, text, sizeof(text));
        throw BadDataException(kSource, __LINE__, std::string("CopyFiles: Error compiling pattern: ") + text, rc);
    }
    std::unique_ptr<regex_t, void (*)(regex_t*)> reGuard(&re, regfree);
    DIR* dir = opendir(fromDir.c_str());
    if (dir == nullptr) {
        const int err = errno;
        throw NotFoundException(kDirSource, __LINE__, fileError("Cannot open directory " + fromDir, err), err);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dirGuard(dir, closedir);
    while (const struct dirent* entry = readdir(dir)) {
        if (regexec(&re, entry->d_name, 0, nullptr, REG_NOTBOL | REG_NOTEOL) == 0) {
            CopyFile(fromDir + "/" + entry->d_name, toDir + "/" + entry->d_name);
        }
    }
}

std::string withTrailingSlash(const std::string& path)
{
    if (path.empty() || path.back() == '/') {
        return path;
    }
    return path + "/";
}

std::string baseName(const std::string& path)
{
    if (path.empty()) {
        return ".";
    }
    std::vector<std::string> pieces;
    splitString("/", path, pieces);
    return pieces.empty() ? "/" : pieces.back();
}

std::string escapeFileName(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (keptInFileName(c)) {
            out += ch;
        } else {
            char buf[4];
            snprintf(buf, sizeof(buf), "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string unescapeFileName(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    auto isHex = [](char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '%') {
            if (c != '\0') {
                out += c;
            }
            continue;
        }
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) {
            throw BadDataException(kSource, __LINE__, "Malformed escape sequence", 0);
        }
        const char hex[3] = {text[i + 1], text[i + 2], '\0'};
        const auto value = static_cast<char>(strtoul(hex, nullptr, 16));
        if (value != '\0') {
            out += value;
        }
        i += 2;
    }
    return out;
}

}  // namespace vexo
