#include "hostconfig/link_swap.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "hostconfig/edit_stream.h"


namespace vexo::confedit {

namespace {

constexpr int kNameAttempts = 100;

// name + ".temp." + six random letters or digits.
std::string temporaryName(const std::string& name)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    size_t got = 0;
    while (got < sizeof(bytes)) {
        const ssize_t n = ::getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (errno != EINTR) {
            break;
        }
    }
    std::string out = name + ".temp.";
    for (unsigned char b : bytes) {
        out += kAlphabet[b % (sizeof(kAlphabet) - 1)];
    }
    return out;
}

// Runs make(temporary name) until it does not fail with EEXIST; the name
// made, or "" with errno set.
template <typename Make>
std::string makeUnderTemporaryName(const std::string& name, Make make)
{
    for (int i = 0; i < kNameAttempts; ++i) {
        std::string temp = temporaryName(name);
        if (make(temp) == 0) {
            return temp;
        }
        if (errno != EEXIST) {
            return std::string();
        }
    }
    errno = EEXIST;
    return std::string();
}

void removeKeepingErrno(const std::string& path)
{
    const int err = errno;
    (void)::unlink(path.c_str());
    errno = err;
}

}  // namespace

bool replaceWithSymlink(const std::string& name, const std::string& target, bool& created)
{
    created = false;
    const std::string temp =
        makeUnderTemporaryName(name, [&](const std::string& t) { return ::symlink(target.c_str(), t.c_str()); });
    if (temp.empty()) {
        return false;
    }
    created = true;
    if (::rename(temp.c_str(), name.c_str()) != 0) {
        removeKeepingErrno(temp);
        return false;
    }
    syncDirectoryOf(name);
    return true;
}

bool addName(const std::string& existing, const std::string& alias)
{
    const std::string temp =
        makeUnderTemporaryName(alias, [&](const std::string& t) { return ::link(existing.c_str(), t.c_str()); });
    if (temp.empty()) {
        return false;
    }
    if (::rename(temp.c_str(), alias.c_str()) != 0) {
        removeKeepingErrno(temp);
        return false;
    }
    // rename does nothing when both names are already one file.
    struct stat st {};
    if (::lstat(temp.c_str(), &st) == 0) {
        (void)::unlink(temp.c_str());
    }
    syncDirectoryOf(alias);
    return true;
}

}  // namespace vexo::confedit
