#include "runtime/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "runtime/error_util.h"

namespace vexo {

namespace {

// Names the exceptions carry as their source.
const char kPathSource[] = "util/path";
const char kWalkerSource[] = "util/include/path";
const char kDirSource[] = "util/include/file_util";

constexpr size_t kMaxMessage = 511;

std::string cut(std::string text)
{
    if (text.size() > kMaxMessage) {
        text.resize(kMaxMessage);
    }
    return text;
}

// Message followed by ": " and the text of err.
std::string withError(const std::string& text, int err) { return cut(text + ": " + strerror(err)); }

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

Path::Path(const std::string& text) { parse(text); }

Path::Path(const char* text) { parse(text == nullptr ? std::string() : std::string(text)); }

void Path::parse(const std::string& text)
{
    m_components.clear();
    m_name.clear();
    m_absolute = !text.empty() && text[0] == '/';
    size_t pos = m_absolute ? 1 : 0;
    for (;;) {
        size_t sep = pos;
        while (sep < text.size() && !isSeparator(text[sep])) {
            ++sep;
        }
        if (sep == text.size()) {
            m_name = text.substr(pos);
            return;
        }
        if (sep > pos) {
            m_components.push_back(text.substr(pos, sep - pos));
        }
        pos = sep + 1;
    }
}

Path& Path::append(const Path& relative)
{
    if (relative.m_absolute) {
        throw BadDataException(kPathSource, __LINE__, "Attempt to append root path", 0);
    }
    if (!m_name.empty()) {
        m_components.push_back(m_name);
    }
    m_components.insert(m_components.end(), relative.m_components.begin(), relative.m_components.end());
    m_name = relative.m_name;
    return *this;
}

std::string Path::toString(char separator, bool keepBlanks) const
{
    std::string text = m_absolute ? "/" : "";
    for (const auto& c : m_components) {
        text += c;
        text += separator;
    }
    if (!m_name.empty()) {
        text += m_name;
    } else {
        const size_t last = text.rfind(separator);
        if (last != std::string::npos) {
            text.erase(last);
        }
    }
    if (!keepBlanks) {
        for (auto& ch : text) {
            if (ch == ' ') {
                ch = '_';
            }
        }
    }
    if (text.empty() && m_absolute) {
        text = "/";
    }
    return text;
}

bool Path::exists() const
{
    if (empty()) {
        return false;
    }
    struct stat st;
    return ::stat(toString().c_str(), &st) == 0;
}

bool Path::stat() const
{
    if (empty()) {
        throw BadDataException(kPathSource, __LINE__, "Empty path", 0);
    }
    struct stat st;
    const std::string text = toString();
    if (::stat(text.c_str(), &st) != 0) {
        throw NotFoundException(kPathSource, __LINE__, withError("Cannot stat " + text, errno), -1);
    }
    return S_ISDIR(st.st_mode);
}

void Path::chown(uid_t uid, gid_t gid) const
{
    const std::string text = toString();
    if (::chown(text.c_str(), uid, gid) != 0) {
        const int err = errno;
        throw IOException(kPathSource, __LINE__,
                          withError("can't change owner of " + text + " to " + std::to_string(uid) + "/" +
                                        std::to_string(gid),
                                    err),
                          0);
    }
}

void Path::chmod(mode_t mode) const
{
    const std::string text = toString();
    if (::chmod(text.c_str(), mode) != 0) {
        const int err = errno;
        char hex[16];
        snprintf(hex, sizeof(hex), "%x", static_cast<unsigned>(mode));
        throw IOException(kPathSource, __LINE__,
                          withError("can't change permissions of " + text + " to " + hex, err), 0);
    }
}

void Path::chdir() const
{
    const std::string text = toString();
    auto fail = [&](int err) {
        throw IOException(kPathSource, __LINE__, withError("can't change current dir to " + text, err), err);
    };
    if (text.size() < 4096) {
        if (::chdir(text.c_str()) != 0) {
            fail(errno);
        }
        return;
    }
    // Too long for one call: walk there one component at a time.
    if (m_absolute && ::chdir("/") != 0) {
        fail(errno);
    }
    for (const auto& c : m_components) {
        if (::chdir(c.c_str()) != 0) {
            fail(errno);
        }
    }
    if (!m_name.empty() && ::chdir(m_name.c_str()) != 0) {
        fail(errno);
    }
}

void Path::rename(const Path& target) const
{
    if (empty() || target.empty()) {
        throw BadDataException(kPathSource, __LINE__, "Empty path", 0);
    }
    const std::string from = toString();
    const std::string to = target.toString();
    if (::rename(from.c_str(), to.c_str()) != 0) {
        throw IOException(kPathSource, __LINE__, withError("Cannot rename " + from + " to " + to, errno), -1);
    }
}

Path Path::parent() const
{
    Path p(*this);
    if (!p.m_name.empty()) {
        p.m_name.clear();
    } else if (!p.m_components.empty()) {
        p.m_components.pop_back();
    }
    return p;
}

void Path::createDirectory(mode_t mode) const
{
    if (empty()) {
        throw BadDataException(kPathSource, __LINE__, "Empty path", 0);
    }
    const Path up = parent();
    if (!up.exists()) {
        up.createDirectory(mode);
    }
    const std::string text = toString();
    if (::mkdir(text.c_str(), mode) != 0) {
        throw IOException(kPathSource, __LINE__, withError("Cannot create directory " + text, errno), -1);
    }
    // mkdir's mode is narrowed by the umask; set it exactly.
    chmod(mode);
}

void Path::createDirectoryOwned(uid_t uid, gid_t gid, mode_t mode) const
{
    if (empty()) {
        throw BadDataException(kPathSource, __LINE__, "Empty path", 0);
    }
    const Path up = parent();
    if (!up.exists()) {
        up.createDirectoryOwned(uid, gid, mode);
    }
    const std::string text = toString();
    if (::mkdir(text.c_str(), mode) != 0) {
        throw IOException(kPathSource, __LINE__, withError("Cannot create directory " + text, errno), -1);
    }
    chmod(mode);
    chown(uid, gid);
}

void Path::remove(bool recursive) const
{
    if (empty()) {
        throw BadDataException(kPathSource, __LINE__, "Empty path", 0);
    }
    const std::string text = toString();
    struct stat st;
    // lstat: a link is removed itself, never followed into its target.
    if (::lstat(text.c_str(), &st) != 0) {
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(text.c_str()) != 0) {
            throw IOException(kPathSource, __LINE__, withError("Cannot remove file " + text, errno), -1);
        }
        return;
    }
    if (recursive) {
        std::vector<Path> entries;
        for (DirectoryIterator it(*this); it != DirectoryIterator::end(); ++it) {
            entries.push_back(*it);
        }
        for (const auto& entry : entries) {
            entry.remove(true);
        }
    }
    if (::rmdir(text.c_str()) != 0) {
        throw IOException(kPathSource, __LINE__, withError("Cannot remove directory " + text, errno), -1);
    }
}

Path operator/(const Path& base, const Path& relative)
{
    Path p(base);
    p.append(relative);
    return p;
}

std::ostream& operator<<(std::ostream& os, const Path& path) { return os << path.toString(); }

bool operator<(const Path& a, const Path& b) { return a.toString() < b.toString(); }

bool operator==(const Path& a, const Path& b) { return a.toString() == b.toString(); }

DirectoryIterator::DirectoryIterator(const Path& directory) : m_directory(directory)
{
    if (!m_directory.exists()) {
        throw NotFoundException(kWalkerSource, __LINE__, cut(m_directory.toString() + ": No such directory"), 0);
    }
    DIR* handle = opendir(m_directory.toString().c_str());
    if (handle == nullptr) {
        const int err = errno;
        throw SystemException(kWalkerSource, __LINE__, cut(m_directory.toString() + ": Failed to open"), err);
    }
    m_handle.reset(handle);
    ++*this;
}

DirectoryIterator& DirectoryIterator::operator++()
{
    if (!m_handle) {
        return *this;
    }
    for (;;) {
        errno = 0;
        const struct dirent* entry = readdir(m_handle.get());
        if (entry == nullptr) {
            m_handle.reset();
            m_current = Path();
            return *this;
        }
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            // The entry's name goes in verbatim, never parsed: a backslash
            // in a file name is not a separator here.
            m_current = m_directory;
            if (!m_current.m_name.empty()) {
                m_current.m_components.push_back(m_current.m_name);
            }
            m_current.m_name = entry->d_name;
            return *this;
        }
    }
}

bool DirectoryIterator::operator==(const DirectoryIterator& other) const
{
    if (!m_handle || !other.m_handle) {
        return !m_handle && !other.m_handle;
    }
    return m_handle.get() == other.m_handle.get();
}

const DirectoryIterator& DirectoryIterator::end()
{
    // Function-local static: created once, safely against concurrent use.
    static const DirectoryIterator theEnd;
    return theEnd;
}

DIR* openDirectory(const std::string& path)
{
    DIR* handle = opendir(path.c_str());
    if (handle == nullptr) {
        const int err = errno;
        throw NotFoundException(kDirSource, __LINE__, withError("Cannot open directory " + path, err), err);
    }
    return handle;
}

}  // namespace vexo
