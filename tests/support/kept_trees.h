// Trees of the host that a test must still reach after it lays a mount over
// a directory that holds them: a checkout under /tmp or /var/tmp when a
// sandbox puts an empty tmpfs over /tmp or an overlay over /var. Each tree is
// taken as a detached copy of its mounts before the mount and attached again
// at its own path after it, so it is the host's tree, read and written as
// anywhere else; everything else the directory held stays hidden.
//
//   KeptTrees kept("/tmp", {sourceDir(), buildPath(".")});
//   mount("sandbox-tmp", "/tmp", "tmpfs", ...);
//   if (std::string error = kept.restore(); !error.empty()) ...
//
// Needs the right to mount in the current mount namespace (root, or root of
// a user namespace that owns it).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/unique_fd.h"

namespace vexo::test {

class KeptTrees {
public:
    // Takes a copy of each of `trees` that lies strictly inside `dir`; a
    // tree that is `dir` or holds it is not kept (the mount is meant to
    // cover it), nor one inside another kept tree. A tree reached through a
    // symbolic link inside `dir` keeps the link and the tree it leads to.
    // Both `dir` and each tree count by their resolved paths too, as the
    // mount lands where links lead: a tree named through a link outside
    // `dir` is kept where it lies, and so is one under a `dir` that is a
    // link.
    KeptTrees(const std::string& dir, const std::vector<std::string>& trees);
    ~KeptTrees();
    KeptTrees(const KeptTrees&) = delete;
    KeptTrees& operator=(const KeptTrees&) = delete;

    // Puts every kept tree back at its own path over whatever now covers
    // `dir`. Directories missing along a path are made with the host's modes
    // and owners (owners only where this namespace can name them). Empty
    // when all are back, else what failed (taking a copy included).
    std::string restore();

    // The paths of the trees kept, for messages and checks.
    std::vector<std::string> paths() const;

private:
    struct Step;
    struct Tree;
    void keep(const std::string& path, bool attach);

    std::string m_dir;
    std::vector<std::unique_ptr<Tree>> m_trees;
    std::string m_error;
};

// Whether `path` is `dir` or lies below it, each taken as written
// (normalPath: no link followed but those before a "..").
bool liesWithin(const std::string& path, const std::string& dir);

// `path` as written, normalised ("/var//a/./b/" is "/var/a/b"), but for a
// ".." in it: the part up to the last ".." is read as the kernel reads it
// (resolvedPath), so "co/link/.." is the parent of where `link` leads.
std::string normalPath(const std::string& path);

// `path` with every link along it followed, as far as it exists, each ".."
// taken after the link before it, as the kernel takes it ("/var//a/../b"
// is "/var/b" when /var/a is no link), and a relative path read from the
// working directory.
std::string resolvedPath(const std::string& path);

// Whether `path` lies within `dir` when either is taken as written or as
// the links along it lead.
bool liesWithinResolved(const std::string& path, const std::string& dir);

// Makes `path` an empty directory of this mount namespace alone (a tmpfs),
// whether or not the host has one, and hides nothing else: when the host
// has none, its parent is covered by a tmpfs holding every other entry of
// the host's parent at its own place. Empty on success, else what failed.
std::string makePrivateDirectory(const std::string& path);

}  // namespace vexo::test
