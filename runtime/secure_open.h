// Opening files that steer security decisions so that the check and the use
// concern the same file: the file is opened first, then the descriptor is
// compared with the path. Each refusal is a reason code with a fixed text;
// nothing is logged or raised except by secure_ifstream. A refused
// descriptor is always closed.
#pragma once

#include <cstdio>
#include <istream>
#include <memory>
#include <string>

namespace vexo {

// Reason codes.
enum SecureFileReason {
    SECURE_OK = 0,
    SECURE_MISSING = 1,           // ENOENT
    SECURE_NOT_ROOT_OWNED = 2,    // owner's uid is 5 or more
    SECURE_WORLD_WRITABLE = 3,    // mode bit 0002
    SECURE_NO_ACCESS = 4,         // EACCES
    SECURE_SYMLINK = 5,
    SECURE_HARDLINKS = 6,         // link count not 1
    SECURE_INVALID = 7,           // EINVAL, or truncation without write access
    SECURE_EXISTS = 8,            // EEXIST
    SECURE_NOT_REGULAR = 9,
    SECURE_BLOCKED = 10,          // EAGAIN
    SECURE_OTHER = 11,            // other errors; the path no longer names the file
};

// Check flags that relax the checks. Strict is 0, lax is 15.
enum SecureCheckFlags {
    SECURE_FOLLOW_LINKS = 1,
    SECURE_ANY_LINK_COUNT = 2,
    SECURE_ALLOW_WORLD_WRITABLE = 4,
    SECURE_ANY_OWNER = 8,
};
constexpr int SECURE_STRICT = 0;
constexpr int SECURE_LAX = 15;

// The secureCreate `how` values.
enum SecureCreateHow { SECURE_REPLACE = 0, SECURE_APPEND = 1, SECURE_EXCLUSIVE = 2 };

int secureReasonFromErrno(int err);
int checkOpenedFile(const std::string& path, int fd, int flags);
// O_TRUNC is applied only after the check (and needs write access, else
// code 7); the descriptor keeps O_NONBLOCK. `code` is always written.
int secureOpen(const std::string& path, int openFlags, mode_t mode, int flags, int& code);
FILE* secureFopen(const std::string& path, int flags, int& code);
// how 0 removes whatever is at the path first, 2 creates exclusively, any
// other value appends.
int secureCreate(const std::string& path, mode_t mode, int how, int flags, int& code);
FILE* secureFcreate(const std::string& path, mode_t mode, int how, int flags, int& code);

int secureOpenStrict(const std::string& path, int& code);
int secureOpenLax(const std::string& path, int& code);
FILE* secureFopenStrict(const std::string& path, int& code);
FILE* secureFopenLax(const std::string& path, int& code);
int secureCreateStrict(const std::string& path, mode_t mode, int how, int& code);
int secureCreateLax(const std::string& path, mode_t mode, int how, int& code);
FILE* secureFcreateStrict(const std::string& path, mode_t mode, int how, int& code);
FILE* secureFcreateLax(const std::string& path, mode_t mode, int how, int& code);

// The path (when given) followed by the phrase of the code.
std::string secureFileProblem(const char* path, int code);
std::string secureFileProblem(const std::string& path, int code);

class base_ifstream : public std::istream {
public:
    base_ifstream() : std::istream(nullptr) {}
    ~base_ifstream() override = default;
};

// An input stream over a file accepted by secureFopenStrict. Raises
// FileSecurityException (message secureFileProblem, rc and reason the code)
// when the file is refused.
class secure_ifstream : public base_ifstream {
public:
    explicit secure_ifstream(const std::string& path);
    ~secure_ifstream() override;
    secure_ifstream(const secure_ifstream&) = delete;
    secure_ifstream& operator=(const secure_ifstream&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vexo
