#include "tests/support/kept_trees.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace vexo::test {
namespace {

namespace fs = std::filesystem;

// `path` lies below `dir` (and is not `dir` itself).
bool strictlyInside(const std::string& path, const std::string& dir)
{
    if (dir == "/")
        return path.size() > 1 && path[0] == '/';
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

std::string failure(const std::string& what, int error)
{
    return what + ": " + std::strerror(error) + " (errno " + std::to_string(error) + ")";
}

std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// The full paths of the entries of `dir`.
std::vector<std::string> entryPaths(const std::string& dir)
{
    std::vector<std::string> entries;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        entries.push_back(entry.path().string());
    return entries;
}

}  // namespace

// One directory entry along a kept path, as the host has it.
struct KeptTrees::Step {
    std::string path;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string linkTarget;  // for a symbolic link
};

struct KeptTrees::Tree {
    std::string path;
    std::vector<Step> steps;  // from below the covered directory to the tree
    UniqueFd copy;            // the detached mounts; none for a link
};

KeptTrees::KeptTrees(const std::string& dir, const std::vector<std::string>& trees) : m_dir(resolvedPath(dir))
{
    std::vector<std::string> sorted;
    for (const std::string& tree : trees) {
        if (tree.empty())
            continue;
        sorted.push_back(normalPath(tree));
        // A tree named through a link elsewhere (a checkout reached from a
        // home, /tmp itself a link) is kept where it really is as well.
        if (const std::string real = canonical(tree); !real.empty())
            sorted.push_back(real);
    }
    // Outer trees first, so that those inside them need nothing of their own.
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() < b.size() : a < b; });
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (const std::string& tree : sorted)
        keep(tree, true);
}

KeptTrees::~KeptTrees() = default;

void KeptTrees::keep(const std::string& path, bool attach)
{
    if (!strictlyInside(path, m_dir))
        return;
    for (const auto& kept : m_trees)
        if (kept->copy.get() >= 0 && liesWithin(path, kept->path))
            return;
    auto tree = std::make_unique<Tree>();
    tree->path = path;
    std::string at = m_dir;
    const fs::path rest = fs::path(path).lexically_relative(m_dir);
    for (const fs::path& part : rest) {
        at = at == "/" ? "/" + part.string() : at + "/" + part.string();
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            // Nothing to keep: a tree the host does not have.
            return;
        }
        Step step{at, st.st_mode, st.st_uid, st.st_gid, {}};
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
            if (n < 0) {
                m_error = failure("readlink " + at, errno);
                return;
            }
            step.linkTarget.assign(target, static_cast<size_t>(n));
            tree->steps.push_back(step);
            m_trees.push_back(std::move(tree));
            // The link comes back as it is; the tree it leads to is kept
            // too when the mount would hide that as well.
            if (const std::string real = canonical(path); !real.empty())
                keep(real, true);
            return;
        }
        tree->steps.push_back(step);
    }
    if (attach) {
        const int copy = ::open_tree(AT_FDCWD, path.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE);
        if (copy < 0) {
            m_error = failure("copy the mounts of " + path, errno);
            return;
        }
        tree->copy.reset(copy);
    }
    m_trees.push_back(std::move(tree));
}

