#include "tests/support/build_paths.h"

#include <mutex>
#include <set>
#include <string>

#include "tests/support/source_dir.h"

namespace vexo::test {
namespace {

// Callers keep the pointers for the life of the program (they stand where a
// string literal stood); a set's elements never move.
const char* intern(std::string path) {
    static std::mutex lock;
    static std::set<std::string> paths;
    std::lock_guard<std::mutex> guard(lock);
    return paths.insert(std::move(path)).first->c_str();
}

const char* under(const std::string& tree, const char* relative) {
    std::string rel = relative;
    if (rel.empty() || rel == ".")
        return intern(tree);
    return intern(tree + "/" + rel);
}

}  // namespace

const char* buildPath(const char* relative) { return under(VEXO_BUILD_DIR, relative); }

const char* sourcePath(const char* relative) { return under(sourceDir(), relative); }

}  // namespace vexo::test
