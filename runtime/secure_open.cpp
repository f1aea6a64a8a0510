#include "runtime/secure_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ext/stdio_filebuf.h>

#include "runtime/error_util.h"

namespace vexo {

namespace {

// Owners with user IDs 0 to 4 count as root: the system accounts of some
// hosts own their files.
constexpr uid_t kFirstOrdinaryUid = 5;
constexpr size_t kStreamBuffer = 8192;

// Closes the descriptor without disturbing errno.
void closeKeepErrno(int fd)
{
    const int saved = errno;
    close(fd);
    errno = saved;
}

FILE* fdopenChecked(int fd, const char* mode, int& code)
{
    if (fd < 0) {
        return nullptr;
    }
    FILE* f = fdopen(fd, mode);
    if (f == nullptr) {
        code = secureReasonFromErrno(errno);
        closeKeepErrno(fd);
        return nullptr;
    }
    code = SECURE_OK;
    return f;
}

}  // namespace

int secureReasonFromErrno(int err)
{
    switch (err) {
    case ENOENT:
        return SECURE_MISSING;
    case EACCES:
        return SECURE_NO_ACCESS;
    case EINVAL:
        return SECURE_INVALID;
    case EEXIST:
        return SECURE_EXISTS;
    case EAGAIN:
        return SECURE_BLOCKED;
    default:
        return SECURE_OTHER;
    }
}

int checkOpenedFile(const std::string& path, int fd, int flags)
{
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
        return secureReasonFromErrno(errno);
    }
    if (!S_ISREG(opened.st_mode)) {
        return SECURE_NOT_REGULAR;
    }
    struct stat named;
    const bool follow = (flags & SECURE_FOLLOW_LINKS) != 0;
    if ((follow ? stat(path.c_str(), &named) : lstat(path.c_str(), &named)) != 0) {
        return secureReasonFromErrno(errno);
    }
    if (!follow && S_ISLNK(named.st_mode)) {
        return SECURE_SYMLINK;
    }
    if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        return SECURE_OTHER;
    }
    if ((flags & SECURE_ANY_LINK_COUNT) == 0 && opened.st_nlink != 1) {
        return SECURE_HARDLINKS;
    }
    if ((flags & SECURE_ALLOW_WORLD_WRITABLE) == 0 && (opened.st_mode & S_IWOTH) != 0) {
        return SECURE_WORLD_WRITABLE;
    }
    if ((flags & SECURE_ANY_OWNER) == 0 && opened.st_uid >= kFirstOrdinaryUid) {
        return SECURE_NOT_ROOT_OWNED;
    }
    return SECURE_OK;
}

int secureOpen(const std::string& path, int openFlags, mode_t mode, int flags, int& code)
{
    const bool truncate = (openFlags & O_TRUNC) != 0;
    // O_NONBLOCK: a FIFO or device put in place of the file must not block.
    const int fd = open(path.c_str(), (openFlags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        code = secureReasonFromErrno(errno);
        return -1;
    }
    code = checkOpenedFile(path, fd, flags);
    if (code != SECURE_OK) {
        closeKeepErrno(fd);
        return -1;
    }
    if (truncate) {
        const int access = openFlags & O_ACCMODE;
        if (access != O_WRONLY && access != O_RDWR) {
            code = SECURE_INVALID;
            close(fd);
            return -1;
        }
        if (ftruncate(fd, 0) != 0) {
            code = secureReasonFromErrno(errno);
            closeKeepErrno(fd);
            return -1;
        }
    }
    return fd;
}

FILE* secureFopen(const std::string& path, int flags, int& code)
{
    return fdopenChecked(secureOpen(path, O_RDONLY, 0, flags, code), "r", code);
}

int secureCreate(const std::string& path, mode_t mode, int how, int flags, int& code)
{
    int openFlags = O_WRONLY | O_CREAT | O_APPEND;
    if (how == SECURE_REPLACE) {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0) {
            if (unlink(path.c_str()) != 0) {
                code = secureReasonFromErrno(errno);
                return -1;
            }
        } else if (errno != ENOENT) {
            code = secureReasonFromErrno(errno);
            return -1;
        }
        openFlags = O_WRONLY | O_CREAT | O_EXCL;
    } else if (how == SECURE_EXCLUSIVE) {
        openFlags = O_WRONLY | O_CREAT | O_EXCL;
    }
    return secureOpen(path, openFlags, mode, flags, code);
}

FILE* secureFcreate(const std::string& path, mode_t mode, int how, int flags, int& code)
{
    return fdopenChecked(secureCreate(path, mode, how, flags, code), how == SECURE_APPEND ? "a" : "w", code);
}

int secureOpenStrict(const std::string& path, int& code) { return secureOpen(path, O_RDONLY, 0, SECURE_STRICT, code); }
int secureOpenLax(const std::string& path, int& code) { return secureOpen(path, O_RDONLY, 0, SECURE_LAX, code); }
FILE* secureFopenStrict(const std::string& path, int& code) { return secureFopen(path, SECURE_STRICT, code); }
FILE* secureFopenLax(const std::string& path, int& code) { return secureFopen(path, SECURE_LAX, code); }
int secureCreateStrict(const std::string& path, mode_t mode, int how, int& code)
{
    return secureCreate(path, mode, how, SECURE_STRICT, code);
}
int secureCreateLax(const std::string& path, mode_t mode, int how, int& code)
{
    return secureCreate(path, mode, how, SECURE_LAX, code);
}
FILE* secureFcreateStrict(const std::string& path, mode_t mode, int how, int& code)
{
    return secureFcreate(path, mode, how, SECURE_STRICT, code);
}
FILE* secureFcreateLax(const std::string& path, mode_t mode, int how, int& code)
{
    return secureFcreate(path, mode, how, SECURE_LAX, code);
}

std::string secureFileProblem(const char* path, int code)
{
    static const char* const phrases[] = {
        " has other security issues.",
        " does not exist.",
        " is not root owned.",
        " is world writable.",
        " cannot be accessed (insufficient permission).",
        " is a symlink.",
        " has more than one hardlink.",
        " has other security issues.",
        " already exists.",
        " is not a regular file.",
        " access is blocked.",
        " has other security issues.",
    };
    const char* phrase = (code >= 0 && code <= SECURE_OTHER) ? phrases[code] : phrases[SECURE_OTHER];
    return std::string(path == nullptr ? "" : path) + phrase;
}

std::string secureFileProblem(const std::string& path, int code) { return secureFileProblem(path.c_str(), code); }

struct secure_ifstream::Impl {
    explicit Impl(FILE* f) : file(f), buffer(f, std::ios_base::in, kStreamBuffer) {}
    ~Impl()
    {
        // The buffer goes first; the FILE is closed after it.
        buffer.close();
        fclose(file);
    }
    FILE* file;
    __gnu_cxx::stdio_filebuf<char> buffer;
};

secure_ifstream::secure_ifstream(const std::string& path)
{
    int code = SECURE_OTHER;
    FILE* f = secureFopenStrict(path, code);
    if (f == nullptr) {
        throw FileSecurityException(secureFileProblem(path, code), path, code);
    }
    m_impl = std::make_unique<Impl>(f);
    rdbuf(&m_impl->buffer);
}

secure_ifstream::~secure_ifstream()
{
    rdbuf(nullptr);
}

}  // namespace vexo