std::string KeptTrees::restore()
{
    if (!m_error.empty())
        return m_error;
    for (const auto& tree : m_trees) {
        for (const Step& step : tree->steps) {
            struct stat st {};
            if (::lstat(step.path.c_str(), &st) == 0)
                continue;
            if (errno != ENOENT)
                return failure("lstat " + step.path, errno);
            int rc = 0;
            if (S_ISLNK(step.mode)) {
                rc = ::symlink(step.linkTarget.c_str(), step.path.c_str());
            } else if (S_ISDIR(step.mode)) {
                rc = ::mkdir(step.path.c_str(), 0700);
            } else {
                const int fd = ::open(step.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                rc = fd < 0 ? -1 : ::close(fd);
            }
            if (rc != 0)
                return failure("create " + step.path, errno);
            if (S_ISLNK(step.mode))
                continue;
            // Owners the namespace cannot name (host users in a user
            // namespace) stay its own; the mode is the host's either way.
            if (::lchown(step.path.c_str(), step.uid, step.gid) != 0 && errno != EINVAL && errno != EPERM)
                return failure("chown " + step.path, errno);
            if (::chmod(step.path.c_str(), step.mode & 07777) != 0)
                return failure("chmod " + step.path, errno);
        }
        if (tree->copy.get() >= 0 &&
            ::move_mount(tree->copy.get(), "", AT_FDCWD, tree->path.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0)
            return failure("attach " + tree->path + " again", errno);
    }
    return {};
}

std::vector<std::string> KeptTrees::paths() const
{
    std::vector<std::string> all;
    for (const auto& tree : m_trees)
        all.push_back(tree->path);
    return all;
}

std::string normalPath(const std::string& path)
{
    // Up to the last "..", the kernel's reading: what the link before it
    // leads to, not the directory written before it.
    const fs::path written(path);
    fs::path upTo;
    fs::path rest;
    for (const fs::path& part : written) {
        rest /= part;
        if (part == "..") {
            upTo = rest;
            rest.clear();
        }
    }
    std::string text = upTo.empty() ? written.lexically_normal().string()
                                    : (fs::path(resolvedPath(upTo.string())) / rest).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string resolvedPath(const std::string& path)
{
    // Component by component, so that a link leading to a path that does
    // not exist yet is followed too; ".." is taken after the link before it
    // (as the kernel takes it), and a relative path from the working
    // directory.
    std::string start = path;
    if (!fs::path(path).is_absolute()) {
        std::error_code ec;
        start = (fs::current_path(ec) / path).string();
    }
    std::vector<std::string> todo;
    for (const fs::path& part : fs::path(start).relative_path())
        todo.push_back(part.string());
    std::reverse(todo.begin(), todo.end());
    std::string at = "/";
    for (int links = 0; !todo.empty();) {
        const std::string part = todo.back();
        todo.pop_back();
        if (part == "." || part.empty())
            continue;
        if (part == "..") {
            at = fs::path(at).parent_path().string();
            continue;
        }
        const std::string next = at == "/" ? "/" + part : at + "/" + part;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
        if (n < 0 || ++links > 40) {
            at = next;
            continue;
        }
        const fs::path leads(std::string(target, static_cast<size_t>(n)));
        if (leads.is_absolute())
            at = "/";
        std::vector<std::string> parts;
        for (const fs::path& p : leads.relative_path())
            parts.push_back(p.string());
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
    }
    return at;
}

bool liesWithinResolved(const std::string& path, const std::string& dir)
{
    const std::string real = resolvedPath(path);
    const std::string realDir = resolvedPath(dir);
    return liesWithin(path, dir) || liesWithin(real, dir) || liesWithin(path, realDir) || liesWithin(real, realDir);
}

bool liesWithin(const std::string& path, const std::string& dir)
{
    const std::string inner = normalPath(path);
    const std::string outer = normalPath(dir);
    return inner == outer || strictlyInside(inner, outer);
}

std::string makePrivateDirectory(const std::string& path)
{
    const std::string dir = normalPath(path);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (::mount("private", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
            return failure("mount tmpfs on " + dir, errno);
        return {};
    }
    // Making the directory on the host would leave it behind: the parent
    // becomes a tmpfs with the host's other entries in it.
    const std::string parent = fs::path(dir).parent_path().string();
    struct stat parentStat {};
    if (::stat(parent.c_str(), &parentStat) != 0)
        return failure("stat " + parent, errno);
    std::vector<std::string> others = entryPaths(parent);
    others.erase(std::remove(others.begin(), others.end(), dir), others.end());
    KeptTrees kept(parent, others);
    char options[32];
    std::snprintf(options, sizeof options, "mode=%04o", static_cast<unsigned>(parentStat.st_mode & 07777));
    if (::mount("private", parent.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
        return failure("mount tmpfs on " + parent, errno);
    if (std::string error = kept.restore(); !error.empty())
        return error;
    if (::mkdir(dir.c_str(), 0755) != 0)
        return failure("mkdir " + dir, errno);
    return {};
}

}  // namespace vexo::test
