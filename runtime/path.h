// A file-system path held as its directory components, its last name and an
// absolute flag, with the operations the library needs on one path. There is
// no normalisation: "." and ".." are ordinary components. Every failure
// raises an exception of the VEXOException family naming the path.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace vexo {

class Path {
public:
    Path() = default;
    Path(const std::string& text);  // NOLINT: paths convert from text freely
    Path(const char* text);         // NOLINT

    // Replaces this path by the parse of `text`: "/" or "\" separate, runs
    // of separators give no empty component, a leading "/" makes it
    // absolute.
    void parse(const std::string& text);
    // Appends a relative path; an absolute one raises BadDataException
    // "Attempt to append root path".
    Path& append(const Path& relative);

    std::string toString(char separator = '/', bool keepBlanks = true) const;
    std::string toWindowsString() const { return toString('\\', true); }

    const std::vector<std::string>& components() const { return m_components; }
    const std::string& name() const { return m_name; }
    bool isAbsolute() const { return m_absolute; }
    bool empty() const { return m_components.empty() && m_name.empty() && !m_absolute; }

    // stat() succeeds (links followed); false for the empty path.
    bool exists() const;
    // Whether the path names a directory (links followed). Raises
    // BadDataException for the empty path, NotFoundException when the
    // status cannot be read.
    bool stat() const;
    void chown(uid_t uid, gid_t gid) const;
    void chmod(mode_t mode) const;
    void chdir() const;
    void rename(const Path& target) const;
    // Creates missing parents with the same mode; each directory made here
    // ends with exactly `mode` whatever the umask. An existing directory
    // raises "Cannot create directory" and keeps its mode.
    void createDirectory(mode_t mode) const;
    void createDirectoryOwned(uid_t uid, gid_t gid, mode_t mode) const;
    // Removes a file, or a directory (with its contents when recursive).
    // Links are removed themselves and never entered, so a removal stays
    // inside its tree. A missing path is not an error.
    void remove(bool recursive) const;

private:
    friend class DirectoryIterator;
    Path parent() const;

    std::vector<std::string> m_components;
    std::string m_name;
    bool m_absolute = false;
};

Path operator/(const Path& base, const Path& relative);
std::ostream& operator<<(std::ostream& os, const Path& path);
bool operator<(const Path& a, const Path& b);
bool operator==(const Path& a, const Path& b);

// Walks the entries of one directory ("." and ".." skipped) as Paths.
class DirectoryIterator {
public:
    // The end iterator.
    DirectoryIterator() = default;
    // Raises NotFoundException "<dir>: No such directory" when it does not
    // exist, SystemException "<dir>: Failed to open" when it cannot be
    // opened.
    explicit DirectoryIterator(const Path& directory);

    DirectoryIterator& operator++();
    const Path& operator*() const { return m_current; }
    const Path* operator->() const { return &m_current; }
    bool operator==(const DirectoryIterator& other) const;
    bool operator!=(const DirectoryIterator& other) const { return !(*this == other); }

    // The one shared end iterator.
    static const DirectoryIterator& end();

private:
    struct DirCloser {
        void operator()(DIR* d) const { closedir(d); }
    };
    Path m_directory;
    Path m_current;
    std::unique_ptr<DIR, DirCloser> m_handle;
};

// opendir, or NotFoundException "Cannot open directory <path>: <error>".
// The caller closes the handle.
DIR* openDirectory(const std::string& path);

}  // namespace vexo
